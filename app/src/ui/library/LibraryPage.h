#pragma once

#include "state/AppState.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <tuple>
#include <vector>

class GroupIndexList;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;
class TrackListView;

// The library tab: albums, artists, audio, video and favourites as sub-tabs, a
// search field, a selection mode with bulk actions, and the add menu.
class LibraryPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int tabCount = 5;

    explicit LibraryPage(AppState& state, QWidget* parent = nullptr);

    int currentTab() const;
    void setCurrentTab(int index);
    QTabBar* tabBar() const { return m_tabs; }
    QLineEdit* searchField() const { return m_search; }
    QMenu* addMenu() const { return m_addMenu; }
    TrackListView* trackList() const { return m_trackList; }
    GroupIndexList* groupList() const { return m_groupList; }

    bool selectionMode() const { return m_selectionMode; }
    // The selection in the order it was made.
    QStringList selectedIds() const { return m_selectedOrder; }
    void enterSelection(std::optional<QString> id = std::nullopt);
    void leaveSelection();
    void toggleSelected(const QString& id);
    void selectAllVisible();
    // The tracks of the current list (the search result on the group tabs).
    TrackRows _visibleTracks();

    // The bulk actions and the add menu's actions.
    static QCoro::Task<> favoriteSelected(QPointer<LibraryPage> self);
    static QCoro::Task<> addSelectedToPlaylist(QPointer<LibraryPage> self);
    static QCoro::Task<> removeSelected(QPointer<LibraryPage> self);
    static QCoro::Task<> downloadSelected(QPointer<LibraryPage> self);
    static QCoro::Task<> runAddAction(QPointer<LibraryPage> self, QString value);
    static QCoro::Task<> showFormats(QPointer<LibraryPage> self);

private:
    // The sub-tab, the library's generation, the list the rows read and the query.
    using ContentKey = std::tuple<int, qint64, const void*, QString>;
    void onStateChanged();
    void updateBar();
    void updateTabLabels();
    void refreshContent(bool force = false);
    void onTabChanged(int index);
    void consumeTabRequest();
    void snack(const QString& text, int ms = 4000);

    AppState& m_state;
    bool m_selectionMode = false;
    QStringList m_selectedOrder;
    QSet<QString> m_selected;

    QWidget* m_normalBar;
    QWidget* m_selectionBar;
    QLabel* m_selectionTitle;
    QLabel* m_transfers; // how many downloads and uploads are running
    std::vector<QToolButton*> m_needsSelection;
    QToolButton* m_sync = nullptr;
    QMenu* m_addMenu;
    QTabBar* m_tabs;
    QWidget* m_continueSlot;
    QVBoxLayout* m_continueColumn;
    QLineEdit* m_search;
    QStackedWidget* m_content;
    TrackListView* m_trackList;
    GroupIndexList* m_groupList;
    QLabel* m_emptyTracks;
    QLabel* m_emptyGroups;
    std::optional<ContentKey> m_contentKey;
    bool m_continueShown = false;
    qint64 m_continueGeneration = -1;
    bool m_tabRequestPending = false;
};
