/*
 * Builds and drives the library page: two title bars swapped by selection mode, a sub-tab bar, a
 * strip of resumable videos, a search field and a stack of four content pages. Every AppState
 * change runs the same pass, updateBar, updateTabLabels, refreshContent and consumeTabRequest,
 * while progress ticks run only updateBar. refreshContent rebuilds a list only when a key made of
 * sub-tab, library generation, list address and query differs from the last one. The selection is
 * kept twice, as a set for lookups and a list in picking order, and each change to it is pushed to
 * the track list and the bar.
 */
#include "LibraryPage.h"

#include "ui/shell/SyncButton.h"
#include "ui/widgets/BarButton.h"

#include "core/Guard.h"
#include "ui/library/GroupIndexList.h"
#include "ui/library/SourceValidationFlow.h"
#include "ui/library/TrackListView.h"
#include "ui/shell/ContinueWatchingRow.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"
#include "ui/widgets/SnackBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Positions of the four pages in the content stack.
enum ContentIndex { groupsPage = 0, tracksPage = 1, emptyTracksPage = 2, emptyGroupsPage = 3 };

// Both empty pages are built here so that they look alike.
QLabel* emptyText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setContentsMargins(32, 32, 32, 32);
    setThemeRole(label, ThemeRole::muted);
    return label;
}

} // namespace

