#pragma once

#include "models/Track.h"

#include <QString>

#include <optional>

namespace Lyrics {

// A track's lyrics: its embedded lyrics when they are not blank (as they stand), else for
// a file on this device the text of the .lrc and then the .txt file beside it (as it
// stands, time tags included). None for web addresses, unreadable files and the rest.
std::optional<QString> resolve(const Track& track);

} // namespace Lyrics
