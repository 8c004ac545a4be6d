/*
 * Draws the full player's cover. When the shared image cache has artwork for the URL, the artwork
 * is clipped to a rounded square over a blurred accent shadow. Otherwise a painted record is drawn
 * once per size into a pixmap and then redrawn each frame under a perspective transform. A looping
 * 0..1 animation turns the record and asks for a repaint on every value. The cache's ready signal
 * repaints and re-checks spinning, and setInputs drops the cached record and resizes the widget
 * only when the size changes.
 */
#include "VinylCover.h"

#include "ui/theme/AppTheme.h"

#include <QMatrix4x4>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QUrl>
#include <QVariantAnimation>

#include <cmath>
#include <functional>
#include <numbers>

namespace {

// A soft shape: drawn small and scaled up smoothly, which blurs it by about `sigma`.
void paintBlurred(QPainter& painter, const QRectF& bounds, qreal sigma,
                  const std::function<void(QPainter&, const QRectF&)>& shape) {
    // The downscale factor is at least 1, so a sigma of 1.5 or less draws at full resolution.
    // Sigma 12 gives factor 8, so the shape is drawn at one eighth of its size.
    const qreal factor = std::max<qreal>(1.0, sigma / 1.5);
    // A 3-sigma margin on every side leaves room for the blur to fade out beyond the shape's edge.
    // The small image is drawn back over this larger rect.
    const QRectF outer = bounds.adjusted(-3 * sigma, -3 * sigma, 3 * sigma, 3 * sigma);
    // Each side is at least 1 pixel, so a tiny or empty rect still gives a valid image.
    const QSize small(std::max(1, static_cast<int>(outer.width() / factor)),
                      std::max(1, static_cast<int>(outer.height() / factor)));
    QImage image(small, QImage::Format_ARGB32_Premultiplied);
    // Starting transparent means only the shape carries colour, and the surroundings stay
    // see-through after rescaling.
    image.fill(Qt::transparent);
    {
        // This painter lives in its own block so that it has finished with the image before the
        // image is rescaled below.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Maps the outer rect onto the small image. Points are translated first and then scaled,
        // so outer.topLeft() lands on pixel (0, 0).
        p.scale(small.width() / outer.width(), small.height() / outer.height());
        p.translate(-outer.topLeft());
        // The callback draws at `bounds` in the caller's coordinates and needs no knowledge of the
        // downscale.
        shape(p, bounds);
    }
    // Two box passes on the small image smooth the upscaled edge.
    image = image.scaled(small / 2 + QSize(1, 1), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // save/restore keeps the smooth-pixmap hint from leaking into the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretching the small image over the full outer rect with smooth filtering is what blurs the
    // shape.
    painter.drawImage(outer, image);
    painter.restore();
}

} // namespace

// The animation is a child of the widget, so Qt deletes it together with the widget.
VinylCover::VinylCover(std::optional<QString> artworkUrl, double size, bool playing, QWidget* parent)
    : QWidget(parent), m_artworkUrl(std::move(artworkUrl)), m_size(size), m_playing(playing),
      m_spin(new QVariantAnimation(this)) {
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(1.0);
    m_spin->setDuration(spinPeriodMs);
    // A loop count of -1 loops without end. One loop is one full turn of the record, lasting
    // spinPeriodMs.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // When the cache reports a finished image, this cover repaints, because it may now have
    // artwork to show instead of the record.
    connect(&ImageCache::instance(), &ImageCache::ready, this, [this] {
        update();
        updateSpin();
    });
    // The fixed size stops layouts from stretching the widget. The cover itself is drawn at m_size
    // inside the padding.
    setFixedSize(outerSide(size), outerSide(size));
    updateSpin();
}

int VinylCover::padding(double size) {
    // Room for the tilt of the record and for the shadows around the square.
    return static_cast<int>(std::ceil(0.12 * size)) + 12;
}

int VinylCover::outerSide(double size) {
    // For size 300: 300 + 2 × 48 = 396 pixels per side.
    return static_cast<int>(std::ceil(size)) + 2 * padding(size);
}

void VinylCover::setInputs(std::optional<QString> artworkUrl, double size, bool playing) {
    // Only a change of size invalidates the cached record pixmap and the fixed widget size. A new
    // URL or play state keeps both.
    if (size != m_size) {
        m_record = QPixmap();
        setFixedSize(outerSide(size), outerSide(size));
    }
    m_artworkUrl = std::move(artworkUrl);
    m_size = size;
    m_playing = playing;
    updateSpin();
    update();
}

ImageSource VinylCover::sourceFor(const std::optional<QString>& artworkUrl) {
    if (!artworkUrl || artworkUrl->isEmpty()) {
        return {};
    }
    const QString& text = *artworkUrl;
    // StrictMode parsing: text that does not parse gets an empty scheme and falls through to the
    // checks below.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.isValid() ? url.scheme().toLower() : QString();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        return {ImageSource::Kind::network, text};
    }
    if (scheme == QLatin1String("file")) {
        // A file URI that yields no local path gives no source.
        if (url.toLocalFile().isEmpty()) {
            return {};
        }
        return {ImageSource::Kind::file, url.toLocalFile()};
    }
    // Any other scheme, or text that did not parse, is taken as a path. Text that starts with
    // "http" but did not parse as an http(s) URL gives nothing.
    if (!text.startsWith(QLatin1String("http"))) {
        return {ImageSource::Kind::file, text};
    }
    return {};
}

