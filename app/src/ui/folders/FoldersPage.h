#pragma once

#include "models/FolderEntry.h"
#include "models/LinkedFolder.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class AppState;
class EntryList;
class IndexProgressStrip;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

// The name shown for a folder and its id or path inside its source.
struct Breadcrumb {
    QString label;
    QString pathOrId;
};

// The "Folders" tab: the linked folders, adding one from this device or a connected
// cloud, refreshing or unlinking one, and browsing a linked folder level by level,
// playing a file straight from a listing.
class FoldersPage : public QWidget {
    Q_OBJECT
public:
    explicit FoldersPage(AppState& state, QWidget* parent = nullptr);

    const std::optional<LinkedFolder>& openRoot() const { return m_openRoot; }
    const std::vector<Breadcrumb>& breadcrumbs() const { return m_crumbs; }
    const std::vector<FolderEntry>& entries() const { return m_entries; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }

    // The controls, for the keyboard and for tests.
    EntryList* folderList() const { return m_folderList; }
    EntryList* entryList() const { return m_entryList; }
    QToolButton* addButton() const { return m_addAction; }
    QPushButton* emptyAddButton() const { return m_emptyAdd; }
    QPushButton* floatingAddButton() const { return m_fab; }
    QToolButton* backButton() const { return m_back; }
    QToolButton* refreshButton() const { return m_refresh; }
    QWidget* breadcrumbStrip() const { return m_crumbStrip; }
    IndexProgressStrip* indexProgress() const { return m_progress; }

    void openFolder(const LinkedFolder& folder);
    void closeFolder();
    void goBack();
    void openBreadcrumb(int index);
    void openEntry(int row);
    // The menu of a linked folder's row ("Refresh", "Remove link").
    void showFolderMenu(int row);

    static QCoro::Task<> load(QPointer<FoldersPage> self);
    static QCoro::Task<> addFolder(QPointer<FoldersPage> self);
    static QCoro::Task<> refreshFolder(QPointer<FoldersPage> self, LinkedFolder folder);
    static QCoro::Task<> playEntry(QPointer<FoldersPage> self, FolderEntry entry);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // While a folder is open, Escape, Backspace and Alt+Left go one level up.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onStateChanged();
    void rebuildFolderList();
    void rebuildBrowse();
    void rebuildCrumbs();
    void placeFab();
    void snack(const QString& text);

    AppState& m_state;
    std::optional<LinkedFolder> m_openRoot;
    std::vector<Breadcrumb> m_crumbs;
    std::vector<FolderEntry> m_entries;
    bool m_loading = false;
    std::optional<QString> m_error;
    // Listings answer in any order; only the newest one asked for is shown.
    int m_loadSerial = 0;
    std::vector<QString> m_shownFolderIds;

    QStackedWidget* m_views;
    QWidget* m_listView;
    QStackedWidget* m_listContent;
    EntryList* m_folderList;
    QToolButton* m_addAction;
    QPushButton* m_emptyAdd;
    QPushButton* m_fab;
    QWidget* m_browseView;
    QToolButton* m_back;
    QLabel* m_browseTitle;
    QToolButton* m_refresh;
    QWidget* m_crumbScroll = nullptr;
    QWidget* m_crumbStrip;
    QHBoxLayout* m_crumbRow;
    QProgressBar* m_loadingBar;
    QLabel* m_errorText;
    QStackedWidget* m_browseContent;
    EntryList* m_entryList;
    IndexProgressStrip* m_progress;
};
