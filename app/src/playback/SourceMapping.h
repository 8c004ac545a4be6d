#pragma once

#include "models/Track.h"
#include "playback/PlayerEngine.h"

#include <QMap>
#include <QUrl>

#include <optional>

using HeaderMap = QMap<QString, QString>;

// The content URL of a Drive file under the Drive v3 REST API at `driveOrigin`.
QString driveContentUrl(const QUrl& driveOrigin, const QString& fileId);

// How a track is opened by the player: its effective path as a file or URL, a Drive
// file id as the Drive content URL. Throws "No playable path for <title>".
AudioSource toSource(const Track& track, const std::optional<HeaderMap>& headers, const QUrl& driveOrigin);