// Members are initialized in declaration order, which puts each parent (m_content, m_normalBar,
// m_selectionBar) before the children built on it.
LibraryPage::LibraryPage(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_normalBar(new QWidget(this)), m_selectionBar(new QWidget(this)),
      m_selectionTitle(new QLabel(m_selectionBar)), m_transfers(new QLabel(m_normalBar)),
      m_addMenu(new QMenu(this)), m_tabs(new QTabBar(this)), m_continueSlot(new QWidget(this)),
      m_search(new QLineEdit(this)), m_content(new QStackedWidget(this)),
      m_trackList(new TrackListView(state, TrackListView::QueueRule::windowAround, m_content)),
      m_groupList(new GroupIndexList(state, IconKind::album, m_content)),
      m_emptyTracks(
          emptyText(QStringLiteral("No media yet.\nUse + to import, or open Clouds to connect Drive / "
                                   "Dropbox / OneDrive / Rivovad."),
                    m_content)),
      m_emptyGroups(emptyText(QStringLiteral("No grouped items yet — import media with tags."), m_content)) {
    setObjectName(QStringLiteral("libraryPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Normal title bar.
    m_normalBar->setFixedHeight(56);
    auto* normalRow = new QHBoxLayout(m_normalBar);
    normalRow->setContentsMargins(16, 0, 8, 0);
    auto* title = new QLabel(QStringLiteral("Library"), m_normalBar);
    setThemeRole(title, ThemeRole::title);
    normalRow->addWidget(title, 1);
    m_transfers->setObjectName(QStringLiteral("transfersRunning"));
    setThemeRole(m_transfers, ThemeRole::muted);
    m_transfers->hide();
    normalRow->addWidget(m_transfers);
    QToolButton* select = barButton(IconKind::checklist, QStringLiteral("Select"), m_normalBar);
    normalRow->addWidget(select);
    m_sync = makeSyncButton(m_state, this, QStringLiteral("Sync"), m_normalBar);
    normalRow->addWidget(m_sync);
    QToolButton* add = barButton(IconKind::plus, QStringLiteral("Add"), m_normalBar);
    add->setObjectName(QStringLiteral("addMenuButton"));
    add->setPopupMode(QToolButton::InstantPopup);
    add->setMenu(m_addMenu);
    normalRow->addWidget(add);
    // Entering selection this way starts with nothing selected.
    connect(select, &QToolButton::clicked, this, [this] { enterSelection(); });

    struct AddEntry {
        const char* label;
        const char* value;
    };
    // Each entry's value is the key that runAddAction matches; the label is only what the menu
    // shows.
    for (const AddEntry& entry :
         {AddEntry{"Import media (this device)", "audio"}, AddEntry{"Link folder", "folder"},
          AddEntry{"Import videos", "video"}, AddEntry{"Upload to Daduzuv Evuri", "rivovad"}}) {
        QAction* action = m_addMenu->addAction(QString::fromUtf8(entry.label));
        const QString value = QString::fromLatin1(entry.value);
        action->setData(value);
        // The value is captured by copy so each action runs its own entry, and the task gets a
        // QPointer rather than this because the page may be gone when it resumes.
        connect(action, &QAction::triggered, this, [this, value] {
            startDetached(runAddAction(QPointer<LibraryPage>(this), value), QStringLiteral("LibraryPage"));
        });
    }
    m_addMenu->addSeparator();
    QAction* validate = m_addMenu->addAction(QStringLiteral("Validate sources…"));
    validate->setData(QStringLiteral("validate"));
    QAction* revalidate = m_addMenu->addAction(QStringLiteral("Revalidate missing"));
    revalidate->setData(QStringLiteral("revalidate_missing"));
    for (QAction* action : {validate, revalidate}) {
        // Both entries open the same flow; only "Revalidate missing" limits it to flagged tracks.
        const bool onlyFlagged = action == revalidate;
        connect(action, &QAction::triggered, this, [this, onlyFlagged] {
            if (isVisible()) {
                startDetached(showSourceValidationFlow(QPointer<QWidget>(this), m_state, onlyFlagged),
                              QStringLiteral("LibraryPage"));
            }
        });
    }
    // The count of flagged tracks is read each time the menu opens.
    connect(m_addMenu, &QMenu::aboutToShow, this, [this, revalidate] {
        // With 3 flagged tracks the entry reads "Revalidate missing (3)"; with none it keeps the
        // plain label and is disabled.
        const qsizetype flagged = m_state.missingSourceTrackIds().size();
        revalidate->setText(flagged == 0 ? QStringLiteral("Revalidate missing")
                                         : QStringLiteral("Revalidate missing (%1)").arg(flagged));
        revalidate->setEnabled(flagged > 0);
    });
    QAction* formats = m_addMenu->addAction(QStringLiteral("Supported formats"));
    formats->setData(QStringLiteral("formats"));
    connect(formats, &QAction::triggered, this, [this] {
        startDetached(showFormats(QPointer<LibraryPage>(this)), QStringLiteral("LibraryPage"));
    });

    // Selection title bar.
    m_selectionBar->setFixedHeight(56);
    auto* selectionRow = new QHBoxLayout(m_selectionBar);
    selectionRow->setContentsMargins(4, 0, 8, 0);
    QToolButton* cancel = barButton(IconKind::close, QStringLiteral("Cancel"), m_selectionBar);
    selectionRow->addWidget(cancel);
    m_selectionTitle->setObjectName(QStringLiteral("selectionTitle"));
    m_selectionTitle->setFont(AppTheme::font(20, QFont::Bold));
    selectionRow->addWidget(m_selectionTitle, 1);
    QToolButton* selectAll =
        barButton(IconKind::selectAll, QStringLiteral("Select all visible"), m_selectionBar);
    QToolButton* favorite = barButton(IconKind::heart, QStringLiteral("Favorite"), m_selectionBar);
    QToolButton* playlist =
        barButton(IconKind::playlistAdd, QStringLiteral("Add to playlist"), m_selectionBar);
    QToolButton* download = barButton(IconKind::download, QStringLiteral("Download offline"), m_selectionBar);
    QToolButton* remove = barButton(IconKind::trash, QStringLiteral("Remove"), m_selectionBar);
    for (QToolButton* b : {selectAll, favorite, playlist, download, remove}) {
        selectionRow->addWidget(b);
    }
    // These buttons are enabled only while at least one track is selected; Select all visible and
    // Cancel stay usable with an empty selection.
    m_needsSelection = {favorite, playlist, download, remove};
    connect(cancel, &QToolButton::clicked, this, &LibraryPage::leaveSelection);
    connect(selectAll, &QToolButton::clicked, this, &LibraryPage::selectAllVisible);
    connect(favorite, &QToolButton::clicked, this, [this] {
        startDetached(favoriteSelected(QPointer<LibraryPage>(this)), QStringLiteral("LibraryPage"));
    });
    connect(playlist, &QToolButton::clicked, this, [this] {
        startDetached(addSelectedToPlaylist(QPointer<LibraryPage>(this)), QStringLiteral("LibraryPage"));
    });
    connect(download, &QToolButton::clicked, this, [this] {
        startDetached(downloadSelected(QPointer<LibraryPage>(this)), QStringLiteral("LibraryPage"));
    });
    connect(remove, &QToolButton::clicked, this, [this] {
        startDetached(removeSelected(QPointer<LibraryPage>(this)), QStringLiteral("LibraryPage"));
    });
    column->addWidget(m_normalBar);
    column->addWidget(m_selectionBar);

    // Sub-tabs.
    m_tabs->setObjectName(QStringLiteral("librarySubTabs"));
    m_tabs->setExpanding(false);
    // Labels are never cut: a narrow window scrolls the bar instead.
    m_tabs->setElideMode(Qt::ElideNone);
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setDrawBase(false);
    // Tabs are added blank and updateTabLabels fills in their counts; the order there sets the
    // indices: 0 Albums, 1 Artists, 2 Audio, 3 Video, 4 Favorites.
    for (int i = 0; i < tabCount; ++i) {
        m_tabs->addTab(QString());
    }
    column->addWidget(m_tabs);

    m_continueColumn = new QVBoxLayout(m_continueSlot);
    m_continueColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_continueSlot);

    auto* searchRow = new QWidget(this);
    auto* searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(16, 8, 16, 8);
    m_search->setObjectName(QStringLiteral("librarySearch"));
    m_search->setPlaceholderText(QStringLiteral("Search titles, artists, albums, sources"));
    m_search->addAction(Icons::icon(IconKind::search, AppTheme::muted()), QLineEdit::LeadingPosition);
    m_search->setClearButtonEnabled(true);
    // The query outlives the page in the state, where it still narrows the lists: the
    // field shows it, so no track seems lost under an empty field.
    m_search->setText(m_state.searchQuery());
    searchLayout->addWidget(m_search);
    column->addWidget(searchRow);
    // Connected after the stored query is put in the field, so filling the field does not write
    // the query back to the state.
    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_state.setSearch(text); });

    // Inserted in ascending ContentIndex order, so each enum value is that page's position in the
    // stack.
    m_content->insertWidget(groupsPage, m_groupList);
    m_content->insertWidget(tracksPage, m_trackList);
    m_content->insertWidget(emptyTracksPage, m_emptyTracks);
    m_content->insertWidget(emptyGroupsPage, m_emptyGroups);
    column->addWidget(m_content, 1);

    connect(m_trackList, &TrackListView::toggleSelected, this, &LibraryPage::toggleSelected);
    connect(m_trackList, &TrackListView::enterSelection, this,
            [this](const QString& id) { enterSelection(id); });
    connect(m_tabs, &QTabBar::currentChanged, this, &LibraryPage::onTabChanged);
    connect(&state, &AppState::changed, this, &LibraryPage::onStateChanged);
    // A transfer's progress moves the transfers line only; the lists stay as they are.
    connect(&state, &AppState::progressChanged, this, &LibraryPage::updateBar);

    updateBar();
    updateTabLabels();
    refreshContent(true);
    // A tab request made before the page existed is taken once the page is shown.
    consumeTabRequest();
}

