/*
 * Builds the folders tab as two stacked views, the list of linked folders and a browser for one
 * open folder, and keeps both in step with AppState. The list is rebuilt from AppState's linked
 * folders whenever their ids change. The browser is redrawn by rebuildBrowse from m_openRoot,
 * m_crumbs, m_entries, m_loading and m_error alone. openFolder, openEntry, openBreadcrumb, goBack
 * and the refresh button each set the crumb trail and then start load, which lists the last crumb
 * under the open root. Each load takes a new serial and applies its answer only if no later load
 * or closeFolder has bumped the serial since.
 */
#include "FoldersPage.h"

#include "core/Errors.h"
#include "core/Guard.h"
#include "models/SourceTypes.h"
#include "state/AppState.h"
#include "ui/folders/EntryList.h"
#include "ui/folders/IndexProgressStrip.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"
#include "ui/widgets/BarButton.h"
#include "ui/widgets/SnackBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// These are the page indices of m_listContent and m_browseContent. The constructor inserts its
// widgets at exactly these positions, so setCurrentIndex with them selects the matching widget.
enum ListContent { emptyBlock = 0, folderRows = 1 };
enum BrowseContent { entryRows = 0, nothingHere = 1 };

// Any source type other than the three clouds gets the plain folder icon, including local folders
// and rivovad.
IconKind iconFor(const QString& sourceType) {
    if (sourceType == SourceType::gdrive) {
        return IconKind::cloud;
    }
    if (sourceType == SourceType::dropbox) {
        return IconKind::archiveBox;
    }
    if (sourceType == SourceType::onedrive) {
        return IconKind::cloudOutline;
    }
    return IconKind::folder;
}

// Subtitle for a linked folder's row. Any type not matched here reads as this device.
QString sourceName(const QString& sourceType) {
    if (sourceType == SourceType::gdrive) {
        return QStringLiteral("Google Drive");
    }
    if (sourceType == SourceType::dropbox) {
        return QStringLiteral("Dropbox");
    }
    if (sourceType == SourceType::onedrive) {
        return QStringLiteral("OneDrive");
    }
    if (sourceType == SourceType::rivovad) {
        return QStringLiteral("Rivovad");
    }
    return QStringLiteral("This device");
}

// Placeholder shown when no folder is linked. Adding the caller's button to the row layout
// reparents it into this block, and its clicks stay wired to the page.
QWidget* emptyFoldersBlock(QPushButton* add, QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(12);
    column->addStretch();
    auto* icon = new QLabel(block);
    icon->setPixmap(Icons::icon(IconKind::folderOpen, AppTheme::muted(), 72).pixmap(72));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* heading = new QLabel(QStringLiteral("Link folders to browse and play"), block);
    heading->setAlignment(Qt::AlignCenter);
    heading->setFont(AppTheme::font(17, QFont::Bold));
    column->addWidget(heading);
    auto* text = new QLabel(
        QStringLiteral("Add a folder from this device or a connected cloud. Only audio and video are shown."),
        block);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    setThemeRole(text, ThemeRole::muted);
    column->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(add);
    row->addStretch();
    column->addSpacing(8);
    column->addLayout(row);
    column->addStretch();
    return block;
}

} // namespace

