/*
 * Shows tracks as custom-painted tiles and turns mouse and key input into play, selection and menu
 * actions. TrackListModel holds the rows and exposes only title and id; the delegate reads each
 * Track back through the view and paints it from TrackTile::statusOf. The view keeps a
 * selection-mode flag and a selected id set, both supplied by its owner through setSelectionState,
 * and reports toggles and long presses as signals instead of changing them itself. A press records
 * its row and whether it hit the menu button, then starts a long-press timer; the release then
 * opens the menu, taps the row or does nothing.
 */
#include "TrackListView.h"

#include "core/Guard.h"
#include "core/ReleaseOffThread.h"
#include "ui/library/TrackTile.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"
#include "ui/widgets/ImageCache.h"
#include "ui/widgets/ListCover.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace {
// How long a press must be held before it becomes a long press that asks to enter selection mode.
constexpr int kLongPressMs = 500;
// Left inset shared by the cover, the checkbox and the start of the text.
constexpr int kCoverX = 16;
} // namespace

TrackListModel::TrackListModel(QObject* parent) : QAbstractListModel(parent) {}

void TrackListModel::setTracks(TrackList tracks) {
    setRows(TrackRows(std::move(tracks)));
}

void TrackListModel::setRows(TrackRows rows) {
    if (rows.samePlacesAs(m_rows)) {
        // The same tracks at the same rows, one of them maybe patched: the view keeps
        // its current row and its scroll position.
        TrackRows previous = std::exchange(m_rows, std::move(rows));
        if (const int n = rowCount(); n > 0) {
            // One dataChanged over all rows rather than finding the patched one; the n > 0 test
            // keeps index(n - 1) from being asked for with n at 0.
            emit dataChanged(index(0), index(n - 1));
        }
        releaseOffThread(std::move(previous));
        return;
    }
    // Any other change is a full reset, which clears the attached views' current index.
    beginResetModel();
    TrackRows previous = std::exchange(m_rows, std::move(rows));
    endResetModel();
    releaseOffThread(std::move(previous));
}

int TrackListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent never has child rows.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant TrackListModel::data(const QModelIndex& index, int role) const {
    // Out-of-range rows give an empty QVariant and never reach trackAt.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Track& track = trackAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return track.title();
    case idRole:
        return track.id();
    default:
        return {};
    }
}

TrackTileDelegate::TrackTileDelegate(AppState& state, TrackListView* view)
    : QStyledItemDelegate(view), m_state(state), m_view(view) {}

QSize TrackTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Every row takes the view's row width and the fixed tile height, which matches the uniform
    // item sizes the view is set to.
    return QSize(m_view->rowWidth(), TrackTile::rowHeight);
}

QRect TrackTileDelegate::menuButtonRect(const QRect& row) {
    // A 40×40 square 8 pixels in from the right, centred vertically. For QRect(0, 0, 400, 72),
    // right() is 399 and center().y() is 35, so the square spans x 351–390 and y 15–54.
    return QRect(row.right() - 8 - 40, row.center().y() - 20, 40, 40);
}

QRect TrackTileDelegate::checkBoxRect(const QRect& row) {
    // A 24×24 square placed 28 pixels in from the row's left edge and centred vertically.
    return QRect(row.left() + kCoverX + 12, row.center().y() - 12, 24, 24);
}

void TrackTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const Track& track = m_view->trackAt(index.row());
    const TrackTile::Status status = TrackTile::statusOf(m_state, track);
    const bool selectionMode = m_view->selectionMode();
    const bool selected = selectionMode && m_view->isSelected(track.id());
    const bool enabled = TrackTile::enabled(status, selectionMode);
    // A row taller than a tile (a row of tiles across the screen) holds it in its middle.
    const QRect r = option.rect.height() > TrackTile::rowHeight
                        ? QRect(option.rect.left(), option.rect.center().y() - TrackTile::rowHeight / 2,
                                option.rect.width(), TrackTile::rowHeight)
                        : option.rect;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (m_view->flow() == QListView::LeftToRight && (option.state & QStyle::State_HasFocus)) {
        // Tiles side by side are walked with the arrows from across a room: the focused
        // one is framed, not only tinted.
        painter->setPen(QPen(AppTheme::accent(), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 12, 12);
    }
    if (selected) {
        QColor highlight = AppTheme::accent();
        highlight.setAlphaF(0.14F);
        painter->fillRect(r, highlight);
    } else if (enabled && (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus))) {
        painter->fillRect(r, QColor(255, 255, 255, (option.state & QStyle::State_HasFocus) ? 22 : 12));
    }
    // A greyed row keeps its menu button at full strength.
    painter->setOpacity(enabled ? 1.0 : 0.38);

    // Leading.
    if (selectionMode) {
        const QRect box = checkBoxRect(r);
        painter->setPen(QPen(selected ? AppTheme::accent() : AppTheme::muted(), 2));
        painter->setBrush(selected ? AppTheme::accent() : Qt::transparent);
        // Inset by 3, so the visible box is an 18-pixel square inside the 24-pixel hit area.
        painter->drawRoundedRect(QRectF(box).adjusted(3, 3, -3, -3), 3, 3);
        if (selected) {
            QPen tick(AppTheme::background(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->setPen(tick);
            const QPointF o = box.topLeft();
            // Tick points are offsets from the box's top-left corner, so the tick moves with the
            // box.
            painter->drawPolyline(
                QPolygonF{o + QPointF(7.5, 12.5), o + QPointF(10.5, 15.5), o + QPointF(16.5, 9)});
        }
    } else {
        // A 48-pixel cover at the shared inset, its top 23.5 pixels above the row's centre.
        ListCover::paint(*painter, QRectF(r.left() + kCoverX, r.center().y() - 23.5, 48, 48),
                         track.artworkUrl(), track.isVideo(), TrackTile::coverRadius,
                         m_view->devicePixelRatioF());
    }

    // Title and subtitle.
    const int textLeft = r.left() + kCoverX + 48 + 16;
    // In selection mode the text runs to 16 pixels from the right edge; otherwise it stops 8
    // pixels left of the menu button.
    const int textRight = selectionMode ? r.right() - 16 : menuButtonRect(r).left() - 8;
    // Clamped at 0, so a very narrow row elides to nothing instead of getting a negative width.
    const int textWidth = std::max(0, textRight - textLeft);
    const QFont titleFont = AppTheme::font(16);
    const QFontMetrics titleMetrics(titleFont);
    int badgeSpace = 0;
    QSize badge;
    if (status.missing) {
        badge = MissingSourceBadge::size(titleFont);
        // Space for the badge is taken before eliding, so title and badge fit together: a
        // 300-pixel text width with a 60-pixel badge leaves 232 for the title.
        badgeSpace = badge.width() + 8;
    }
    const QString title =
        titleMetrics.elidedText(track.title(), Qt::ElideRight, std::max(0, textWidth - badgeSpace));
    painter->setFont(titleFont);
    painter->setPen(AppTheme::onSurface());
    const int titleTop = r.top() + 14;
    painter->drawText(QRect(textLeft, titleTop, textWidth, titleMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, title);
    if (status.missing) {
        // The badge follows the elided title's actual width, so a short title has its badge right
        // beside it.
        const int x = textLeft + titleMetrics.horizontalAdvance(title) + 8;
        MissingSourceBadge::paint(*painter,
                                  QPointF(x, titleTop + (titleMetrics.height() - badge.height()) / 2.0));
    }
    const QFont subFont = AppTheme::font(12);
    const QFontMetrics subMetrics(subFont);
    painter->setFont(subFont);
    painter->setPen(status.missing ? AppTheme::accent() : AppTheme::muted());
    painter->drawText(QRect(textLeft, titleTop + titleMetrics.height() + 4, textWidth, subMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      subMetrics.elidedText(TrackTile::subtitle(track, status), Qt::ElideRight, textWidth));
    if (status.downloading) {
        // A thin bar under the text: how much of the offline copy has arrived.
        const QRectF bar(textLeft, titleTop + titleMetrics.height() + 4 + subMetrics.height() + 4, textWidth,
                         3);
        painter->setPen(Qt::NoPen);
        painter->setBrush(AppTheme::muted());
        painter->setOpacity(0.3);
        painter->drawRoundedRect(bar, 1.5, 1.5);
        painter->setOpacity(1.0);
        painter->setBrush(AppTheme::accent());
        painter->drawRoundedRect(
            QRectF(bar.topLeft(), QSizeF(bar.width() * *status.downloading, bar.height())), 1.5, 1.5);
    }

    // Trailing menu button, outside selection mode only.
    if (!selectionMode) {
        painter->setOpacity(1.0);
        Icons::paint(*painter, QRectF(menuButtonRect(r)).adjusted(8, 8, -8, -8), IconKind::moreHoriz,
                     AppTheme::muted());
    }
    painter->restore();
}

TrackListView::TrackListView(AppState& state, QueueRule rule, QWidget* parent)
    : QListView(parent), m_state(state), m_rule(rule), m_model(new TrackListModel(this)) {
    setModel(m_model);
    setItemDelegate(new TrackTileDelegate(state, this));
    setUniformItemSizes(true);
    // Qt's own selection is off. Selection lives in m_selected and is drawn by the delegate.
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        // The timer acts only while the press is still on a row, which a move past 12 pixels
        // clears, and not on the menu button. Setting m_longPressed makes the following release do
        // nothing.
        if (m_pressedRow >= 0 && !m_pressOnMenu) {
            m_longPressed = true;
            longPressRow(m_pressedRow);
        }
    });
    // Rows repaint when the state changes (status words, favourites, missing files).
    connect(&state, &AppState::changed, viewport(), qOverload<>(&QWidget::update));
    connect(&state, &AppState::progressChanged, viewport(), qOverload<>(&QWidget::update));
    // Covers are decoded off the UI thread: a row painted before its cover was ready
    // shows it once it is, not at the next hover.
    connect(&ImageCache::instance(), &ImageCache::ready, viewport(), qOverload<>(&QWidget::update));
}

void TrackListView::setTracks(TrackList tracks) {
    m_model->setTracks(std::move(tracks));
    // Refitted after each row change, so a fitted view's fixed height follows the row count.
    fit();
}

void TrackListView::setRows(TrackRows rows) {
    m_model->setRows(std::move(rows));
    fit();
}

void TrackListView::setSelectionState(bool selectionMode, QSet<QString> selected) {
    m_selectionMode = selectionMode;
    m_selected = std::move(selected);
    // Only a repaint is needed: the selection is drawn from these fields and never stored in the
    // model.
    viewport()->update();
}

void TrackListView::setFitToContents(bool fit) {
    m_fitToContents = fit;
    if (fit) {
        // While fitting, the view is exactly as tall as its rows, so it has nothing to scroll.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    this->fit();
}

void TrackListView::setRowWidth(int width) {
    m_rowWidth = width;
    // The row width feeds sizeHint, so items are laid out again to take it up.
    scheduleDelayedItemsLayout();
}

void TrackListView::fit() {
    if (m_fitToContents) {
        // The fixed height is the row count times the tile height; zero rows give a height of 0.
        setFixedHeight(m_model->rowCount() * TrackTile::rowHeight);
    }
}

std::optional<std::vector<Track>> TrackListView::queueForRow(int row) const {
    switch (m_rule) {
    case QueueRule::windowAround:
        return TrackTile::windowAroundRows(m_model->rows(), trackAt(row));
    case QueueRule::wholeList:
        return m_model->rows().toVector();
    case QueueRule::fixed:
        return m_fixedQueue;
    case QueueRule::none:
        return std::nullopt;
    }
    // Reached only for a value outside the enumerators handled above.
    return std::nullopt;
}

void TrackListView::tapRow(int row) {
    if (row < 0 || row >= m_model->rowCount()) {
        return;
    }
    const Track track = trackAt(row);
    const TrackTile::Status status = TrackTile::statusOf(m_state, track);
    // Disabled rows ignore taps. In selection mode the toggle is only reported; the owner applies
    // it through setSelectionState.
    if (!TrackTile::enabled(status, m_selectionMode)) {
        return;
    }
    if (m_selectionMode) {
        emit toggleSelected(track.id());
        return;
    }
    // Outside selection mode, an enabled row that is not playable does nothing on tap.
    if (status.playable) {
        std::vector<Track> queue = TrackTile::_queueFor(m_state, track, queueForRow(row));
        TrackTile::play(this, m_state, track, std::move(queue));
    }
}

void TrackListView::longPressRow(int row) {
    if (row < 0 || row >= m_model->rowCount()) {
        return;
    }
    const Track& track = trackAt(row);
    if (!TrackTile::enabled(TrackTile::statusOf(m_state, track), m_selectionMode)) {
        return;
    }
    emit enterSelection(track.id());
}

void TrackListView::openMenu(int row) {
    // No menu in selection mode, where the menu icon is not painted either.
    if (row < 0 || row >= m_model->rowCount() || m_selectionMode) {
        return;
    }
    // Detached; the QPointers let the menu coroutine notice if the view or the state is destroyed.
    startDetached(TrackTile::_menu(QPointer<QWidget>(this), QPointer<AppState>(&m_state), trackAt(row),
                                   queueForRow(row)),
                  QStringLiteral("TrackTile.menu"));
}

void TrackListView::mousePressEvent(QMouseEvent* event) {
    // QListView's own press handling is not called, so the current index and focus are set by hand
    // below.
    const QModelIndex index = indexAt(event->position().toPoint());
    m_pressedRow = index.isValid() ? index.row() : -1;
    m_longPressed = false;
    m_pressPos = event->position().toPoint();
    // A menu hit counts only outside selection mode, matching where the icon is painted.
    m_pressOnMenu = index.isValid() && !m_selectionMode &&
                    TrackTileDelegate::menuButtonRect(visualRect(index)).contains(m_pressPos);
    if (index.isValid()) {
        setCurrentIndex(index);
    }
    // Only the left button starts the timer; releases of other buttons are ignored in
    // mouseReleaseEvent.
    if (event->button() == Qt::LeftButton && m_pressedRow >= 0) {
        m_longPress.start();
    }
    setFocus(Qt::MouseFocusReason);
}

void TrackListView::mouseMoveEvent(QMouseEvent* event) {
    // More than 12 pixels of Manhattan movement counts as a drag: 8 right and 5 down gives 13,
    // which stops the timer and forgets the row, so the release does nothing.
    if (m_longPress.isActive() && (event->position().toPoint() - m_pressPos).manhattanLength() > 12) {
        m_longPress.stop();
        m_pressedRow = -1;
    }
    QListView::mouseMoveEvent(event);
}

void TrackListView::mouseReleaseEvent(QMouseEvent* event) {
    m_longPress.stop();
    const int row = m_pressedRow;
    m_pressedRow = -1;
    // Nothing happens for a release of another button, a press that started off a row or was
    // cancelled by dragging, or a press that already acted as a long press.
    if (event->button() != Qt::LeftButton || row < 0 || m_longPressed) {
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    // The release must land on the same row as the press.
    if (!index.isValid() || index.row() != row) {
        return;
    }
    // Menu or tap is decided by where the press was, not where the release is.
    if (m_pressOnMenu) {
        openMenu(row);
    } else {
        tapRow(row);
    }
}

void TrackListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click is two taps' worth of intent, not two plays.
    event->accept();
}

void TrackListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex index = currentIndex();
    if (index.isValid()) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            tapRow(index.row());
            return;
        }
        // The Menu key or Shift+F10 opens the current row's menu, as a right click would.
        if (event->key() == Qt::Key_Menu ||
            (event->key() == Qt::Key_F10 && event->modifiers() & Qt::ShiftModifier)) {
            openMenu(index.row());
            return;
        }
    }
    // All other keys, including the arrows, go to QListView for navigation.
    QListView::keyPressEvent(event);
}

void TrackListView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    // Only mouse-triggered context menus are handled here; the keyboard path goes through
    // keyPressEvent.
    if (index.isValid() && event->reason() == QContextMenuEvent::Mouse) {
        openMenu(index.row());
    }
}