int VinylCover::decodeSize(double size) {
    // For size 300: lround(600) = 600, which is inside 128..1024. Size 40 gives 128, and size 800
    // gives 1024.
    return std::clamp(static_cast<int>(std::lround(2 * size)), 128, 1024);
}

QImage VinylCover::artwork() const {
    // The cache is asked on every call instead of the image being stored here, so each paint sees
    // whatever the cache holds at that moment.
    const ImageSource source = sourceFor(m_artworkUrl);
    return ImageCache::instance().image(source, decodeSize(m_size), true);
}

bool VinylCover::showsArtwork() const {
    return !artwork().isNull();
}

bool VinylCover::isSpinning() const {
    return m_spin->state() == QAbstractAnimation::Running;
}

qreal VinylCover::spinValue() const {
    return m_spin->currentValue().toReal();
}

void VinylCover::updateSpin() {
    // Only the painted record turns, and only while playing without artwork.
    const bool shouldSpin = m_playing && (!m_artworkUrl || m_artworkUrl->isEmpty());
    // The animation is started only when it is not running and stopped only when it is, so
    // repeated calls with the same inputs leave it alone.
    if (shouldSpin && m_spin->state() != QAbstractAnimation::Running) {
        m_spin->start();
    } else if (!shouldSpin && m_spin->state() == QAbstractAnimation::Running) {
        m_spin->stop();
    }
}

QTransform VinylCover::recordTransform(double size, double value) {
    QMatrix4x4 m;
    // The perspective term is set before the rotations, and QMatrix4x4::rotate multiplies on the
    // right, so perspective acts after the turn and tilts. A point gets w = 1 + 0.0014 × its
    // rotated z, so parts tilted toward +z are drawn smaller.
    m(3, 2) = 0.0014F;
    // rotate() takes degrees: −0.22 rad is about −12.6°, and 0.18 rad is about 10.3°.
    constexpr double degrees = 180.0 / std::numbers::pi;
    m.rotate(static_cast<float>(-0.22 * degrees), 1, 0, 0);
    m.rotate(static_cast<float>(0.18 * degrees), 0, 1, 0);
    // Rotates 360 × value degrees, so value 0.25 is a quarter turn. This rotation reaches the
    // points first, so the record spins in its own plane before it is tilted.
    m.rotate(static_cast<float>(360.0 * value), 0, 0, 1);
    // The plane z = 0 through the 4 × 4 matrix, as a projective 2-D transform.
    const QTransform projected(m(0, 0), m(1, 0), m(3, 0), m(0, 1), m(1, 1), m(3, 1), m(0, 3), m(1, 3),
                               m(3, 3));
    const double c = size / 2;
    // QTransform composes in point order: the centre is moved to the origin, projected, and moved
    // back, so the tilt and spin pivot on the record's centre.
    return QTransform::fromTranslate(-c, -c) * projected * QTransform::fromTranslate(c, c);
}

