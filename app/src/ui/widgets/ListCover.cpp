/*
 * Paints a 48-point cover from an optional artwork string. sourceFor turns the string into an
 * ImageSource, and paint asks ImageCache for it at decodeSize pixels. It then draws the image
 * clipped to rounded corners, or the placeholder while the image is missing. The widget repaints
 * on the cache's ready signal, because a miss only started a load.
 */
#include "ListCover.h"

#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <cmath>

ListCover::ListCover(std::optional<QString> artworkUrl, bool isVideo, qreal radius, QWidget* parent)
    : QWidget(parent), m_artworkUrl(std::move(artworkUrl)), m_isVideo(isVideo), m_radius(radius) {
    setFixedSize(side, side);
    // Any ready key repaints this widget, not only its own key. The repaint asks the cache again
    // and gets the image once it is there.
    connect(&ImageCache::instance(), &ImageCache::ready, this, [this] { update(); });
}

void ListCover::setCover(std::optional<QString> artworkUrl, bool isVideo) {
    m_artworkUrl = std::move(artworkUrl);
    m_isVideo = isVideo;
    update();
}

int ListCover::decodeSize(qreal devicePixelRatio) {
    // A ratio of 1 gives 48, 1.5 gives 72 and 2 gives 96; a ratio of 6 would give 288, which is
    // clamped to 256.
    const int size = static_cast<int>(std::lround(devicePixelRatio * side));
    return std::clamp(size, 48, 256);
}

ImageSource ListCover::sourceFor(const std::optional<QString>& artworkUrl) {
    if (!artworkUrl || artworkUrl->isEmpty()) {
        return {};
    }
    const QString& text = *artworkUrl;
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
        return {ImageSource::Kind::network, text};
    }
    if (text.startsWith(QLatin1String("file:"))) {
        const QUrl url(text, QUrl::StrictMode);
        // StrictMode rejects a malformed URI, and a "file:" URI that is not a local path gives no
        // source.
        if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty()) {
            return {};
        }
        return {ImageSource::Kind::file, url.toLocalFile()};
    }
    // Any other text is taken as a plain file path.
    return {ImageSource::Kind::file, text};
}

void ListCover::paintPlaceholder(QPainter& painter, const QRectF& box, bool isVideo, qreal radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppTheme::surface());
    painter.drawRoundedRect(box, radius, radius);
    // The icon is 0.42 of the box.
    const qreal icon = box.width() * 0.42;
    Icons::paint(painter, QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon),
                 isVideo ? IconKind::film : IconKind::musicNote, AppTheme::muted());
    painter.restore();
}

bool ListCover::paint(QPainter& painter, const QRectF& box, const std::optional<QString>& artworkUrl,
                      bool isVideo, qreal radius, qreal devicePixelRatio) {
    const ImageSource source = sourceFor(artworkUrl);
    // The key includes the decode size, so the same artwork on screens of different pixel ratio is
    // decoded once for each size.
    const QImage image = ImageCache::instance().image(source, decodeSize(devicePixelRatio));
    if (image.isNull()) {
        paintPlaceholder(painter, box, isVideo, radius);
        return false;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    painter.setClipPath(clip);
    // At ratio 2 the 96-pixel image fills the 48-point box at full device resolution.
    painter.drawImage(box, image);
    painter.restore();
    return true;
}

void ListCover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(0, 0, side, side), m_artworkUrl, m_isVideo, m_radius, devicePixelRatioF());
}
