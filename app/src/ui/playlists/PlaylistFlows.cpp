/*
 * Playlist flows shared by the playlist pages. play starts a playlist and then either opens the
 * full player or shows why it did not play; tellFailure shows the state's message in a snack bar;
 * askName runs a one-field name dialog as a coroutine. The coroutines take the widgets and the
 * state as QPointer and check them after awaiting.
 */
#include "PlaylistFlows.h"

#include "state/AppState.h"
#include "state/PlaybackService.h"
#include "ui/player/NowPlayingScreen.h"
#include "ui/player/VideoPort.h"
#include "ui/shell/StatusText.h"
#include "ui/theme/AppTheme.h"
#include "ui/widgets/Dialogs.h"
#include "ui/widgets/SnackBar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <memory>

namespace PlaylistFlows {

// Membership is by track id; the open video is checked before the audio handler's current track.
bool playsFrom(const AppState& state, const Playlist& playlist) {
    QSet<QString> ids;
    for (const PlaylistItem& item : playlist.items) {
        ids.insert(item.trackId);
    }
    if (const VideoPort* port = VideoPort::of(state)) {
        if (const std::optional<Track> video = port->track(); video && ids.contains(video->id())) {
            return true;
        }
    }
    if (const std::optional<Track> current = state.playback().currentTrack();
        current && ids.contains(current->id())) {
        return true;
    }
    return false;
}

QCoro::Task<> play(QPointer<QWidget> origin, QPointer<AppState> state, Playlist playlist) {
    if (!state) {
        co_return;
    }
    // The failure is recorded, not rethrown, so the message path below still runs.
    bool failed = false;
    try {
        // Named before it is awaited: GCC 12 mishandles temporaries in co_await.
        QCoro::Task<> playing = state->playPlaylist(playlist);
        co_await std::move(playing);
    } catch (...) {
        failed = true;
    }
    // With the origin gone or hidden, nothing is opened and nothing is said.
    if (!origin || !origin->isVisible() || !state) {
        co_return;
    }
    // Checking that this playlist is what plays keeps a track that was already playing
    // from being shown as if the playlist had started.
    if (!failed && playsFrom(*state, playlist)) {
        openNowPlaying(origin, *state);
        co_return;
    }
    // Reached both after an exception and after a play that finished with nothing of this playlist
    // playing.
    tellFailure(origin, *state, QStringLiteral("Could not play this playlist"));
}

void tellFailure(QWidget* screen, const AppState& state, const QString& fallback) {
    if (screen && screen->isVisible()) {
        SnackBar::show(screen, statusOr(state, fallback));
    }
}

QCoro::Task<std::optional<QString>> askName(QWidget* parent, NameDialog form) {
    QPointer<AppDialog> dialog = new AppDialog(parent, form.title);
    dialog->setObjectName(form.objectName);
    if (form.label) {
        auto* label = new QLabel(*form.label, dialog);
        setThemeRole(label, ThemeRole::muted);
        dialog->body()->addWidget(label);
    }
    auto* field = new QLineEdit(form.text, dialog);
    field->setObjectName(QStringLiteral("nameField"));
    // Screen readers hear the label when there is one, otherwise the title.
    field->setAccessibleName(form.label.value_or(form.title));
    dialog->body()->addWidget(field);
    dialog->addButton(QStringLiteral("Cancel"), DialogResult::cancel);
    // The accept button is the default, so Enter in the field accepts.
    dialog->addButton(form.acceptText, DialogResult::accept)->setDefault(true);
    field->setFocus();
    // The prefilled text is selected, so typing replaces it.
    field->selectAll();
    // The dialog is gone by the time the result arrives: keep the text as it is typed.
    auto typed = std::make_shared<QString>(field->text());
    // The connection ends with the dialog, while the shared string lives on in this coroutine.
    QObject::connect(field, &QLineEdit::textChanged, dialog, [typed](const QString& text) { *typed = text; });
    QCoro::Task<std::optional<int>> asking = runDialog(dialog);
    const std::optional<int> result = co_await std::move(asking);
    // Cancel, Escape or no result at all gives nullopt.
    if (result != DialogResult::accept) {
        co_return std::nullopt;
    }
    co_return *typed;
}

} // namespace PlaylistFlows
