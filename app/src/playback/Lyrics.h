#pragma once

#include "models/Track.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace Lyrics {

// The largest lyrics file read (far above any song's words); a larger file is skipped.
inline constexpr qsizetype maxFileBytes = 256 * 1024;

// A track's lyrics: its embedded lyrics when they are not blank (as they stand), else for
// a file on this device the text of the .lrc and then the .txt file beside it (as it
// stands, time tags included; none over maxFileBytes). None for web addresses,
// unreadable files and the rest. Reads files: not for the UI thread.
std::optional<QString> resolve(const Track& track);

// The same on a worker thread: a slow or dead disk never holds up the window.
QCoro::Task<std::optional<QString>> resolveInBackground(Track track);

} // namespace Lyrics