void VinylCover::paintRecord(QPainter& painter, double s) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c(s / 2, s / 2);
    const double r = s / 2;
    // Shadow disc.
    paintBlurred(painter,
                 QRectF(c + QPointF(4, 10) - QPointF(0.96 * r, 0.96 * r), QSizeF(1.92 * r, 1.92 * r)), 12,
                 [](QPainter& p, const QRectF& box) {
                     p.setPen(Qt::NoPen);
                     // Alpha 0.35 × 255 truncates to 89.
                     p.setBrush(QColor(0, 0, 0, static_cast<int>(0.35 * 255)));
                     p.drawEllipse(box);
                 });
    // Disc.
    QRadialGradient disc(c, r);
    disc.setColorAt(0, QColor(0x2A, 0x2A, 0x2E));
    disc.setColorAt(0.35, QColor(0x11, 0x11, 0x14));
    disc.setColorAt(0.72, QColor(0x1C, 0x1C, 0x20));
    disc.setColorAt(1, QColor(0x0A, 0x0A, 0x0C));
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(c, r, r);
    // Grooves.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, static_cast<int>(0.05 * 255)), 1));
    // Twelve grooves, at radii from 0.30 r to 0.85 r in steps of 0.05 r (i / 20).
    for (int i = 6; i <= 17; ++i) {
        const double radius = i / 20.0 * r;
        painter.drawEllipse(c, radius, radius);
    }
    // Label.
    const double labelRadius = 0.28 * r;
    QRadialGradient label(c, labelRadius);
    QColor accent = AppTheme::accent();
    accent.setAlphaF(0.95F);
    label.setColorAt(0, accent);
    label.setColorAt(1, QColor(0x0E, 0x3D, 0x2C));
    painter.setPen(Qt::NoPen);
    painter.setBrush(label);
    painter.drawEllipse(c, labelRadius, labelRadius);
    // Spindle hole.
    painter.setBrush(QColor(0x05, 0x05, 0x05));
    painter.drawEllipse(c, 0.045 * r, 0.045 * r);
    // Sheen.
    QLinearGradient sheen(QPointF(0, 0), QPointF(s, s));
    sheen.setColorAt(0, QColor(255, 255, 255, static_cast<int>(0.18 * 255)));
    sheen.setColorAt(0.35, Qt::transparent);
    sheen.setColorAt(1, Qt::transparent);
    painter.setBrush(sheen);
    painter.drawEllipse(c, r, r);
    painter.restore();
}

void VinylCover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double s = m_size;
    // Everything after this is in cover coordinates, with the cover occupying 0..s past the
    // padding.
    p.translate(padding(s), padding(s));
    const QImage image = artwork();
    if (!image.isNull()) {
        const QRectF box(0, 0, s, s);
        QColor shadow = AppTheme::accent();
        shadow.setAlphaF(0.18F);
        // The blur sigma follows the size. For s = 300 it is 0.14 × 300 × 0.57735 + 0.5 ≈ 24.75.
        // The shadow box is shifted down by 6% of the side.
        paintBlurred(p, box.translated(0, 0.06 * s), 0.14 * s * 0.57735 + 0.5,
                     [shadow](QPainter& painter, const QRectF& r) {
                         painter.setPen(Qt::NoPen);
                         painter.setBrush(shadow);
                         painter.drawRoundedRect(r, 28, 28);
                     });
        QPainterPath clip;
        clip.addRoundedRect(box, 28, 28);
        // The artwork is clipped to the same 28-pixel corners as its shadow. The return skips the
        // record.
        p.setClipPath(clip);
        p.drawImage(box, image);
        return;
    }
    // The record is painted once per size and then only turned.
    const qreal dpr = devicePixelRatioF();
    // The 48-pixel margin inside the pixmap holds the blurred shadow, which spreads beyond the
    // disc's edge.
    const int margin = 48;
    // m_record is null after construction and after setInputs changes the size.
    if (m_record.isNull()) {
        QPixmap record(
            QSize(static_cast<int>((s + 2 * margin) * dpr), static_cast<int>((s + 2 * margin) * dpr)));
        record.setDevicePixelRatio(dpr);
        record.fill(Qt::transparent);
        QPainter rp(&record);
        rp.translate(margin, margin);
        paintRecord(rp, s);
        m_record = record;
    }
    // Passing true combines the transform with the padding translation already in effect, so the
    // record turns in cover coordinates.
    p.setTransform(recordTransform(s, spinValue()), true);
    // Drawing at −margin puts the record's 0..s square exactly where the transform expects it.
    p.drawPixmap(QPointF(-margin, -margin), m_record);
}
