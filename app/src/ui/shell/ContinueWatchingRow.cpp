/*
 * Builds a heading and a horizontally scrolling strip of fixed-size tiles, one per track given,
 * each painted by hand with its title, a progress bar and its source label. The constructor gets
 * each tile's progress from progressFor, using the state's last playback snapshot. Tiles copy
 * their texts and keep only a guarded pointer to the state. Clicking a tile, or pressing Return or
 * Enter on it, starts resuming the last playback as a detached task.
 */
#include "ContinueWatchingRow.h"

#include "core/Guard.h"
#include "state/AppState.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

class ContinueTile : public QWidget {
public:
    // Title and source are copied here, so the tile does not follow later changes to the track.
    ContinueTile(AppState& state, const Track& track, double progress, QWidget* parent)
        : QWidget(parent), m_state(&state), m_title(track.title()), m_source(track.sourceLabel()),
          m_progress(progress) {
        setFixedSize(200, 88);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(track.title());
        setToolTip(track.title());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(hasFocus() ? QPen(AppTheme::accent(), 1) : Qt::NoPen);
        p.setBrush(AppTheme::surface());
        // The half-pixel inset keeps the one-pixel focus outline inside the widget and on pixel
        // boundaries.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        // A 12-pixel padding leaves 176 by 64 pixels of the 200 by 88 tile. The title sits at the
        // top, the bar 30 pixels down and the source 42 pixels down.
        const QRect inner = rect().adjusted(12, 12, -12, -12);
        QFont title = AppTheme::font(14, QFont::DemiBold);
        p.setFont(title);
        p.setPen(AppTheme::onSurface());
        p.drawText(QRect(inner.left(), inner.top(), inner.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(title).elidedText(m_title, Qt::ElideRight, inner.width()));
        const QRectF bar(inner.left(), inner.top() + 30, inner.width(), 4);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 30));
        p.drawRoundedRect(bar, 2, 2);
        p.setBrush(AppTheme::accent());
        // The filled part scales with progress, which progressFor keeps in 0..1: 0.25 on a
        // 176-pixel bar fills 44 pixels.
        p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * m_progress, 4), 2, 2);
        p.setFont(AppTheme::font(11));
        p.setPen(AppTheme::muted());
        p.drawText(QRect(inner.left(), inner.top() + 42, inner.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                   m_source);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Resumes only on a left-button release that ends inside the tile, so dragging off it
        // before releasing does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            resume();
        }
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            resume();
            return;
        }
        // Keys other than Return and Enter go to the base handler.
        QWidget::keyPressEvent(event);
    }

private:
    void resume() {
        // The guarded pointer is null once the state has been destroyed, and then the tile does
        // nothing.
        if (m_state) {
            startDetached(m_state->resumeLastPlayback(true), QStringLiteral("ContinueWatching"));
        }
    }

    QPointer<AppState> m_state;
    QString m_title;
    QString m_source;
    double m_progress;
};

} // namespace

double ContinueWatchingRow::progressFor(const std::optional<PlaybackSnapshot>& snapshot, const Track& track) {
    // Without a snapshot the position is 0. Without a duration the divisor is 1, so any positive
    // position clamps to 1.0.
    const double position = snapshot ? static_cast<double>(snapshot->positionMs) : 0.0;
    const double duration = track.durationMs() ? static_cast<double>(*track.durationMs()) : 1.0;
    // A zero duration counts as finished once playback has moved, and as not started otherwise.
    if (duration == 0) {
        return position > 0 ? 1.0 : 0.0;
    }
    // For example, 30,000 ms into a 120,000 ms track gives 0.25, and a position past the end
    // clamps to 1.
    return std::clamp(position / duration, 0.0, 1.0);
}

ContinueWatchingRow::ContinueWatchingRow(AppState& state, std::vector<Track> tracks, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("continueWatching"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(8);
    auto* heading = new QLabel(QStringLiteral("Continue watching"), this);
    heading->setFont(AppTheme::font(15, QFont::Bold));
    column->addWidget(heading);
    auto* strip = new QWidget;
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    for (const Track& track : tracks) {
        row->addWidget(new ContinueTile(state, track, progressFor(state.lastPlayback(), track), strip));
    }
    // The trailing stretch keeps the tiles packed at the left when they don't fill the width.
    row->addStretch();
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(strip);
    scroll->setWidgetResizable(true);
    // The tile height plus 12 pixels. Vertical scrolling is off, so the strip only scrolls
    // sideways.
    scroll->setFixedHeight(88 + 12);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    strip->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll);
}
