#pragma once

#include "models/Playlist.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class AppState;

namespace PlaylistFlows {

// Plays the playlist; then, while `origin` is still shown and a track of this playlist
// is what plays now, opens the full player. When it does not play (nothing playable
// here, or a failure), the state's message shows in the snack bar of `origin`.
QCoro::Task<> play(QPointer<QWidget> origin, QPointer<AppState> state, Playlist playlist);

// Says on `screen` (while it is shown) why an operation failed: the state's status
// message, or `fallback` when it left none.
void tellFailure(QWidget* screen, const AppState& state, const QString& fallback);

// Whether the audio handler's current track or the open video belongs to the playlist.
bool playsFrom(const AppState& state, const Playlist& playlist);

// A dialog titled `title` with one text field (above it the label `label`, when given)
// holding `text`, and the buttons "Cancel" and `acceptText`. Completes with the
// field's text on `acceptText`, nothing on Cancel, Escape or when the dialog went away.
struct NameDialog {
    QString title;
    QString objectName;
    std::optional<QString> label;
    QString text;
    QString acceptText;
};
QCoro::Task<std::optional<QString>> askName(QWidget* parent, NameDialog form);

} // namespace PlaylistFlows
