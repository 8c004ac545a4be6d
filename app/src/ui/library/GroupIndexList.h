#pragma once

#include "library/GroupIndex.h"
#include "ui/shell/Navigator.h"
#include "ui/theme/Icons.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

class AppState;
class QLabel;
class TrackListView;

// Group names in ascending order of their character codes, with their track counts.
class GroupListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit GroupListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    void setGroups(const GroupIndex& index);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const GroupIndex::Group& groupAt(int row) const { return *m_groups[static_cast<size_t>(row)]; }
    QStringList names() const;

private:
    GroupIndex m_index;
    std::vector<const GroupIndex::Group*> m_groups;
};

// The album or artist list of the library: 64-pixel rows of icon, name, track
// count and chevron; a row opens the group's own page.
class GroupIndexList : public QListView {
    Q_OBJECT
public:
    GroupIndexList(AppState& state, IconKind icon, QWidget* parent = nullptr);
    void setGroups(const GroupIndex& index);
    void setIcon(IconKind icon);
    GroupListModel* groupModel() const { return m_model; }
    void openGroup(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    AppState& m_state;
    GroupListModel* m_model;
};

// One album's or artist's tracks.
class GroupDetailPage : public Route {
    Q_OBJECT
public:
    GroupDetailPage(AppState& state, QString name, std::vector<Track> tracks, QWidget* parent = nullptr);
    TrackListView* list() const { return m_list; }

private:
    TrackListView* m_list = nullptr;
};

// The bar at the top of a pushed page: a back button, a title and room for actions.
QWidget* makeRouteTitleBar(Route* route, const QString& title, QWidget* trailing = nullptr);
