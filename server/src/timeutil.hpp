#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rizazo {

// Server times travel as milliseconds since the Unix epoch inside the server and as
// ISO-8601 UTC text ("2026-01-02T03:04:05.678Z") on the wire.
using epoch_ms = std::int64_t;

epoch_ms now_ms();
std::string format_iso(epoch_ms ms);
// Accepts "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.fraction]]" with "Z", "+HH:MM", "-HHMM" or
// no zone (read as UTC); a space may stand for "T". Anything else gives nothing.
std::optional<epoch_ms> parse_iso(std::string_view text);

} // namespace rizazo
