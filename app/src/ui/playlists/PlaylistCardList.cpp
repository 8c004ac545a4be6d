/*
 * Shows playlists as painted cards. PlaylistListModel holds the playlists and answers the name,
 * subtitle, accessible text and id roles. A private delegate paints each row, and PlaylistCardList
 * turns clicks and keys into openRequested and playRequested with the row number. The static
 * cardRect and playButtonRect are the shared geometry: the delegate paints with them and the
 * release handler hit-tests with them, so a change to either moves both the drawing and the click
 * area.
 */
#include "PlaylistCardList.h"

#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace {

// kSide is the inset of the card from each side of its row; kAvatar is the diameter of the round
// avatar.
constexpr int kSide = 16;
constexpr int kAvatar = 44;

class PlaylistCardDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Every row is the same size, matching the view's uniform item sizes: 76 + 10 = 86 px high,
    // the gap split above and below the card.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(240, PlaylistCardList::cardHeight + PlaylistCardList::cardGap);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect card = PlaylistCardList::cardRect(option.rect);
        const bool focused = option.state & QStyle::State_HasFocus;
        const bool hovered = option.state & QStyle::State_MouseOver;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(card), AppTheme::cardRadius, AppTheme::cardRadius);
        // Hover and focus both lighten the card; only focus adds the accent ring at 70% opacity.
        p->fillPath(shape, hovered || focused ? AppTheme::card().lighter(118) : AppTheme::card());
        if (focused) {
            QColor ring = AppTheme::accent();
            ring.setAlphaF(0.7F);
            p->setPen(QPen(ring, 1.5));
            p->drawPath(shape);
        }

        // Leading avatar: the queue-music icon in the accent colour on the surface colour.
        const QRectF avatar(card.left() + 16, card.center().y() - kAvatar / 2.0 + 0.5, kAvatar, kAvatar);
        p->setPen(Qt::NoPen);
        p->setBrush(AppTheme::surface());
        p->drawEllipse(avatar);
        // An 11 px inset on each side leaves a 22 px icon inside the 44 px circle.
        Icons::paint(*p, avatar.adjusted(11, 11, -11, -11), IconKind::queueMusic, AppTheme::accent());

        const QRect play = PlaylistCardList::playButtonRect(option.rect);
        const int textLeft = static_cast<int>(avatar.right()) + 16;
        // The text runs from 16 px right of the avatar to 8 px before the play button; on a very
        // narrow row the width clamps to 0 instead of going negative.
        const int textWidth = std::max(0, play.left() - 8 - textLeft);
        const QFont titleFont = AppTheme::font(16, QFont::DemiBold);
        const QFont subFont = AppTheme::font(12);
        const QFontMetrics tm(titleFont);
        const QFontMetrics sm(subFont);
        const int block = tm.height() + 4 + sm.height();
        // Title, 4 px gap and subtitle are centred as one block in the card.
        const int top = card.top() + (card.height() - block) / 2;
        p->setFont(titleFont);
        p->setPen(AppTheme::onSurface());
        p->drawText(QRect(textLeft, top, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    tm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
        p->setFont(subFont);
        p->setPen(AppTheme::muted());
        p->drawText(
            QRect(textLeft, top + tm.height() + 4, textWidth, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
            sm.elidedText(index.data(PlaylistListModel::subtitleRole).toString(), Qt::ElideRight, textWidth));

        // Trailing play button.
        QColor halo = AppTheme::accent();
        halo.setAlphaF(0.14F);
        p->setPen(Qt::NoPen);
        p->setBrush(halo);
        p->drawEllipse(QRectF(play));
        Icons::paint(*p, QRectF(play).adjusted(9, 9, -9, -9), IconKind::play, AppTheme::accent());
        // Restores the pen, brush, font and antialiasing hint, so the next row starts from the
        // view's painter state.
        p->restore();
    }
};

} // namespace

void PlaylistListModel::setPlaylists(std::vector<Playlist> playlists) {
    // A reset drops every index views hold; PlaylistCardList::setPlaylists restores the current
    // row afterwards.
    beginResetModel();
    m_playlists = std::move(playlists);
    endResetModel();
}

int PlaylistListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_playlists.size());
}

QString PlaylistListModel::subtitle(const Playlist& playlist) {
    return QString::number(playlist.items.size()) + QStringLiteral(" items");
}

QVariant PlaylistListModel::data(const QModelIndex& index, int role) const {
    // Guards against an index whose row lies past the current list.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Playlist& playlist = playlistAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return playlist.name;
    case Qt::AccessibleTextRole:
        // For example "Road trip, 3 items".
        return playlist.name + QStringLiteral(", ") + subtitle(playlist);
    case Qt::ToolTipRole:
        return playlist.name;
    case subtitleRole:
        return subtitle(playlist);
    case idRole:
        return playlist.id;
    default:
        return {};
    }
}

PlaylistCardList::PlaylistCardList(QWidget* parent)
    : QListView(parent), m_model(new PlaylistListModel(this)) {
    // The model is a child of the view, so it is deleted with it.
    setModel(m_model);
    setItemDelegate(new PlaylistCardDelegate(this));
    setUniformItemSizes(true);
    // No selection is kept; the current index alone marks the keyboard's row for Enter and Space.
    setSelectionMode(QAbstractItemView::NoSelection);
    // Mouse tracking lets the delegate see State_MouseOver, so hovered cards light up without a
    // button held.
    setMouseTracking(true);
    // Scrolling moves by pixels, 24 per step, rather than by whole 86 px rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
}

void PlaylistCardList::setPlaylists(std::vector<Playlist> playlists) {
    // The row number is kept, not the playlist: after the swap the same position is current,
    // clamped to the last row. For example, row 5 current and a new list of 3 makes row 2 current.
    // With no current row (-1) nothing is set.
    const int keep = currentIndex().row();
    m_model->setPlaylists(std::move(playlists));
    if (m_model->rowCount() > 0 && keep >= 0) {
        setCurrentIndex(m_model->index(std::min(keep, m_model->rowCount() - 1)));
    }
}

QRect PlaylistCardList::cardRect(const QRect& row) {
    // For a row at (0, 0) sized 400×86, the card is at (16, 5) sized 368×76.
    return QRect(row.left() + kSide, row.top() + cardGap / 2, row.width() - 2 * kSide, cardHeight);
}

QRect PlaylistCardList::playButtonRect(const QRect& row) {
    const QRect card = cardRect(row);
    // A 40×40 button 12 px in from the card's right edge, centred vertically on the card.
    return QRect(card.right() - 12 - 40, card.center().y() - 20, 40, 40);
}

QRect PlaylistCardList::playButtonAt(int row) const {
    // visualRect follows scrolling, so the result is in viewport coordinates.
    return playButtonRect(visualRect(m_model->index(row)));
}

void PlaylistCardList::mouseReleaseEvent(QMouseEvent* event) {
    // The base handler runs first, so the current index and focus update as for any click before a
    // signal goes out.
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    // Releases in the gaps between cards or in the side margins do nothing.
    if (!index.isValid() || !cardRect(visualRect(index)).contains(at)) {
        return;
    }
    // The play area is 4 px larger than the drawn circle on each side, 48×48 in all.
    if (playButtonRect(visualRect(index)).adjusted(-4, -4, 4, 4).contains(at)) {
        emit playRequested(index.row());
    } else {
        emit openRequested(index.row());
    }
}

void PlaylistCardList::mouseDoubleClickEvent(QMouseEvent* event) {
    // The first click already opened the card or started playing.
    event->accept();
}

void PlaylistCardList::keyPressEvent(QKeyEvent* event) {
    const QModelIndex index = currentIndex();
    // Enter and Space act only with a current row; every other key, and these without one, go to
    // the base view for its usual navigation.
    if (index.isValid()) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            emit openRequested(index.row());
            return;
        }
        if (event->key() == Qt::Key_Space) {
            emit playRequested(index.row());
            return;
        }
    }
    QListView::keyPressEvent(event);
}