int LibraryPage::currentTab() const {
    return m_tabs->currentIndex();
}

// Out-of-range indices are clamped: -1 selects Albums and 9 selects Favorites.
void LibraryPage::setCurrentTab(int index) {
    m_tabs->setCurrentIndex(std::clamp(index, 0, tabCount - 1));
}

void LibraryPage::onStateChanged() {
    updateBar();
    updateTabLabels();
    refreshContent();
    consumeTabRequest();
}

// The pending flag keeps repeated state changes from queuing more than one timer for the same
// request.
void LibraryPage::consumeTabRequest() {
    if (!m_state.requestedLibraryTab() || m_tabRequestPending) {
        return;
    }
    m_tabRequestPending = true;
    // After the current frame, and only while the page is shown; a request is taken
    // once, also when it matches the sub-tab on show.
    QTimer::singleShot(0, this, [this] {
        m_tabRequestPending = false;
        // The request is read again, as it may have been taken or replaced since the timer was
        // queued.
        const std::optional<int> request = m_state.requestedLibraryTab();
        // A hidden page leaves the request in the state, so a later state change can take it.
        if (!request || !isVisible()) {
            return;
        }
        m_state.consumeRequestedLibraryTab();
        // A different tab emits currentChanged, so onTabChanged ends selection mode and reloads
        // the content.
        if (*request != currentTab()) {
            setCurrentTab(std::clamp(*request, 0, tabCount - 1));
        }
    });
}

