// The folders page's operations: adding a folder (from this device or through the
// cloud folder picker), refreshing one, and playing a file of a listing. Each awaits
// one state operation and reports the outcome only while the page is still shown.
#include "FoldersPage.h"

#include "models/SourceTypes.h"
#include "state/AppState.h"
#include "ui/clouds/CloudsPage.h"
#include "ui/folders/CloudFolderPickerPage.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/StatusText.h"
#include "ui/theme/AppTheme.h"
#include "ui/widgets/Sheet.h"
#include "ui/widgets/SnackBar.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

// True only while the page still exists and is on screen. Each step after an await checks it,
// because the page can be destroyed or hidden while the await is pending.
bool shown(const QPointer<FoldersPage>& page) {
    return page && page->isVisible();
}

// The add-folder sheet: this device, each cloud (usable once connected), and the sources screen.
Sheet* addFolderSheet(QWidget* window, const AppState& state) {
    // Each row ends the sheet with its value: "local", one of the three cloud source types, or
    // "sources". addFolder branches on exactly these strings.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("addFolderSheet"));
    QVBoxLayout* column = sheetColumn(content);
    auto* sheet = new Sheet(window, content, Sheet::Options{});
    auto* heading = new QLabel(QStringLiteral("Add folder"), content);
    setThemeRole(heading, ThemeRole::heading);
    heading->setContentsMargins(24, 8, 24, 2);
    column->addWidget(heading);
    auto* subtitle = new QLabel(QStringLiteral("Link a local or cloud folder to browse & index"), content);
    setThemeRole(subtitle, ThemeRole::muted);
    subtitle->setContentsMargins(24, 0, 24, 10);
    column->addWidget(subtitle);
    const auto cloudSubtitle = [](bool connected) {
        return connected ? QStringLiteral("Connected") : QStringLiteral("Connect under Settings → Sources");
    };
    // Connection state is read once, when the sheet is built, so a cloud that connects while the
    // sheet is open keeps its disabled row.
    const bool drive = state.cloudConnected(SourceType::gdrive);
    const bool dropbox = state.cloudConnected(SourceType::dropbox);
    const bool oneDrive = state.cloudConnected(SourceType::onedrive);
    const std::vector<MenuSheetRow> rows = {
        {IconKind::phone, QStringLiteral("This device"), QStringLiteral("local"), {}, true},
        {IconKind::cloud, QStringLiteral("Google Drive"), SourceType::gdrive, cloudSubtitle(drive), drive},
        {IconKind::archiveBox, QStringLiteral("Dropbox"), SourceType::dropbox, cloudSubtitle(dropbox),
         dropbox},
        {IconKind::cloudOutline, QStringLiteral("OneDrive"), SourceType::onedrive, cloudSubtitle(oneDrive),
         oneDrive},
        {IconKind::settings, QStringLiteral("Open Sources settings"), QStringLiteral("sources"), {}, true},
    };
    for (const MenuSheetRow& row : rows) {
        auto* button = new SheetRow(row.icon, row.label, row.subtitle, content);
        // Disconnected clouds still appear, but disabled, with the hint to connect them as their
        // subtitle.
        button->setEnabled(row.enabled);
        // The value is copied out of the row so the click handler owns it, since rows is a local
        // vector that is gone once this function returns.
        const QString value = row.value;
        // The connection uses sheet as its context object, so Qt drops it if the sheet is
        // destroyed first.
        QObject::connect(button, &QAbstractButton::clicked, sheet, [sheet, value] { sheet->finish(value); });
        column->addWidget(button);
    }
    column->addStretch();
    return sheet;
}

} // namespace

QCoro::Task<> FoldersPage::addFolder(QPointer<FoldersPage> self) {
    if (!shown(self)) {
        co_return;
    }
    AppState& state = self->m_state;
    QPointer<Sheet> sheet = addFolderSheet(self->window(), state);
    sheet->closeWith(self);
    const std::optional<QVariant> choice = co_await runSheet(sheet);
    // An empty choice, or a page hidden or destroyed while the sheet was open, ends the operation
    // with no message.
    if (!choice || !shown(self)) {
        co_return;
    }
    const QString value = choice->toString();
    // The sources row only pushes the clouds screen: no state operation runs, no snack bar
    // appears, and without a Navigator nothing happens at all.
    if (value == QLatin1String("sources")) {
        if (Navigator* nav = Navigator::of(self)) {
            nav->push(new CloudsPage(state));
        }
        co_return;
    }
    // One handler serves both the local and the cloud path, so an exception from linking or from
    // the picker shows "Could not link folder" if the page is still shown.
    try {
        if (value == QLatin1String("local")) {
            const std::optional<LinkedFolder> linked = co_await state.linkLocalFolder();
            // No folder returned means nothing was linked, so no message appears.
            if (linked && shown(self)) {
                self->snack(statusOr(state, QStringLiteral("Folder linked")));
            }
            co_return;
        }
        // For a cloud, value holds its source type, which goes to the picker and then to
        // linkCloudFolder along with the picked id and name.
        QCoro::Task<std::optional<PickedFolder>> picking =
            CloudFolderPickerPage::pick(QPointer<Navigator>(Navigator::of(self)), state, value);
        const std::optional<PickedFolder> picked = co_await std::move(picking);
        // If nothing was picked, or the page went away meanwhile, linking is skipped altogether.
        if (!picked || !shown(self)) {
            co_return;
        }
        co_await state.linkCloudFolder(value, picked->id, picked->name);
        if (shown(self)) {
            self->snack(statusOr(state, QStringLiteral("Folder linked")));
        }
    } catch (...) {
        if (shown(self)) {
            self->snack(statusOr(state, QStringLiteral("Could not link folder")));
        }
    }
}

// Unlike addFolder, this starts even while the page is hidden, and only the messages wait on it
// being shown. The folder arrives by value, so it stays valid after the menu that asked for it is
// gone.
QCoro::Task<> FoldersPage::refreshFolder(QPointer<FoldersPage> self, LinkedFolder folder) {
    if (!self) {
        co_return;
    }
    AppState& state = self->m_state;
    try {
        co_await state.refreshLinkedFolder(folder);
        if (shown(self)) {
            self->snack(statusOr(state, QStringLiteral("Refreshed")));
        }
    } catch (...) {
        if (shown(self)) {
            self->snack(statusOr(state, QStringLiteral("Refresh failed")));
        }
    }
}

// The current listing is handed over together with the entry. A successful play shows no message;
// only a failure does.
QCoro::Task<> FoldersPage::playEntry(QPointer<FoldersPage> self, FolderEntry entry) {
    if (!self) {
        co_return;
    }
    AppState& state = self->m_state;
    try {
        co_await state.playFolderEntry(entry, self->m_entries);
    } catch (...) {
        if (shown(self)) {
            self->snack(statusOr(state, QStringLiteral("Could not play")));
        }
    }
}
