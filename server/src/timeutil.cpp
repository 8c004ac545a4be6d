/*
 * Converts between milliseconds since the Unix epoch and ISO-8601 text, and reads the wall clock.
 * format_iso always writes UTC to the millisecond with a trailing Z. parse_iso checks each field
 * at a fixed position with the shared digits reader. It shifts a zone offset into UTC and gives
 * nullopt on any text it does not accept.
 */
#include "timeutil.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace rizazo {

epoch_ms now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_iso(epoch_ms ms) {
    using namespace std::chrono;
    sys_time<milliseconds> tp{milliseconds{ms}};
    // floor, unlike truncation, keeps times before 1970 right. For example, -1 ms gives day
    // 1969-12-31 with time 23:59:59.999.
    auto day = floor<days>(tp);
    year_month_day ymd{day};
    hh_mm_ss<milliseconds> hms{tp - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
    return buf;
}

namespace {

// Reads exactly n ASCII digits starting at pos. It fails if they run past the end or any is not a
// digit, and out is written only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size())
        return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

} // namespace

std::optional<epoch_ms> parse_iso(std::string_view s) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    // The size check comes before s[4] and s[7] are read. The four-digit read alone covers only
    // the first four characters.
    if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d))
        return std::nullopt;
    std::size_t pos = 10;
    long long frac_ms = 0;
    if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't' || s[pos] == ' ')) {
        // The pos + 3 test guards the read of s[pos + 3] when the text ends right after the hour.
        if (!digits(s, pos + 1, 2, h) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, mi))
            return std::nullopt;
        pos += 6;
        if (pos < s.size() && s[pos] == ':') {
            if (!digits(s, pos + 1, 2, sec))
                return std::nullopt;
            pos += 3;
            if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                ++pos;
                std::size_t start = pos;
                // The first fraction digit is worth 100 ms. From the fourth digit on, scale is 0,
                // so extra digits are consumed but add nothing: ".5" gives 500, and ".1234" gives
                // 123.
                long long scale = 100;
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    frac_ms += (s[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                }
                if (pos == start)
                    return std::nullopt;
            }
        }
    }
    long long offset_min = 0;
    if (pos < s.size()) {
        if (s[pos] == 'Z' || s[pos] == 'z') {
            ++pos;
        } else if (s[pos] == '+' || s[pos] == '-') {
            int sign = s[pos] == '-' ? -1 : 1;
            int oh = 0, om = 0;
            if (!digits(s, pos + 1, 2, oh))
                return std::nullopt;
            pos += 3;
            // The offset minutes may follow with a colon, without one, or not at all, so "+05"
            // reads as five hours.
            if (pos < s.size() && s[pos] == ':')
                ++pos;
            if (pos < s.size()) {
                if (!digits(s, pos, 2, om))
                    return std::nullopt;
                pos += 2;
            }
            if (oh > 23 || om > 59)
                return std::nullopt;
            // For example, "-05:30" gives -330. Subtracting it below turns 10:00-05:30 into
            // 15:30Z.
            offset_min = sign * (oh * 60 + om);
        } else {
            return std::nullopt;
        }
    }
    if (pos != s.size())
        return std::nullopt;
    // Seconds up to 60 are allowed, and the sum below carries a 60 into the next minute. Invalid
    // days such as February 30 are caught by ymd.ok().
    if (mo < 1 || mo > 12 || h > 23 || mi > 59 || sec > 60)
        return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok())
        return std::nullopt;
    auto tp =
        sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + milliseconds{frac_ms} - minutes{offset_min};
    return duration_cast<milliseconds>(tp.time_since_epoch()).count();
}

} // namespace rizazo
