/*
 * Paints and drives EntryList. setRows stores each Row's fields as item data under custom roles,
 * and EntryDelegate reads them back to draw the icon, the title with an optional subtitle, and the
 * trailing glyph at one fixed height. The key and mouse handlers turn input into rowActivated or
 * menuRequested. They use the same kMenuWidth strip at the right edge that the delegate reserves
 * for the trailing icon.
 */
#include "EntryList.h"

#include "ui/theme/AppTheme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// Roles start above Qt::UserRole so they never collide with Qt's built-in roles.
enum Roles { iconRole = Qt::UserRole + 1, subtitleRole, trailingRole, accentRole };

// Width of the right-hand strip that holds the trailing icon; it is also the click area for the
// menu and the offset for menuAnchor.
constexpr int kMenuWidth = 48;

class EntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Every row gets the same height, in line with setUniformItemSizes in the constructor.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(200, EntryList::rowHeight);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        const bool focused = option.state & QStyle::State_HasFocus;
        // Focus draws a stronger white overlay (alpha 26) than hover or selection (alpha 14).
        if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected) || focused) {
            p->fillRect(r, QColor(255, 255, 255, focused ? 26 : 14));
        }
        const auto icon = static_cast<IconKind>(index.data(iconRole).toInt());
        const QColor iconColor = index.data(accentRole).toBool() ? AppTheme::accent() : AppTheme::onSurface();
        Icons::paint(*p, QRectF(r.left() + 20, r.center().y() - 12, 24, 24), icon, iconColor);
        const auto trailing = static_cast<EntryList::Trailing>(index.data(trailingRole).toInt());
        // Text starts 64 px in and stops 16 px from the right edge, or 48 px when there is a
        // trailing icon; a 400 px row with a chevron gets 400 - 64 - 48 = 288 px of text.
        const int right = trailing == EntryList::Trailing::none ? 16 : kMenuWidth;
        const QRect text(r.left() + 64, r.top(), r.width() - 64 - right, r.height());
        const QString title = index.data(Qt::DisplayRole).toString();
        const QString subtitle = index.data(subtitleRole).toString();
        QFont titleFont = AppTheme::font(15);
        p->setFont(titleFont);
        p->setPen(AppTheme::onSurface());
        const QFontMetrics tm(titleFont);
        if (subtitle.isEmpty()) {
            p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                        tm.elidedText(title, Qt::ElideRight, text.width()));
        } else {
            const QFont small = AppTheme::font(12);
            const QFontMetrics sm(small);
            // The title and subtitle are centred together as one block: with heights 20 and 16 the
            // block is 38, so in a 60 px row it starts (60 - 38) / 2 = 11 px down.
            const int block = tm.height() + 2 + sm.height();
            const int top = r.top() + (r.height() - block) / 2;
            p->drawText(QRect(text.left(), top, text.width(), tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        tm.elidedText(title, Qt::ElideRight, text.width()));
            p->setFont(small);
            p->setPen(AppTheme::muted());
            p->drawText(QRect(text.left(), top + tm.height() + 2, text.width(), sm.height()),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        sm.elidedText(subtitle, Qt::ElideRight, text.width()));
        }
        if (trailing != EntryList::Trailing::none) {
            const IconKind kind =
                trailing == EntryList::Trailing::chevron ? IconKind::chevronRight : IconKind::moreVert;
            // The 20 px icon sits 12 px inside the menu strip, near its centre.
            Icons::paint(*p, QRectF(r.right() - kMenuWidth + 12, r.center().y() - 10, 20, 20), kind,
                         AppTheme::muted());
        }
        p->restore();
    }
};

} // namespace

EntryList::EntryList(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new EntryDelegate(this));
    setUniformItemSizes(true);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

void EntryList::setRows(const std::vector<Row>& rows) {
    // The current row is restored after clear and clamped to the new count: row 7 with 3 new rows
    // becomes row 2, and no current row (-1) becomes row 0. NoUpdate moves the keyboard position
    // without selecting the row.
    const int keep = currentRow();
    clear();
    for (const Row& row : rows) {
        auto* item = new QListWidgetItem(row.title, this);
        item->setData(iconRole, static_cast<int>(row.icon));
        item->setData(subtitleRole, row.subtitle);
        item->setData(trailingRole, static_cast<int>(row.trailing));
        item->setData(accentRole, row.accentIcon);
        item->setSizeHint(QSize(200, rowHeight));
        item->setToolTip(row.title);
    }
    if (count() > 0) {
        setCurrentRow(std::clamp(keep, 0, count() - 1), QItemSelectionModel::NoUpdate);
    }
}

// The menu opens at the bottom-left corner of the row's trailing strip, mapped to global
// coordinates.
QPoint EntryList::menuAnchor(int row) const {
    const QRect r = visualItemRect(item(row));
    return viewport()->mapToGlobal(QPoint(r.right() - kMenuWidth, r.bottom()));
}

// Return, Enter and Space activate the row; the Menu key or Shift+F10 ask for its menu. Both need
// a current row, and any other key goes to the default handling.
void EntryList::keyPressEvent(QKeyEvent* event) {
    const int row = currentRow();
    if (row >= 0 &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        emit rowActivated(row);
        return;
    }
    if (row >= 0 && (event->key() == Qt::Key_Menu ||
                     (event->key() == Qt::Key_F10 && event->modifiers() & Qt::ShiftModifier))) {
        emit menuRequested(row);
        return;
    }
    QListWidget::keyPressEvent(event);
}

void EntryList::mouseReleaseEvent(QMouseEvent* event) {
    // The base handler runs first so the current row and selection are updated before a signal is
    // emitted.
    QListWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    QListWidgetItem* hit = itemAt(event->position().toPoint());
    if (!hit) {
        return;
    }
    const int row = this->row(hit);
    // Only rows with a menu button treat a click within the last kMenuWidth pixels of the viewport
    // as a menu request; chevron rows activate wherever they are clicked.
    const bool onMenu = static_cast<Trailing>(hit->data(trailingRole).toInt()) == Trailing::menu &&
                        event->position().x() >= viewport()->width() - kMenuWidth;
    if (onMenu) {
        emit menuRequested(row);
    } else {
        emit rowActivated(row);
    }
}
