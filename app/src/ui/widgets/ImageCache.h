#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

// Where an artwork image comes from.
struct ImageSource {
    enum class Kind { none, network, file };
    Kind kind = Kind::none;
    QString location; // URL for network images, a path for files

    bool operator==(const ImageSource&) const = default;
};

// Decoded artwork, shared by every cover on screen. Images are decoded off the UI
// thread at the size they are shown at, never at full size, and kept in a bounded
// cache; a failed source is not tried again.
class ImageCache : public QObject {
    Q_OBJECT
public:
    static ImageCache& instance();

    // A square image of `size` pixels (cropped to fill), or a null image while it
    // loads or when it failed. With `neverUpscale`, a smaller original keeps its size.
    QImage image(const ImageSource& source, int size, bool neverUpscale = false);
    bool hasFailed(const ImageSource& source, int size) const;
    static QString keyFor(const ImageSource& source, int size);
    // Decodes `data` (or the file at `path` when data is empty) to a square image.
    static QImage decodeSquare(const QByteArray& data, const QString& path, int size, bool neverUpscale);

signals:
    void ready(const QString& key);

private:
    ImageCache();
    void startLoad(ImageSource source, int size, bool neverUpscale, QString key);
    QCoro::Task<> load(ImageSource source, int size, bool neverUpscale, QString key);

    QNetworkAccessManager* m_network = nullptr;
    QCache<QString, QImage> m_images;
    QSet<QString> m_loading;
    QSet<QString> m_failed;
};
