/*
 * Lists the groups of a GroupIndex as painted rows sorted by name, and opens a group's tracks as a
 * new page on the Navigator. GroupListModel keeps its own copy of the index plus a sorted vector
 * of pointers into that copy. GroupDelegate draws each row from the model's display text and its
 * UserRole track count. A click, or Enter on the current row, goes through openGroup, which pushes
 * a GroupDetailPage. That page's title bar, from makeRouteTitleBar, pops it off the Navigator
 * again.
 */
#include "GroupIndexList.h"

#include "state/AppState.h"
#include "ui/library/TrackListView.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Every row gets this fixed height through sizeHint, which fits the uniform item sizes the list
// view is set to.
constexpr int kGroupRowHeight = 64;

class GroupDelegate : public QStyledItemDelegate {
public:
    GroupDelegate(IconKind icon, QObject* parent) : QStyledItemDelegate(parent), m_icon(icon) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(200, kGroupRowHeight);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.rect;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Focus paints a stronger white overlay (alpha 22) than hover alone (alpha 12).
        if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
            p->fillRect(r, QColor(255, 255, 255, (option.state & QStyle::State_HasFocus) ? 22 : 12));
        }
        Icons::paint(*p, QRectF(r.left() + 16, r.center().y() - 12, 24, 24), m_icon, AppTheme::accent());
        // Text starts after the 16 pixel margin, the 24 pixel icon and a 32 pixel gap. It ends 48
        // pixels before the right edge, leaving room for the chevron.
        const int left = r.left() + 16 + 24 + 32;
        // For a row from x 0 to 399, the text starts at 72 and is 279 wide. A very narrow row
        // clamps the width to 0.
        const int width = std::max(0, r.right() - 48 - left);
        const QFont nameFont = AppTheme::font(16);
        p->setFont(nameFont);
        p->setPen(AppTheme::onSurface());
        p->drawText(QRect(left, r.top() + 10, width, 22), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(nameFont).elidedText(index.data().toString(), Qt::ElideRight, width));
        p->setFont(AppTheme::font(13));
        p->setPen(AppTheme::muted());
        // The second line shows the "N tracks" text from UserRole, drawn without eliding.
        p->drawText(QRect(left, r.top() + 34, width, 18), Qt::AlignLeft | Qt::AlignVCenter,
                    index.data(Qt::UserRole).toString());
        Icons::paint(*p, QRectF(r.right() - 40, r.center().y() - 12, 24, 24), IconKind::chevronRight,
                     AppTheme::muted());
        p->restore();
    }

private:
    IconKind m_icon;
};

} // namespace

// The pointers point into m_index's own groups, so they are taken only after the copy and must be
// rebuilt whenever m_index changes. The reset brackets make attached views drop their old rows.
void GroupListModel::setGroups(const GroupIndex& index) {
    beginResetModel();
    m_index = index;
    m_groups.clear();
    for (const GroupIndex::Group& group : m_index.groups()) {
        m_groups.push_back(&group);
    }
    // Sorted by name only. std::sort is not stable, so groups with equal names may come in any
    // order.
    std::sort(m_groups.begin(), m_groups.end(),
              [](const GroupIndex::Group* a, const GroupIndex::Group* b) { return a->name < b->name; });
    endResetModel();
}

int GroupListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(m_groups.size());
}

QVariant GroupListModel::data(const QModelIndex& index, int role) const {
    // Rows past the end, or an invalid index, give an empty variant.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const GroupIndex::Group& group = groupAt(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return group.name;
    }
    if (role == Qt::UserRole) {
        return QString::number(group.tracks.size()) + QStringLiteral(" tracks");
    }
    return {};
}

QStringList GroupListModel::names() const {
    QStringList out;
    for (const GroupIndex::Group* group : m_groups) {
        out << group->name;
    }
    return out;
}

GroupIndexList::GroupIndexList(AppState& state, IconKind icon, QWidget* parent)
    : QListView(parent), m_state(state), m_model(new GroupListModel(this)) {
    setModel(m_model);
    setItemDelegate(new GroupDelegate(icon, this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { openGroup(index.row()); });
}

void GroupIndexList::setGroups(const GroupIndex& index) {
    m_model->setGroups(index);
}

// The new delegate is installed before the old one is deleted, so the view never holds a freed
// delegate.
void GroupIndexList::setIcon(IconKind icon) {
    QAbstractItemDelegate* old = itemDelegate();
    setItemDelegate(new GroupDelegate(icon, this));
    delete old;
}

void GroupIndexList::openGroup(int row) {
    if (row < 0 || row >= m_model->rowCount()) {
        return;
    }
    // Without a Navigator above this list, a click does nothing.
    if (Navigator* nav = Navigator::of(this)) {
        const GroupIndex::Group& group = m_model->groupAt(row);
        // The page takes the name and tracks by value, so it holds its own copies and no pointers
        // into the model.
        nav->push(new GroupDetailPage(m_state, group.name, group.tracks));
    }
}

void GroupIndexList::keyPressEvent(QKeyEvent* event) {
    // Enter opens the current row only when one exists. Every other key goes to the list's default
    // handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        openGroup(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

QWidget* makeRouteTitleBar(Route* route, const QString& title, QWidget* trailing) {
    auto* bar = new QWidget(route);
    bar->setFixedHeight(56);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 0, 16, 0);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("backButton"));
    // The right chevron, rotated 180 degrees, serves as the left-pointing back arrow.
    back->setIcon(Icons::icon(IconKind::chevronRight, AppTheme::onSurface())
                      .pixmap(24)
                      .transformed(QTransform().rotate(180)));
    back->setIconSize(QSize(24, 24));
    back->setToolTip(QStringLiteral("Back"));
    // The route is the connection's context, so the handler goes away with the route. Without a
    // Navigator, a click does nothing.
    QObject::connect(back, &QToolButton::clicked, route, [route] {
        if (Navigator* nav = Navigator::of(route)) {
            nav->pop();
        }
    });
    row->addWidget(back);
    auto* label = new QLabel(title, bar);
    label->setObjectName(QStringLiteral("routeTitle"));
    setThemeRole(label, ThemeRole::title);
    row->addWidget(label, 1);
    // An optional widget placed after the stretching title, at the bar's right end.
    if (trailing) {
        row->addWidget(trailing);
    }
    return bar;
}

GroupDetailPage::GroupDetailPage(AppState& state, QString name, std::vector<Track> tracks, QWidget* parent)
    : Route(parent) {
    setObjectName(QStringLiteral("groupDetailPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The track count is shown as the title bar's trailing widget.
    auto* count = new QLabel(QString::number(tracks.size()), this);
    count->setObjectName(QStringLiteral("groupCount"));
    setThemeRole(count, ThemeRole::muted);
    column->addWidget(makeRouteTitleBar(this, name, count));
    // An empty group gets a centred notice in place of the track list, and no list view is
    // created.
    if (tracks.empty()) {
        auto* empty = new QLabel(QStringLiteral("No tracks in this group."), this);
        empty->setAlignment(Qt::AlignCenter);
        setThemeRole(empty, ThemeRole::muted);
        column->addWidget(empty, 1);
        return;
    }
    m_list = new TrackListView(state, TrackListView::QueueRule::wholeList, this);
    // The tracks are moved into a shared, read-only vector, so they are not copied again.
    m_list->setTracks(std::make_shared<const std::vector<Track>>(std::move(tracks)));
    column->addWidget(m_list, 1);
}
