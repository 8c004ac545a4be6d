/*
 * Lists albums as a five-column television grid and paints each as a tile that grows when focused.
 * AlbumGridModel holds the albums and answers only the display, accessibility and tooltip roles;
 * AlbumGridView sizes the cells from its width, steers the current index with the arrow keys and
 * runs one 150 ms animation shared by the tile gaining focus and the one losing it.
 * AlbumTileDelegate reads focusAmount from the view on each paint, so the animation only has to
 * repaint the viewport. Resetting the model puts the current index back on the first album.
 */
#include "AlbumGrid.h"

#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>

// A full reset rather than row inserts; views drop their indexes, and the grid's modelReset
// handler picks row 0 again.
void AlbumGridModel::setAlbums(std::vector<Album> albums) {
    beginResetModel();
    m_albums = std::move(albums);
    endResetModel();
}

int AlbumGridModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(m_albums.size());
}

QVariant AlbumGridModel::data(const QModelIndex& index, int role) const {
    // Invalid indexes and rows past the end give an empty QVariant, as does every other role.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Album& album = albumAt(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return album.name;
    }
    if (role == Qt::ToolTipRole) {
        return QStringLiteral("%1 · %2 tracks").arg(album.name).arg(album.tracks.size());
    }
    return {};
}

AlbumGridView::AlbumGridView(QWidget* parent) : QListView(parent), m_model(new AlbumGridModel(this)) {
    setObjectName(QStringLiteral("albumGrid"));
    setModel(m_model);
    setItemDelegate(new AlbumTileDelegate(this));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Moved by the arrows across the room; a scroll bar would only take a column's room.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusPolicy(Qt::StrongFocus);
    // The viewport is not filled, so what lies behind the view shows between the tiles.
    viewport()->setAutoFillBackground(false);
    m_grow.setDuration(150);
    m_grow.setStartValue(0.0);
    m_grow.setEndValue(1.0);
    m_grow.setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step only repaints; the delegate works out the sizes from the animation's
    // value.
    connect(&m_grow, &QVariantAnimation::valueChanged, viewport(), qOverload<>(&QWidget::update));
    // A reset leaves no current index; this puts the cursor on the first album so the arrows have
    // a starting point. An empty model keeps none.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        if (m_model->rowCount() > 0) {
            setCurrentIndex(m_model->index(0, 0));
        }
    });
}

void AlbumGridView::layoutCells() {
    // Five cells across; each tile keeps half the gap on every side, so tiles are one
    // gap apart and room is left for the focused tile's growth.
    const int width = viewport()->width();
    // One pixel short of the width: the view wraps a row that would reach its edge.
    const int cell = std::max(40, (width - 1) / columns);
    // For a 1001-pixel viewport the cell is 1000 / 5 = 200, the tile 184 wide and 156 tall (0.85
    // ratio, truncated), and the grid cell 200 by 172. Very narrow views still get 40-pixel cells.
    const int tileWidth = cell - gap;
    const int tileHeight = static_cast<int>(tileWidth * 0.85);
    setGridSize(QSize(cell, tileHeight + gap));
}

void AlbumGridView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // The base handler runs first so the viewport has its new width before the cells are measured.
    layoutCells();
}

QRect AlbumGridView::tileRect(int row) const {
    const QRect cell = visualRect(m_model->index(row, 0));
    // Half the gap off each side, the same inset the delegate paints with.
    return cell.adjusted(gap / 2, gap / 2, -gap / 2, -gap / 2);
}

double AlbumGridView::focusAmount(int row) const {
    // Outside a run t is 1: the growing tile is fully grown and the shrinking one fully back.
    const double t = m_grow.state() == QAbstractAnimation::Running ? m_grow.currentValue().toDouble() : 1.0;
    if (m_growing.isValid() && m_growing.row() == row) {
        return t;
    }
    if (m_shrinking.isValid() && m_shrinking.row() == row) {
        return 1.0 - t;
    }
    return 0.0;
}

void AlbumGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    // Moves made without focus leave the focus look alone; focusInEvent starts it for the current
    // tile later.
    if (!hasFocus()) {
        return;
    }
    // The tile that was last growing shrinks; when none was, the previous current tile does.
    m_shrinking = m_growing.isValid() ? m_growing : QPersistentModelIndex(previous);
    m_growing = current;
    // Stopping before starting restarts from 0, so each new tile grows over the full 150 ms.
    m_grow.stop();
    m_grow.start();
}

void AlbumGridView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // On gaining focus only the current tile animates in; nothing shrinks.
    m_shrinking = QPersistentModelIndex();
    m_growing = currentIndex();
    m_grow.stop();
    m_grow.start();
}

void AlbumGridView::focusOutEvent(QFocusEvent* event) {
    QListView::focusOutEvent(event);
    // On losing focus the focused tile shrinks back and none grows.
    m_shrinking = m_growing;
    m_growing = QPersistentModelIndex();
    m_grow.stop();
    m_grow.start();
}