// Members are initialized in the header's declaration order, which creates every parent before the
// children that name it. Reordering those fields in the header would hand children unconstructed
// parents.
FoldersPage::FoldersPage(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_views(new QStackedWidget(this)), m_listView(new QWidget(m_views)),
      m_listContent(new QStackedWidget(m_listView)), m_folderList(new EntryList(m_listContent)),
      m_browseView(new QWidget(m_views)), m_browseTitle(new QLabel(m_browseView)),
      m_crumbStrip(new QWidget(m_browseView)), m_loadingBar(new QProgressBar(m_browseView)),
      m_errorText(new QLabel(m_browseView)), m_browseContent(new QStackedWidget(m_browseView)),
      m_entryList(new EntryList(m_browseContent)), m_progress(new IndexProgressStrip(state, this)) {
    setObjectName(QStringLiteral("foldersPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(m_views, 1);
    // The indexing strip sits below both views, so it stays visible whether the list or a folder
    // is shown.
    outer->addWidget(m_progress);

    // The list of linked folders.
    auto* listColumn = new QVBoxLayout(m_listView);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* listBar = new QWidget(m_listView);
    listBar->setFixedHeight(56);
    auto* listRow = new QHBoxLayout(listBar);
    listRow->setContentsMargins(16, 0, 8, 0);
    auto* title = new QLabel(QStringLiteral("Folders"), listBar);
    setThemeRole(title, ThemeRole::title);
    listRow->addWidget(title, 1);
    m_addAction = barButton(IconKind::plus, QStringLiteral("Add folder"), listBar);
    m_addAction->setObjectName(QStringLiteral("addFolderAction"));
    listRow->addWidget(m_addAction);
    listColumn->addWidget(listBar);
    // Created without a parent; emptyFoldersBlock places it into its own layout.
    m_emptyAdd =
        new QPushButton(Icons::icon(IconKind::plus, AppTheme::background()), QStringLiteral("Add folder"));
    m_emptyAdd->setObjectName(QStringLiteral("emptyAddFolder"));
    setThemeRole(m_emptyAdd, ThemeRole::filled);
    m_listContent->insertWidget(emptyBlock, emptyFoldersBlock(m_emptyAdd, m_listContent));
    m_listContent->insertWidget(folderRows, m_folderList);
    listColumn->addWidget(m_listContent, 1);
    // The floating add button is a child of the list view but belongs to no layout. placeFab
    // positions it by hand, and the event filter installed below repositions it on every resize.
    m_fab = new QPushButton(m_listView);
    m_fab->setObjectName(QStringLiteral("addFolderFab"));
    m_fab->setIcon(Icons::icon(IconKind::plus, AppTheme::background()));
    m_fab->setIconSize(QSize(24, 24));
    m_fab->setFixedSize(56, 56);
    m_fab->setToolTip(QStringLiteral("Add folder"));
    m_fab->setAccessibleName(QStringLiteral("Add folder"));
    setThemeRole(m_fab, ThemeRole::filled);
    m_fab->setStyleSheet(QStringLiteral("padding: 0px;"));

    // Browsing one linked folder.
    auto* browseColumn = new QVBoxLayout(m_browseView);
    browseColumn->setContentsMargins(0, 0, 0, 0);
    browseColumn->setSpacing(0);
    auto* browseBar = new QWidget(m_browseView);
    browseBar->setFixedHeight(56);
    auto* browseRow = new QHBoxLayout(browseBar);
    browseRow->setContentsMargins(4, 0, 8, 0);
    m_back = barButton(IconKind::arrowBack, QStringLiteral("Back"), browseBar);
    m_back->setObjectName(QStringLiteral("backButton"));
    browseRow->addWidget(m_back);
    m_browseTitle->setObjectName(QStringLiteral("browseTitle"));
    setThemeRole(m_browseTitle, ThemeRole::title);
    browseRow->addWidget(m_browseTitle, 1);
    m_refresh = barButton(IconKind::refresh, QStringLiteral("Refresh"), browseBar);
    m_refresh->setObjectName(QStringLiteral("reloadListing"));
    browseRow->addWidget(m_refresh);
    browseColumn->addWidget(browseBar);
    auto* crumbScroll = new QScrollArea(m_browseView);
    m_crumbScroll = crumbScroll;
    crumbScroll->setObjectName(QStringLiteral("breadcrumbs"));
    crumbScroll->setFixedHeight(40);
    crumbScroll->setFrameShape(QFrame::NoFrame);
    crumbScroll->setWidgetResizable(true);
    crumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    crumbScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    crumbScroll->viewport()->setAutoFillBackground(false);
    m_crumbStrip->setAutoFillBackground(false);
    m_crumbRow = new QHBoxLayout(m_crumbStrip);
    m_crumbRow->setContentsMargins(8, 0, 8, 0);
    m_crumbRow->setSpacing(0);
    crumbScroll->setWidget(m_crumbStrip);
    browseColumn->addWidget(crumbScroll);
    // A 0 to 0 range makes the bar an indeterminate busy indicator. rebuildBrowse shows it only
    // while m_loading is set.
    m_loadingBar->setRange(0, 0);
    m_loadingBar->setTextVisible(false);
    m_loadingBar->setFixedHeight(2);
    browseColumn->addWidget(m_loadingBar);
    m_errorText->setObjectName(QStringLiteral("listingError"));
    m_errorText->setWordWrap(true);
    m_errorText->setContentsMargins(16, 8, 16, 8);
    setThemeRole(m_errorText, ThemeRole::attention);
    browseColumn->addWidget(m_errorText);
    auto* nothing = new QLabel(QStringLiteral("No media or folders here"), m_browseContent);
    nothing->setObjectName(QStringLiteral("listingEmpty"));
    nothing->setAlignment(Qt::AlignCenter);
    setThemeRole(nothing, ThemeRole::muted);
    m_browseContent->insertWidget(entryRows, m_entryList);
    m_browseContent->insertWidget(nothingHere, nothing);
    browseColumn->addWidget(m_browseContent, 1);

    m_views->addWidget(m_listView);
    m_views->addWidget(m_browseView);

    // All three add buttons start the same detached coroutine. The guarded pointer lets addFolder
    // notice if the page is destroyed mid-await.
    const auto add = [this] {
        startDetached(addFolder(QPointer<FoldersPage>(this)), QStringLiteral("FoldersPage"));
    };
    connect(m_addAction, &QToolButton::clicked, this, add);
    connect(m_emptyAdd, &QPushButton::clicked, this, add);
    connect(m_fab, &QPushButton::clicked, this, add);
    // Row numbers map straight onto AppState's linked folders, because rebuildFolderList builds
    // one row per folder in that order. An index outside the current folders is ignored.
    connect(m_folderList, &EntryList::rowActivated, this, [this](int row) {
        const std::vector<LinkedFolder>& folders = m_state.linkedFolders();
        if (row >= 0 && row < static_cast<int>(folders.size())) {
            openFolder(folders[static_cast<size_t>(row)]);
        }
    });
    connect(m_folderList, &EntryList::menuRequested, this, &FoldersPage::showFolderMenu);
    connect(m_entryList, &EntryList::rowActivated, this, &FoldersPage::openEntry);
    connect(m_back, &QToolButton::clicked, this, &FoldersPage::goBack);
    connect(m_refresh, &QToolButton::clicked, this,
            [this] { startDetached(load(QPointer<FoldersPage>(this)), QStringLiteral("FoldersPage")); });
    connect(&state, &AppState::changed, this, &FoldersPage::onStateChanged);
    m_listView->installEventFilter(this);

    // For the first fill there is no open root, so rebuildBrowse selects the list view.
    // onStateChanged then sets the add buttons' enabled state.
    rebuildFolderList();
    rebuildBrowse();
    onStateChanged();
}

// While AppState is busy, all three add buttons are disabled. The list is rebuilt only when the
// ordered ids differ from the ones last shown, for example after a folder is added or removed, not
// on every unrelated change.
void FoldersPage::onStateChanged() {
    const bool busy = m_state.busy();
    m_addAction->setEnabled(!busy);
    m_emptyAdd->setEnabled(!busy);
    m_fab->setEnabled(!busy);
    std::vector<QString> ids;
    for (const LinkedFolder& f : m_state.linkedFolders()) {
        ids.push_back(f.id);
    }
    if (ids != m_shownFolderIds) {
        rebuildFolderList();
    }
}

void FoldersPage::rebuildFolderList() {
    // m_shownFolderIds is refilled here so the next onStateChanged compares against exactly what
    // is on screen.
    m_shownFolderIds.clear();
    std::vector<EntryList::Row> rows;
    for (const LinkedFolder& f : m_state.linkedFolders()) {
        m_shownFolderIds.push_back(f.id);
        rows.push_back(
            {iconFor(f.sourceType), f.label, sourceName(f.sourceType), EntryList::Trailing::menu, true});
    }
    m_folderList->setRows(rows);
    const bool any = !rows.empty();
    m_listContent->setCurrentIndex(any ? folderRows : emptyBlock);
    // The floating button shows only when at least one folder is linked. With none, the empty
    // block's own add button takes its place.
    m_fab->setVisible(any);
    placeFab();
}

// Redraws the whole browser from the page's fields, so callers set the fields first and call this
// afterwards. It also chooses the view: the browser only while a root is open, otherwise the
// folder list.
void FoldersPage::rebuildBrowse() {
    m_views->setCurrentWidget(m_openRoot ? m_browseView : m_listView);
    m_browseTitle->setText(m_crumbs.empty() ? QStringLiteral("Folders") : m_crumbs.back().label);
    m_refresh->setEnabled(!m_loading);
    m_loadingBar->setVisible(m_loading);
    m_errorText->setVisible(m_error.has_value());
    m_errorText->setText(m_error.value_or(QString()));
    std::vector<EntryList::Row> rows;
    for (const FolderEntry& e : m_entries) {
        if (e.isFolder) {
            rows.push_back({IconKind::folder, e.name, QString(), EntryList::Trailing::none, true});
        } else {
            // mediaKind is optional. A missing kind is unequal to "video", so it gets the music
            // icon and the subtitle "media".
            const bool video = e.mediaKind == QStringLiteral("video");
            rows.push_back({video ? IconKind::film : IconKind::musicNote, e.name,
                            e.mediaKind.value_or(QStringLiteral("media")), EntryList::Trailing::none, false});
        }
    }
    m_entryList->setRows(rows);
    // The "nothing here" label appears only once a listing has finished empty. While loading with
    // no entries, the empty row list stays under the busy bar instead.
    m_browseContent->setCurrentIndex(m_entries.empty() && !m_loading ? nothingHere : entryRows);
    rebuildCrumbs();
}

void FoldersPage::rebuildCrumbs() {
    // Takes out every old crumb, chevron and the trailing stretch before the trail is rebuilt.
    while (QLayoutItem* item = m_crumbRow->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The widget is hidden at once but deleted later, because this can run while a crumb's
            // clicked signal is still being delivered, through openBreadcrumb and load.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // A single crumb is the root itself, already shown as the title, so the strip appears only
    // from two levels deep.
    m_crumbScroll->setVisible(m_crumbs.size() >= 2);
    if (m_crumbs.size() < 2) {
        return;
    }
    for (size_t i = 0; i < m_crumbs.size(); ++i) {
        const bool last = i + 1 == m_crumbs.size();
        if (i > 0) {
            auto* chevron = new QLabel(m_crumbStrip);
            chevron->setPixmap(Icons::icon(IconKind::chevronRight, AppTheme::muted(), 16).pixmap(16));
            m_crumbRow->addWidget(chevron);
            chevron->show();
        }
        auto* crumb = new QPushButton(m_crumbs[i].label, m_crumbStrip);
        crumb->setObjectName(QStringLiteral("breadcrumb"));
        setThemeRole(crumb, ThemeRole::text);
        crumb->setFont(AppTheme::font(14, last ? QFont::Bold : QFont::Medium));
        // The last crumb is the current level. It is bold and disabled, so only its ancestors can
        // be clicked.
        crumb->setEnabled(!last);
        const int index = static_cast<int>(i);
        // The lambda captures the position rather than the crumb, so a click cuts the trail back
        // to that index.
        connect(crumb, &QPushButton::clicked, this, [this, index] { openBreadcrumb(index); });
        m_crumbRow->addWidget(crumb);
        crumb->show();
    }
    m_crumbRow->addStretch();
}

// Resets the browser to the root: one crumb holding the folder's own path or id, and an emptied
// listing. m_loading is set before the redraw, so the busy bar shows at once rather than the empty
// label.
void FoldersPage::openFolder(const LinkedFolder& folder) {
    m_openRoot = folder;
    m_crumbs = {{folder.label, folder.pathOrId}};
    m_entries.clear();
    m_error.reset();
    m_loading = true;
    rebuildBrowse();
    m_entryList->setFocus();
    startDetached(load(QPointer<FoldersPage>(this)), QStringLiteral("FoldersPage"));
}

void FoldersPage::closeFolder() {
    // Clearing the root makes rebuildBrowse switch back to the folder list.
    m_openRoot.reset();
    m_crumbs.clear();
    m_entries.clear();
    m_error.reset();
    m_loading = false;
    ++m_loadSerial; // an answer still on its way is not wanted any more
    rebuildBrowse();
    m_folderList->setFocus();
}

// With the trail A > B > C (size 3) it opens index 1, leaving A > B. With only the root left, it
// closes the folder.
void FoldersPage::goBack() {
    if (m_crumbs.size() >= 2) {
        openBreadcrumb(static_cast<int>(m_crumbs.size()) - 2);
        return;
    }
    closeFolder();
}

void FoldersPage::openBreadcrumb(int index) {
    if (index < 0 || index >= static_cast<int>(m_crumbs.size())) {
        return;
    }
    // Cutting the trail to index + 1 crumbs makes that crumb the last one, which load then lists.
    // The entries on show stay until the answer arrives.
    m_crumbs.resize(static_cast<size_t>(index) + 1);
    startDetached(load(QPointer<FoldersPage>(this)), QStringLiteral("FoldersPage"));
}

// Row numbers match m_entries, because rebuildBrowse makes one row per entry in order.
void FoldersPage::openEntry(int row) {
    if (row < 0 || row >= static_cast<int>(m_entries.size())) {
        return;
    }
    // Taken as a copy, so it does not refer into m_entries, which a later listing replaces.
    const FolderEntry entry = m_entries[static_cast<size_t>(row)];
    if (entry.isFolder) {
        // The entries on show stay until the new listing arrives.
        m_crumbs.push_back({entry.name, entry.id});
        startDetached(load(QPointer<FoldersPage>(this)), QStringLiteral("FoldersPage"));
        return;
    }
    startDetached(playEntry(QPointer<FoldersPage>(this), entry), QStringLiteral("FoldersPage"));
}

void FoldersPage::showFolderMenu(int row) {
    const std::vector<LinkedFolder>& folders = m_state.linkedFolders();
    if (row < 0 || row >= static_cast<int>(folders.size())) {
        return;
    }
    // The folder is copied so the Refresh action still holds it, even if the linked folders change
    // before the action is triggered.
    const LinkedFolder folder = folders[static_cast<size_t>(row)];
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("linkedFolderMenu"));
    // Each request builds a new menu, and this attribute frees it once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* refresh = menu->addAction(QStringLiteral("Refresh"));
    QAction* remove = menu->addAction(QStringLiteral("Remove link"));
    connect(refresh, &QAction::triggered, this, [this, folder] {
        startDetached(refreshFolder(QPointer<FoldersPage>(this), folder), QStringLiteral("FoldersPage"));
    });
    // Removal captures only the folder's id, which is handed to AppState.
    connect(remove, &QAction::triggered, this, [this, id = folder.id] { m_state.removeLinkedFolder(id); });
    menu->popup(m_folderList->menuAnchor(row));
}

QCoro::Task<> FoldersPage::load(QPointer<FoldersPage> self) {
    // Without an open root or any crumb there is nothing to list, and the serial is left
    // unchanged.
    if (!self || !self->m_openRoot || self->m_crumbs.empty()) {
        co_return;
    }
    AppState& state = self->m_state;
    // Bumping the serial before awaiting marks this load as the newest. For example, with loads 3
    // and 4 in flight, the answer to 3 finds serial 4 and is dropped.
    const int serial = ++self->m_loadSerial;
    self->m_loading = true;
    self->m_error.reset();
    self->rebuildBrowse();
    // The path and root are copied before the await, because m_crumbs and m_openRoot may change,
    // or the page may be gone, by the time it resumes.
    const QString at = self->m_crumbs.back().pathOrId;
    const LinkedFolder root = *self->m_openRoot;
    std::vector<FolderEntry> entries;
    std::optional<QString> failure;
    try {
        QCoro::Task<std::vector<FolderEntry>> listing = state.listFolderChildren(at, root);
        entries = co_await std::move(listing);
    } catch (...) {
        // Any exception becomes a message. It waits for the serial check, so a stale failure is
        // dropped just like a stale listing.
        failure = errorText(std::current_exception());
    }
    // A page under a pushed screen still takes its listing, so it is right when shown again.
    if (!self || serial != self->m_loadSerial) {
        co_return; // gone, or a newer listing was asked for
    }
    self->m_loading = false;
    if (failure) {
        self->m_error = failure; // the previous entries remain
    } else {
        self->m_entries = std::move(entries);
    }
    self->rebuildBrowse();
}

// The back keys act only while a folder is open. Otherwise, and for every other key, the base
// handler gets the event.
void FoldersPage::keyPressEvent(QKeyEvent* event) {
    const bool back = event->key() == Qt::Key_Escape || event->key() == Qt::Key_Backspace ||
                      (event->key() == Qt::Key_Left && event->modifiers() & Qt::AltModifier);
    if (m_openRoot && back) {
        goBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Watches only m_listView's resizes, to keep the floating button in its corner. The event is never
// consumed.
bool FoldersPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_listView && event->type() == QEvent::Resize) {
        placeFab();
    }
    return QWidget::eventFilter(watched, event);
}

// Pins the button 20 pixels from the bottom-right corner. A 400 by 600 view with a 56 by 56 button
// puts it at (324, 524). raise keeps it above the stacked content it overlaps.
void FoldersPage::placeFab() {
    const QSize area = m_listView->size();
    m_fab->move(area.width() - m_fab->width() - 20, area.height() - m_fab->height() - 20);
    m_fab->raise();
}

void FoldersPage::snack(const QString& text) {
    SnackBar::show(this, text);
}
