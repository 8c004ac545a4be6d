#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// A point in time with the precision the server and the cache files carry.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

Timestamp nowUtc();

// Parses ISO-8601 date-times as the server and older cache files write them:
// "2024-05-01", "2024-05-01T10:20", "2024-05-01 10:20:30.123456Z", "+02:00" offsets,
// and the basic forms without separators. A value without a zone is local time.
// Returns nothing for anything else.
std::optional<Timestamp> parseIso8601(std::string_view text);
std::optional<Timestamp> parseIso8601(const QString& text);

// UTC form ending in "Z", milliseconds always written, microseconds when present.
std::string formatIso8601Utc(Timestamp time);
QString formatIso8601UtcQ(Timestamp time);
