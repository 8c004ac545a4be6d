// The library page's bulk actions and add-menu actions. Each awaits one state
// operation and reports the outcome only while the page is still shown.
#include "LibraryPage.h"

#include "core/Errors.h"
#include "ui/library/TrackTile.h"
#include "ui/widgets/Dialogs.h"
#include "ui/widgets/Sheet.h"
#include "ui/widgets/SnackBar.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// True only while the page object still exists and is visible; the actions check it before opening
// sheets or dialogs and before each snack, so no message appears over another page.
bool shown(const QPointer<LibraryPage>& page) {
    return page && page->isVisible();
}

} // namespace

// Each action is a static coroutine that holds the page through a QPointer, which turns null if
// the page is destroyed during an await; every access after an await checks it first.
QCoro::Task<> LibraryPage::favoriteSelected(QPointer<LibraryPage> self) {
    if (!shown(self) || self->m_selectedOrder.isEmpty()) {
        co_return;
    }
    AppState& state = self->m_state;
    // The ids are copied before the await, so selection changes made while it runs cannot alter
    // what is sent.
    const QSet<QString> ids = self->m_selected;
    // This action lets its error travel on, as the page has no fallback text for it.
    co_await state.setFavoriteBulk(ids);
    // The selection is left whenever the page still exists, even if it is hidden; only the snack
    // needs it shown.
    if (!self) {
        co_return;
    }
    self->leaveSelection();
    if (shown(self)) {
        self->snack(statusOr(state, QStringLiteral("Updated")));
    }
}

QCoro::Task<> LibraryPage::addSelectedToPlaylist(QPointer<LibraryPage> self) {
    if (!shown(self) || self->m_selectedOrder.isEmpty()) {
        co_return;
    }
    AppState& state = self->m_state;
    // Playlists need a session: without one no sheet opens and the selection stays as it is.
    if (!state.session()) {
        self->snack(QStringLiteral("Sign in to sync playlists"), 4000);
        co_return;
    }
    // Each playlist gets one sheet row whose value is the playlist id, so the chosen value is that
    // id.
    std::vector<MenuSheetRow> rows;
    for (const Playlist& playlist : state.playlists()) {
        rows.push_back({IconKind::queueMusic, playlist.name, playlist.id, {}, true});
    }
    QPointer<Sheet> sheet = makeMenuSheet(self->window(), QStringLiteral("Add to playlist"), rows);
    const std::optional<QVariant> choice = co_await runSheet(sheet);
    // An empty choice means the sheet was dismissed, and the selection then stays as it was.
    if (!choice || !shown(self)) {
        co_return;
    }
    // The ordered list is sent, so the state receives the tracks in the order they were picked.
    const QStringList ids = self->m_selectedOrder;
    try {
        co_await state.addTracksToPlaylist(choice->toString(), ids);
        if (!self) {
            co_return;
        }
        self->leaveSelection();
        if (shown(self)) {
            self->snack(statusOr(state, QStringLiteral("Added to playlist")));
        }
    } catch (...) {
        if (shown(self)) {
            self->snack(statusOr(state, QStringLiteral("Could not add")));
        }
    }
}

QCoro::Task<> LibraryPage::downloadSelected(QPointer<LibraryPage> self) {
    if (!shown(self) || self->m_selectedOrder.isEmpty()) {
        co_return;
    }
    AppState& state = self->m_state;
    const QSet<QString> ids = self->m_selected;
    // Unlike the other actions, selection ends before the download is awaited, so it ends even
    // when the download fails.
    self->leaveSelection();
    try {
        co_await state.downloadOfflineBulk(ids);
        if (shown(self)) {
            self->snack(statusOr(state, QStringLiteral("Download started")));
        }
    } catch (...) {
        if (shown(self)) {
            self->snack(statusOr(state, QStringLiteral("Download failed")));
        }
    }
}