// Runs on every state change and progress tick, so it only sets texts and visibility; the continue
// strip is the exception and is rebuilt only when needed.
void LibraryPage::updateBar() {
    m_normalBar->setVisible(!m_selectionMode);
    m_selectionBar->setVisible(m_selectionMode);
    // Counts the ordered list, which holds the same ids as the set.
    m_selectionTitle->setText(QString::number(m_selectedOrder.size()) + QStringLiteral(" selected"));
    for (QToolButton* b : m_needsSelection) {
        b->setEnabled(!m_selectedOrder.isEmpty());
    }
    if (m_sync) {
        m_sync->setEnabled(!m_state.busy());
    }
    const int transfers = m_state.transfersRunning();
    m_transfers->setVisible(transfers > 0);
    // With 0 transfers the text is still set but the label is hidden; with 2 transfers and an
    // upload at index 0 of 3 with fraction 0.456, it reads "2 transfers running · uploading 1 of 3
    // (46%)".
    QString transferText = transfers == 1 ? QStringLiteral("1 transfer running")
                                          : QStringLiteral("%1 transfers running").arg(transfers);
    if (const std::optional<AppState::UploadProgress>& upload = m_state.uploadProgress()) {
        transferText += QStringLiteral(" · uploading %1 of %2 (%3%)")
                            .arg(upload->index + 1)
                            .arg(upload->count)
                            .arg(qRound(upload->fraction * 100));
    }
    m_transfers->setText(transferText);
    // The strip of resumable videos, outside selection mode only.
    const bool wantContinue = !m_selectionMode;
    // The strip is rebuilt when selection mode flips or the library's generation moves; a progress
    // tick changes neither, so the same row widget is kept.
    if (wantContinue != m_continueShown || m_continueGeneration != m_state.libraryGeneration()) {
        while (QLayoutItem* item = m_continueColumn->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                // Hidden now but deleted later, so the old row leaves the screen at once and is
                // freed only when control returns to the event loop.
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        m_continueShown = wantContinue;
        m_continueGeneration = m_state.libraryGeneration();
        if (wantContinue) {
            // When nothing is resumable no row is added and the slot stays empty.
            std::vector<Track> resumable = m_state.continueWatching();
            if (!resumable.empty()) {
                m_continueColumn->addWidget(
                    new ContinueWatchingRow(m_state, std::move(resumable), m_continueSlot));
            }
        }
    }
}

void LibraryPage::updateTabLabels() {
    const QString labels[tabCount] = {
        QStringLiteral("Albums (%1)").arg(m_state.albums().size()),
        QStringLiteral("Artists (%1)").arg(m_state.artists().size()),
        QStringLiteral("Audio (%1)").arg(m_state.tracksOfKind(false).size()),
        QStringLiteral("Video (%1)").arg(m_state.tracksOfKind(true).size()),
        QStringLiteral("Favorites (%1)").arg(m_state.favoriteTracks()->size()),
    };
    for (int i = 0; i < tabCount; ++i) {
        // Text is set only where it differs, so repeated state changes with the same counts leave
        // the tab bar untouched.
        if (m_tabs->tabText(i) != labels[i]) {
            m_tabs->setTabText(i, labels[i]);
        }
    }
}

// Indices follow the constructor's tab order: 4 gives favorites, 2 and 3 give filtered rows of
// audio or video, and any other tab, the group tabs included, gives the full filtered list.
TrackRows LibraryPage::_visibleTracks() {
    const int tab = currentTab();
    if (tab == 4) {
        return TrackRows(m_state.favoriteTracks());
    }
    if (tab == 2 || tab == 3) {
        return m_state.filteredRowsOfKind(tab == 3);
    }
    return m_state.filteredRows();
}

void LibraryPage::refreshContent(bool force) {
    // A patched track (a play count) makes a new list of the same generation, which the
    // track lists show; the group lists do not change with it. The list named here is
    // the one the shown rows keep alive, so its address is never another list's.
    const int tab = currentTab();
    // On the Audio tab a play count change gives the tracks list a new address, so the key differs
    // and the rows reload; on Albums the address stays null, and only a new generation, query or
    // tab reloads.
    const void* shownList = tab == 4   ? m_state.favoriteTracks().get()
                            : tab >= 2 ? m_state.tracks().get()
                                       : nullptr;
    const ContentKey key{tab, m_state.libraryGeneration(), shownList, m_state.searchQuery()};
    // Forced calls skip the comparison; construction and tab changes use it.
    if (!force && m_contentKey == key) {
        return;
    }
    m_contentKey = key;
    if (tab == 0 || tab == 1) {
        const GroupIndex& groups = tab == 0 ? m_state.albums() : m_state.artists();
        // An empty index shows the empty groups page and leaves the group list's earlier groups in
        // place.
        if (groups.isEmpty()) {
            m_content->setCurrentIndex(emptyGroupsPage);
            return;
        }
        m_groupList->setIcon(tab == 0 ? IconKind::album : IconKind::person);
        m_groupList->setGroups(groups);
        m_content->setCurrentIndex(groupsPage);
        return;
    }
    TrackRows tracks = _visibleTracks();
    if (tracks.empty()) {
        // The rows are still handed over, so the list holds the empty result while the empty page
        // shows.
        m_trackList->setRows(std::move(tracks));
        m_content->setCurrentIndex(emptyTracksPage);
        return;
    }
    m_trackList->setRows(std::move(tracks));
    // The rows are new, so the selection marks are applied to them again.
    m_trackList->setSelectionState(m_selectionMode, m_selected);
    m_content->setCurrentIndex(tracksPage);
}

void LibraryPage::onTabChanged(int) {
    // A change of sub-tab ends selection mode.
    if (m_selectionMode) {
        leaveSelection();
    }
    refreshContent(true);
    m_trackList->scrollToTop();
}

// An id from the track list's enterSelection signal becomes the first pick; the Select button
// passes none.
void LibraryPage::enterSelection(std::optional<QString> id) {
    m_selectionMode = true;
    m_selectedOrder.clear();
    m_selected.clear();
    if (id) {
        m_selectedOrder << *id;
        m_selected.insert(*id);
    }
    m_trackList->setSelectionState(true, m_selected);
    updateBar();
}

void LibraryPage::leaveSelection() {
    m_selectionMode = false;
    m_selectedOrder.clear();
    m_selected.clear();
    m_trackList->setSelectionState(false, m_selected);
    updateBar();
}

// Keeps the set and the ordered list in step: toggling the same id again removes it from both, and
// an id added again moves to the end of the order.
void LibraryPage::toggleSelected(const QString& id) {
    if (m_selected.contains(id)) {
        m_selected.remove(id);
        m_selectedOrder.removeOne(id);
    } else {
        m_selected.insert(id);
        m_selectedOrder << id;
    }
    m_trackList->setSelectionState(m_selectionMode, m_selected);
    updateBar();
}

// Replaces the selection instead of extending it, taking every visible track in list order; the
// contains check keeps a track listed twice from entering the order twice. m_selectionMode is left
// as it is.
void LibraryPage::selectAllVisible() {
    m_selectedOrder.clear();
    m_selected.clear();
    const TrackRows visible = _visibleTracks();
    for (const Track& t : visible) {
        if (!m_selected.contains(t.id())) {
            m_selected.insert(t.id());
            m_selectedOrder << t.id();
        }
    }
    m_trackList->setSelectionState(m_selectionMode, m_selected);
    updateBar();
}

void LibraryPage::snack(const QString& text, int ms) {
    SnackBar::show(this, text, std::chrono::milliseconds(ms));
}
