/*
 * A process-wide cache of square artwork, keyed by size, source kind and location. image() returns
 * a cached image, or starts one detached load per key and tracks it in m_loading. load fetches
 * network bytes, decodes them on the thread pool with decodeSquare, then caches the image or adds
 * the key to m_failed. Either way it emits ready with the key, so views repaint and ask again; a
 * failed key is never retried.
 */
#include "ImageCache.h"

#include "core/Guard.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

namespace {
// The cost of each entry is the decoded image's byte size, so this bounds the pixel data held to
// about 48 MiB.
constexpr qsizetype kCacheBytes = 48LL * 1024 * 1024;
constexpr qint64 kMaxDownloadBytes = 20LL * 1024 * 1024;
} // namespace

ImageCache& ImageCache::instance() {
    // Allocated once and never deleted, so it outlives every widget that connects to it.
    static ImageCache* cache = new ImageCache;
    return *cache;
}

ImageCache::ImageCache() : m_network(new QNetworkAccessManager(this)) {
    m_images.setMaxCost(kCacheBytes);
}

// Example: size 96 with a network source gives "96|1|" followed by the URL. A different size is a
// different entry.
QString ImageCache::keyFor(const ImageSource& source, int size) {
    return QString::number(size) + QLatin1Char('|') + QString::number(static_cast<int>(source.kind)) +
           QLatin1Char('|') + source.location;
}

bool ImageCache::hasFailed(const ImageSource& source, int size) const {
    return m_failed.contains(keyFor(source, size));
}

QImage ImageCache::image(const ImageSource& source, int size, bool neverUpscale) {
    if (source.kind == ImageSource::Kind::none || source.location.isEmpty()) {
        return QImage();
    }
    const QString key = keyFor(source, size);
    if (QImage* cached = m_images.object(key)) {
        return *cached;
    }
    // A key that is painted again while its image loads starts no second load, and a key that
    // failed starts none at all.
    if (!m_failed.contains(key) && !m_loading.contains(key)) {
        m_loading.insert(key);
        startLoad(source, size, neverUpscale, key);
    }
    return QImage();
}

void ImageCache::startLoad(ImageSource source, int size, bool neverUpscale, QString key) {
    startDetached(load(std::move(source), size, neverUpscale, std::move(key)), QStringLiteral("ImageCache"));
}

QImage ImageCache::decodeSquare(const QByteArray& data, const QString& path, int size, bool neverUpscale) {
    QBuffer buffer;
    QImageReader reader;
    if (data.isEmpty()) {
        reader.setFileName(path);
    } else {
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
    }
    reader.setAutoTransform(true);
    const QSize original = reader.size();
    // A valid size makes the decoder scale while it reads. Example: an 800 × 600 original at size
    // 96 is read as 128 × 96, the smallest size that covers the square.
    if (original.isValid() && original.width() > 0 && original.height() > 0) {
        // Decode at the smallest size that still fills the square.
        int target = size;
        // With neverUpscale, an original that is 64 × 40 gets a target of 40, so it is read at 64
        // × 40 and not enlarged.
        if (neverUpscale) {
            target = std::min(size, std::min(original.width(), original.height()));
        }
        QSize scaled = original.scaled(target, target, Qt::KeepAspectRatioByExpanding);
        reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return image;
    }
    // The side is the shorter edge, capped at size unless neverUpscale keeps a smaller image. For
    // a 128 × 96 image at size 96, the side is 96 and the crop takes x from 16.
    int side = std::min(image.width(), image.height());
    if (!neverUpscale || side > size) {
        side = std::min(side, size);
    }
    if (image.width() != side || image.height() != side) {
        image = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        image = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QCoro::Task<> ImageCache::load(ImageSource source, int size, bool neverUpscale, QString key) {
    QByteArray data;
    if (source.kind == ImageSource::Kind::network) {
        QNetworkRequest request{QUrl(source.location)};
        // Redirects are followed only when they are no less safe, and a transfer that stalls for
        // 15 s fails.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setTransferTimeout(15000);
        QNetworkReply* reply = m_network->get(request);
        co_await reply;
        if (reply->error() == QNetworkReply::NoError) {
            // At most 20 MiB of the body is read, so a larger body is cut off there.
            data = reply->read(kMaxDownloadBytes);
        }
        reply->deleteLater();
        // An error or an empty body marks the key failed. ready is still emitted, so waiting views
        // repaint with their placeholder.
        if (data.isEmpty()) {
            m_loading.remove(key);
            m_failed.insert(key);
            emit ready(key);
            co_return;
        }
    }
    const QString path = source.kind == ImageSource::Kind::file ? source.location : QString();
    // decodeSquare is static and touches no cache state, so it can run on a pool thread. For a
    // file source the data is empty and the path is set.
    QFuture<QImage> decoding = QtConcurrent::run(&ImageCache::decodeSquare, data, path, size, neverUpscale);
    QImage image = co_await decoding;
    m_loading.remove(key);
    if (image.isNull()) {
        m_failed.insert(key);
    } else {
        const qsizetype cost = image.sizeInBytes();
        m_images.insert(key, new QImage(std::move(image)), cost);
    }
    emit ready(key);
}
