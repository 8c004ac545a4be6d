#pragma once

#include "ui/widgets/ImageCache.h"

#include <QWidget>

#include <optional>

class QPainter;

// The 48 × 48 artwork thumbnail of a track row and the mini player: the image when
// there is one and it loaded, else a placeholder with a film or note icon.
class ListCover : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 48;

    ListCover(std::optional<QString> artworkUrl, bool isVideo, qreal radius, QWidget* parent = nullptr);
    void setCover(std::optional<QString> artworkUrl, bool isVideo);

    // The decoded width and height for a device pixel ratio: ratio × 48 rounded,
    // clamped to 48..256.
    static int decodeSize(qreal devicePixelRatio);
    // Where the artwork comes from: http(s) URLs from the network, "file:" URIs and
    // any other text from a file; nothing for no text or a "file:" URI that does not parse.
    static ImageSource sourceFor(const std::optional<QString>& artworkUrl);
    // Paints a cover into `box` (used by list delegates too). True when the image was
    // drawn, false when the placeholder was.
    static bool paint(QPainter& painter, const QRectF& box, const std::optional<QString>& artworkUrl,
                      bool isVideo, qreal radius, qreal devicePixelRatio);
    static void paintPlaceholder(QPainter& painter, const QRectF& box, bool isVideo, qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> m_artworkUrl;
    bool m_isVideo;
    qreal m_radius;
};
