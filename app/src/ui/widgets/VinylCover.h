#pragma once

#include "ui/widgets/ImageCache.h"

#include <QPixmap>
#include <QTransform>
#include <QWidget>

#include <optional>

class QVariantAnimation;

// The full player's cover: the artwork in a rounded square with a soft accent
// shadow, or, without artwork, a painted record that spins while playing.
class VinylCover : public QWidget {
    Q_OBJECT
public:
    static constexpr int spinPeriodMs = 8000;

    VinylCover(std::optional<QString> artworkUrl, double size, bool playing, QWidget* parent = nullptr);
    void setInputs(std::optional<QString> artworkUrl, double size, bool playing);

    bool isSpinning() const;
    bool showsArtwork() const;
    double coverSize() const { return m_size; }
    qreal spinValue() const;

    // Where the artwork comes from: http(s) URLs from the network, "file" URIs and other
    // text not beginning with "http" from files; nothing for empty or unparsable text.
    static ImageSource sourceFor(const std::optional<QString>& artworkUrl);
    // The decode size of network artwork: 2 × size rounded, clamped to 128..1024.
    static int decodeSize(double size);
    // The record's transform for an animation value in 0..1: perspective (0.0014 at
    // row 3, column 2), tilted −0.22 rad about x and 0.18 rad about y, turned 2π × value
    // about z, all around the centre of a square of `size`.
    static QTransform recordTransform(double size, double value);
    // Paints the record (shadow, disc, grooves, label, spindle hole, sheen), untransformed.
    static void paintRecord(QPainter& painter, double size);
    // The empty border around the cover, and the widget's side for a cover size.
    static int padding(double size);
    static int outerSide(double size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateSpin();
    QImage artwork() const;

    std::optional<QString> m_artworkUrl;
    double m_size;
    bool m_playing;
    QVariantAnimation* m_spin;
    QPixmap m_record;
};