void AlbumGridView::keyPressEvent(QKeyEvent* event) {
    const int count = m_model->rowCount();
    // Row -1 stands for no current album; then none of the arrows or Enter do anything.
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    // Moves the current index and scrolls it into view, the only way to scroll since the view has
    // no scroll bars.
    const auto go = [this](int to) {
        const QModelIndex index = m_model->index(to, 0);
        setCurrentIndex(index);
        scrollTo(index);
    };
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        // Auto-repeat is ignored so holding Enter starts the album once.
        if (row >= 0 && !event->isAutoRepeat()) {
            emit albumActivated(row);
        }
        return;
    case Qt::Key_Left:
        // Left and Right stop at the row's ends instead of wrapping to the next row; Right also
        // stops at the last album.
        if (row > 0 && row % columns > 0) {
            go(row - 1);
        }
        return;
    case Qt::Key_Right:
        if (row >= 0 && row % columns < columns - 1 && row + 1 < count) {
            go(row + 1);
        }
        return;
    case Qt::Key_Up:
        if (row >= columns) {
            go(row - columns);
        }
        return;
    case Qt::Key_Down:
        if (row < 0) {
            return;
        }
        // With 12 albums, Down from row 6 goes to 11; from row 8 the row below is shorter, so it
        // goes to the last album, 11; from row 11, on the last row, it emits leaveDown.
        if (row + columns < count) {
            go(row + columns);
        } else if ((count - 1) / columns > row / columns) {
            go(count - 1); // the row below is shorter: its last tile
        } else {
            emit leaveDown();
        }
        return;
    default:
        // Other keys keep the list view's own handling.
        QListView::keyPressEvent(event);
    }
}

QSize AlbumTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Each tile fills one grid cell exactly.
    return m_view->gridSize();
}

void AlbumTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const AlbumGridModel::Album& album = m_view->albumModel()->albumAt(index.row());
    // The cell inset by half the gap, as in tileRect.
    const QRectF cell = QRectF(option.rect)
                            .adjusted(AlbumGridView::gap / 2.0, AlbumGridView::gap / 2.0,
                                      -AlbumGridView::gap / 2.0, -AlbumGridView::gap / 2.0);
    const double focus = m_view->focusAmount(index.row());
    const double scale = 1.0 + 0.05 * focus;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Scales about the tile's centre, so it grows evenly on every side by up to 5 %, into the
    // half-gap around it.
    painter->translate(cell.center());
    painter->scale(scale, scale);
    painter->translate(-cell.center());
    QPainterPath shape;
    shape.addRoundedRect(cell, 16, 16);
    painter->fillPath(shape, AppTheme::surface());
    if (focus > 0.0) {
        QColor border = AppTheme::accent();
        border.setAlphaF(focus);
        // The border's alpha follows the focus amount so it fades in and out; dividing by the
        // scale keeps it one pixel wide after scaling.
        painter->setPen(QPen(border, 1.0 / scale));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(shape);
    }
    const QRectF inner = cell.adjusted(12, 12, -12, -12);
    // Read from across a room: larger than the desktop's lists.
    const QFont nameFont = AppTheme::font(22, QFont::Bold);
    const QFont countFont = AppTheme::font(16);
    const QFontMetricsF nameMetrics(nameFont);
    const QFontMetricsF countMetrics(countFont);

    // The name: up to two lines, the second ending in an ellipsis when it runs over.
    QStringList lines;
    QTextLayout layout(album.name, nameFont);
    layout.beginLayout();
    // createLine stops giving valid lines once the text is used up, so short names take one line.
    for (int n = 0; n < 2; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(inner.width());
        const QString text = album.name.mid(line.textStart(), line.textLength());
        // The second line is elided only if text remains beyond it; the whole remainder is elided
        // to the width, so the line shows as much as fits.
        if (n == 1 && line.textStart() + line.textLength() < album.name.size()) {
            lines << nameMetrics.elidedText(album.name.mid(line.textStart()), Qt::ElideRight, inner.width());
        } else {
            lines << text.trimmed();
        }
    }
    layout.endLayout();
    // The name lines, a 4-pixel gap and the count line; the icon gets what is left above them.
    const qreal textHeight = lines.size() * nameMetrics.lineSpacing() + 4 + countMetrics.lineSpacing();
    const QRectF iconSpace(inner.left(), inner.top(), inner.width(), inner.height() - textHeight);
    const qreal iconSize = std::min<qreal>(64, std::min(iconSpace.width(), iconSpace.height()));
    // The icon is capped at 64, centred in the space above the text, and skipped when 8 pixels or
    // less remain.
    if (iconSize > 8) {
        painter->setOpacity(0.8);
        Icons::paint(*painter,
                     QRectF(iconSpace.center().x() - iconSize / 2, iconSpace.center().y() - iconSize / 2,
                            iconSize, iconSize),
                     IconKind::album, AppTheme::accent());
        painter->setOpacity(1.0);
    }
    // The text block is anchored to the bottom of the inner rectangle, so a one-line name sits
    // just above the count.
    qreal y = inner.bottom() - textHeight;
    painter->setFont(nameFont);
    painter->setPen(AppTheme::onSurface());
    for (const QString& line : lines) {
        painter->drawText(QRectF(inner.left(), y, inner.width(), nameMetrics.lineSpacing()),
                          Qt::AlignLeft | Qt::AlignVCenter, line);
        y += nameMetrics.lineSpacing();
    }
    y += 4;
    painter->setFont(countFont);
    painter->setPen(AppTheme::muted());
    painter->drawText(QRectF(inner.left(), y, inner.width(), countMetrics.lineSpacing()),
                      Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("%1 tracks").arg(album.tracks.size()));
    // Undoes the scale, opacity, font and pen before the next tile is painted.
    painter->restore();
}