QCoro::Task<> LibraryPage::removeSelected(QPointer<LibraryPage> self) {
    if (!shown(self) || self->m_selectedOrder.isEmpty()) {
        co_return;
    }
    AppState& state = self->m_state;
    const QStringList ids = self->m_selectedOrder;
    // Counts the selected tracks that have an offline copy; with 3 selected and 2 downloaded, the
    // dialog asks "Remove 3 item(s)?" and offers to delete 2 offline downloads.
    qsizetype withOffline = 0;
    for (const Track& t : *state.tracks()) {
        if (self->m_selected.contains(t.id()) && t.hasOfflineCopy()) {
            ++withOffline;
        }
    }
    QPointer<AppDialog> dialog =
        new AppDialog(self->window(),
                      QStringLiteral("Remove ") + QString::number(ids.size()) + QStringLiteral(" item(s)?"));
    auto* text = new QLabel(QStringLiteral("Items are removed from your library on all devices."), dialog);
    text->setWordWrap(true);
    dialog->body()->addWidget(text);
    QPointer<QCheckBox> offline;
    if (withOffline > 0) {
        dialog->body()->addSpacing(12);
        offline = new QCheckBox(QStringLiteral("Also delete ") + QString::number(withOffline) +
                                    QStringLiteral(" offline download(s) from this device"),
                                dialog);
        offline->setChecked(true);
        dialog->body()->addWidget(offline);
    }
    dialog->addButton(QStringLiteral("Cancel"), DialogResult::cancel);
    dialog->addButton(QStringLiteral("Remove"), DialogResult::accept);
    // Read before the dialog goes away; without a check box the offline copies go too.
    bool deleteOffline = true;
    // The lambda writes to a local in the coroutine frame, which stays alive while the coroutine
    // waits on the dialog below.
    if (offline) {
        QObject::connect(offline, &QCheckBox::toggled, dialog,
                         [&deleteOffline](bool on) { deleteOffline = on; });
    }
    // Any result other than accept, closing the dialog included, cancels without touching the
    // library.
    const std::optional<int> result = co_await runDialog(dialog);
    if (result != DialogResult::accept || !shown(self)) {
        co_return;
    }
    try {
        co_await state.deleteTracks(ids, deleteOffline);
        if (!self) {
            co_return;
        }
        self->leaveSelection();
        if (shown(self)) {
            self->snack(statusOr(state, QStringLiteral("Removed")));
        }
    } catch (...) {
        if (shown(self)) {
            self->snack(statusOr(state, QStringLiteral("Remove failed")));
        }
    }
}

// Runs the add-menu entry named by value, and an unknown value does nothing; only the rivovad
// upload reports success, while the imports and the folder link report only failures.
QCoro::Task<> LibraryPage::runAddAction(QPointer<LibraryPage> self, QString value) {
    if (!self) {
        co_return;
    }
    AppState& state = self->m_state;
    try {
        if (value == QLatin1String("audio")) {
            co_await state.importLocalMedia(false);
        } else if (value == QLatin1String("video")) {
            co_await state.importLocalMedia(true);
        } else if (value == QLatin1String("folder")) {
            co_await state.linkLocalFolder();
        } else if (value == QLatin1String("rivovad")) {
            co_await state.uploadLocalToRivovad();
            if (shown(self)) {
                self->snack(statusOr(state, QStringLiteral("Uploaded")));
            }
        }
    } catch (...) {
        if (shown(self)) {
            // On failure the state's status message is preferred, otherwise the exception's own
            // text is used, and it stays for 6 seconds instead of the usual 4.
            self->snack(state.statusMessage().value_or(errorText(std::current_exception())), 6000);
        }
    }
}

QCoro::Task<> LibraryPage::showFormats(QPointer<LibraryPage> self) {
    if (!shown(self)) {
        co_return;
    }
    QPointer<AppDialog> dialog = new AppDialog(self->window(), QStringLiteral("Supported formats"));
    auto* text = new QLabel(QStringLiteral("Audio: .mp3 .m4a .aac .flac .wav .ogg .opus .wma .aiff .ape\n\n"
                                           "Video: .mp4 .mov .m4v .webm .mkv .avi .wmv .ts\n\n"
                                           "Best playback support today: MP3 / WAV / M4A / FLAC and MP4."),
                            dialog);
    text->setObjectName(QStringLiteral("formatsText"));
    text->setWordWrap(true);
    dialog->body()->addWidget(text);
    co_await runDialog(dialog);
}
