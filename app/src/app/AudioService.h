#pragma once

#include <QString>

class QObject;
class VidovaDodozaRazaruv;
class MediaSession;

// The background audio service: the one audio handler of the process, on the libmpv
// player, shown in the system's media session where the platform has one. The player
// itself is made when first needed or warmed up: loading libmpv takes longer than
// showing the window.
namespace AudioService {

// Creates the handler (owned by `owner`) and its media session; call once at
// start-up. A media session the system refuses is written to the debug log and
// playback works without it.
VidovaDodozaRazaruv* start(QObject* owner,
                           const QString& sessionName = QStringLiteral("rizazo_dedod_oruzor"));

// Starts loading libmpv and making the player on a worker, ahead of the first play;
// returns at once. Nothing happens before start() or after the first call.
void warmUp();

// The handler made by start(), for the player screens; null before start().
VidovaDodozaRazaruv* handler();

// The media session made by start(); null when the system has none.
MediaSession* session();

} // namespace AudioService
