/*
 * QueueEntry paints one queue row and turns a left swipe past 40% of its width, or
 * Delete/Backspace, into removeRequested with its position. QueueSheet throws away and rebuilds
 * every row from the handler's queue on each queue or item change. It wires a row's click to
 * skipToQueueItem with the row's index and a removal to AppState::removeFromQueue. Keyboard focus
 * is carried across a rebuild by position and restored once the new rows are shown. showQueueSheet
 * opens the content in a Sheet that closes with its origin.
 */
#include "QueueSheet.h"

#include "core/Guard.h"
#include "state/AppState.h"
#include "state/PlaybackService.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"
#include "ui/widgets/Sheet.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

QueueEntry::QueueEntry(const Track& track, int position, bool current, QWidget* parent)
    : QAbstractButton(parent), m_track(track), m_position(position), m_current(current) {
    // Two entries of the same track at two positions are two entries.
    setObjectName(QStringLiteral("q-") + track.id() + QLatin1Char('-') + QString::number(position));
    setText(track.title());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(track.title());
}

void QueueEntry::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    // The red trash backdrop is painted before the translate, so it stays put while the row slides
    // left over it.
    if (m_offset < 0) {
        p.fillRect(r, QColor(0xC6, 0x28, 0x28));
        Icons::paint(p, QRectF(r.right() - 48, r.center().y() - 12, 24, 24), IconKind::trash, Qt::white);
    }
    p.translate(m_offset, 0);
    QColor background = AppTheme::card();
    if (m_current) {
        QColor highlight = AppTheme::accent();
        highlight.setAlphaF(0.14F);
        // The current row gets the card colour with a 14% accent wash over it, so the highlight
        // never shows through to the backdrop.
        p.fillRect(r, background);
        p.fillRect(r, highlight);
    } else {
        p.fillRect(r, hasFocus() ? background.lighter(125) : background);
    }
    IconKind icon = m_track.isVideo() ? IconKind::film : IconKind::musicNote;
    QColor iconColor = AppTheme::muted();
    if (m_current) {
        icon = IconKind::equalizer;
        iconColor = AppTheme::accent();
    }
    Icons::paint(p, QRectF(24, r.center().y() - 12, 24, 24), icon, iconColor);
    // Text starts after a 24 px inset, a 24 px icon and a 20 px gap, which is 68 px.
    const int left = 24 + 24 + 20;
    // For example, a 400 px row leaves 400 − 68 − 16 = 316 px for elided text; a very narrow row
    // clamps to 0.
    const int width = std::max(0, static_cast<int>(r.width()) - left - 16);
    const QFont titleFont = AppTheme::font(15);
    p.setFont(titleFont);
    p.setPen(m_current ? AppTheme::accent() : AppTheme::onSurface());
    p.drawText(QRect(left, 10, width, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(titleFont).elidedText(m_track.title(), Qt::ElideRight, width));
    const QFont subFont = AppTheme::font(12);
    p.setFont(subFont);
    p.setPen(AppTheme::muted());
    // The second line shows the artist, or the source label when there is no artist or it is
    // empty.
    const QString sub =
        m_track.artist() && !m_track.artist()->isEmpty() ? *m_track.artist() : m_track.sourceLabel();
    p.drawText(QRect(left, 32, width, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(subFont).elidedText(sub, Qt::ElideRight, width));
}

void QueueEntry::mousePressEvent(QMouseEvent* event) {
    m_pressX = event->position().x();
    m_swiping = false;
    QAbstractButton::mousePressEvent(event);
}

void QueueEntry::mouseMoveEvent(QMouseEvent* event) {
    const qreal dx = event->position().x() - m_pressX;
    // A swipe starts after more than 12 px of leftward drag and then holds until release, even if
    // the pointer returns right. setDown(false) cancels the press so the release is no click, and
    // the offset never goes right of 0.
    if (dx < -12 || m_swiping) {
        m_swiping = true;
        setDown(false);
        m_offset = std::min<qreal>(0, dx);
        update();
        return;
    }
    QAbstractButton::mouseMoveEvent(event);
}

void QueueEntry::mouseReleaseEvent(QMouseEvent* event) {
    if (m_swiping) {
        m_swiping = false;
        // For example, on a 400 px row a drag beyond 160 px asks for removal. The row snaps back
        // either way and only goes when a rebuild follows.
        const bool remove = -m_offset > width() * 0.4;
        m_offset = 0;
        update();
        if (remove) {
            emit removeRequested(m_position);
        }
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void QueueEntry::keyPressEvent(QKeyEvent* event) {
    // Delete and Backspace remove from the keyboard, and Return/Enter play the entry like a click.
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        emit removeRequested(m_position);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QueueSheet::QueueSheet(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_playback(state.playback()) {
    setObjectName(QStringLiteral("queueSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(4);
    // Without a ready player only the label exists and m_list stays null, which rebuild and
    // entries check.
    if (!m_playback.available()) {
        auto* text = new QLabel(QStringLiteral("Player not ready"), this);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        return;
    }
    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 0, 16, 0);
    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("queueHeader"));
    setThemeRole(m_header, ThemeRole::heading);
    header->addWidget(m_header, 1);
    m_clear = new QPushButton(QStringLiteral("Clear"), this);
    setThemeRole(m_clear, ThemeRole::text);
    header->addWidget(m_clear);
    column->addLayout(header);
    auto* hint = new QLabel(QStringLiteral("Tap an item to play it. Swipe to remove."), this);
    hint->setContentsMargins(24, 0, 24, 4);
    setThemeRole(hint, ThemeRole::muted);
    column->addWidget(hint);
    m_list = new QVBoxLayout;
    m_list->setSpacing(0);
    column->addLayout(m_list);
    column->addStretch();
    connect(m_clear, &QPushButton::clicked, this,
            [this] { startDetached(m_state.clearQueue(), QStringLiteral("QueueSheet")); });
    connect(&m_playback, &PlaybackService::queueChanged, this, &QueueSheet::rebuild);
    // An item change rebuilds too, so the current-row highlight moves.
    connect(&m_playback, &PlaybackService::itemChanged, this, &QueueSheet::rebuild);
    rebuild();
}

QString QueueSheet::headerText() const {
    return m_header ? m_header->text() : QString();
}

// Only QueueEntry widgets are returned, so the "Queue is empty" label is skipped.
std::vector<QueueEntry*> QueueSheet::entries() const {
    std::vector<QueueEntry*> out;
    if (!m_list) {
        return out;
    }
    for (int i = 0; i < m_list->count(); ++i) {
        if (auto* entry = qobject_cast<QueueEntry*>(m_list->itemAt(i)->widget())) {
            out.push_back(entry);
        }
    }
    return out;
}

void QueueSheet::rebuild() {
    if (!m_playback.available() || !m_list) {
        return;
    }
    // The focused row's position is saved and focus is parked on Clear before the rows are
    // deleted, so focus stays inside the sheet.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
        if (auto* entry = qobject_cast<QueueEntry*>(focused)) {
            m_focusPosition = entry->position();
        }
        // Off the entries while they go; kept in the sheet.
        m_clear->setFocus();
    }
    // Each removed row is hidden at once and deleted later; the layout item itself is deleted
    // here.
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const std::vector<Track> tracks = m_playback.queueTracks();
    m_header->setText(QStringLiteral("Queue · ") + QString::number(tracks.size()));
    m_clear->setEnabled(!tracks.empty());
    if (tracks.empty()) {
        auto* empty = new QLabel(QStringLiteral("Queue is empty"), this);
        empty->setObjectName(QStringLiteral("queueEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(0, 24, 0, 24);
        setThemeRole(empty, ThemeRole::muted);
        m_list->addWidget(empty);
        return;
    }
    const std::optional<MediaItem>& item = m_playback.mediaItem();
    const QString currentId = item ? item->id : QString();
    for (int i = 0; i < static_cast<int>(tracks.size()); ++i) {
        auto* entry =
            new QueueEntry(tracks[static_cast<size_t>(i)], i,
                           !currentId.isEmpty() && tracks[static_cast<size_t>(i)].id() == currentId, this);
        // The index i is the row's position at build time; it stays valid until the next queue
        // change rebuilds the rows.
        connect(entry, &QueueEntry::clicked, this, [this, i] {
            if (m_playback.available()) {
                startDetached(m_playback.skipToQueueItem(i), QStringLiteral("QueueSheet"));
            }
        });
        connect(entry, &QueueEntry::removeRequested, this, [this](int position) {
            startDetached(m_state.removeFromQueue(position), QStringLiteral("QueueSheet"));
        });
        m_list->addWidget(entry);
    }
    // The entry that had the keyboard went with the old list: its successor (or the
    // one before it) takes over, so the keys stay in the sheet.
    if (m_focusPosition) {
        // Once the new entries are on show: a widget not yet shown takes no focus.
        QMetaObject::invokeMethod(
            this,
            [this] {
                const std::vector<QueueEntry*> now = entries();
                if (m_focusPosition && !now.empty()) {
                    // For example, if focus was on position 5 and the queue shrank to 5 rows,
                    // clamp(5, 0, 4) focuses row 4. The saved position is cleared either way.
                    now[static_cast<size_t>(
                            std::clamp(*m_focusPosition, 0, static_cast<int>(now.size()) - 1))]
                        ->setFocus(Qt::OtherFocusReason);
                }
                m_focusPosition.reset();
            },
            Qt::QueuedConnection);
    }
}

QCoro::Task<> showQueueSheet(QPointer<QWidget> origin, QPointer<AppState> state) {
    // If the origin widget or the state is already gone, no sheet opens.
    if (!origin || !state) {
        co_return;
    }
    auto* content = new QueueSheet(*state);
    QPointer<Sheet> sheet = new Sheet(origin->window(), content, Sheet::Options{true, 0.65});
    // The queue belongs to the full player: leaving it closes the sheet.
    sheet->closeWith(origin);
    co_await runSheet(sheet);
}
