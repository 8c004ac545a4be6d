/*
 * Parses the ISO-8601 date-time forms read from the server and cache files into microsecond UTC
 * timestamps, and writes them back in a single UTC form. parseImpl walks the text once with a
 * Cursor and checks each field's range as it goes; the text must be used up, so any trailing
 * character fails the parse. Zone offsets are subtracted directly, and zone-less times are shifted
 * by the local offset Qt reports.
 */
#include "Timestamp.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstdio>

namespace {

using namespace std::chrono;

// Years beyond this cannot be represented in microseconds since the epoch.
constexpr int kMaxAbsYear = 275000;

struct Cursor {
    std::string_view s;
    size_t i = 0;

    bool atEnd() const { return i >= s.size(); }
    // '\0' at the end never equals an accepted character, so accept cannot step past the end.
    char peek() const { return atEnd() ? '\0' : s[i]; }
    bool accept(char c) {
        if (peek() == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool isDigit() const { return !atEnd() && s[i] >= '0' && s[i] <= '9'; }
    // Reads exactly n digits.
    bool digits(int n, int& out) {
        int v = 0;
        for (int k = 0; k < n; ++k) {
            if (!isDigit()) {
                return false;
            }
            v = v * 10 + (s[i++] - '0');
        }
        out = v;
        return true;
    }
};

std::optional<Timestamp> parseImpl(std::string_view text) {
    Cursor c{text};
    int sign = 1;
    if (c.accept('+')) {
        sign = 1;
    } else if (c.accept('-')) {
        sign = -1;
    }
    // Year: four to six digits.
    size_t yearStart = c.i;
    long long year = 0;
    while (c.isDigit() && c.i - yearStart < 6) {
        year = year * 10 + (c.s[c.i++] - '0');
    }
    size_t yearDigits = c.i - yearStart;
    if (yearDigits < 4) {
        return std::nullopt;
    }
    // "20240501" (basic form) puts month digits right after four year digits.
    if (yearDigits > 4 && sign == 1 && text[0] != '+') {
        // Only signed years may have more than four digits; give the rest back.
        c.i = yearStart + 4;
        year = 0;
        for (size_t k = yearStart; k < yearStart + 4; ++k) {
            year = year * 10 + (text[k] - '0');
        }
    }
    year *= sign;
    // Six digits allow up to 999999, far past the limit, so this check is needed.
    if (year > kMaxAbsYear || year < -kMaxAbsYear) {
        return std::nullopt;
    }
    int month = 0;
    int day = 0;
    bool extended = c.accept('-');
    if (!c.digits(2, month)) {
        return std::nullopt;
    }
    if (extended && !c.accept('-')) {
        return std::nullopt;
    }
    if (!c.digits(2, day)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }

    int hour = 0;
    int minute = 0;
    int second = 0;
    long long micros = 0;
    bool hasZone = false;
    long long offsetMinutes = 0;

    // Without a time part the value is midnight.
    if (c.accept('T') || c.accept('t') || c.accept(' ')) {
        if (!c.digits(2, hour)) {
            return std::nullopt;
        }
        bool colon = c.accept(':');
        if (c.isDigit()) {
            if (!c.digits(2, minute)) {
                return std::nullopt;
            }
            bool colon2 = c.accept(':');
            if (c.isDigit()) {
                if (!c.digits(2, second)) {
                    return std::nullopt;
                }
                if (c.accept('.') || c.accept(',')) {
                    if (!c.isDigit()) {
                        return std::nullopt;
                    }
                    // Keep microseconds; further digits are dropped like the server does.
                    int n = 0;
                    while (c.isDigit()) {
                        if (n < 6) {
                            micros = micros * 10 + (c.peek() - '0');
                        }
                        ++n;
                        ++c.i;
                    }
                    // Pads short fractions: ".5" reads 5 with n = 1, then five multiplications
                    // give 500000 microseconds.
                    for (; n < 6; ++n) {
                        micros *= 10;
                    }
                }
            } else if (colon2) {
                return std::nullopt;
            }
        } else if (colon) {
            return std::nullopt;
        }
        // Hour 24 passes here, and adding 24 hours below moves to the next day's midnight.
        if (hour > 24 || minute > 59 || second > 59) {
            return std::nullopt;
        }
        c.accept(' ');
        if (c.accept('Z') || c.accept('z')) {
            hasZone = true;
        } else if (c.peek() == '+' || c.peek() == '-') {
            // Accepts "+05", "+0530" and "+05:30"; "-05:30" gives -330 minutes.
            int offSign = c.peek() == '-' ? -1 : 1;
            ++c.i;
            int oh = 0;
            int om = 0;
            if (!c.digits(2, oh)) {
                return std::nullopt;
            }
            c.accept(':');
            if (c.isDigit() && !c.digits(2, om)) {
                return std::nullopt;
            }
            if (oh > 23 || om > 59) {
                return std::nullopt;
            }
            hasZone = true;
            offsetMinutes = offSign * (oh * 60 + om);
        }
    }
    if (!c.atEnd()) {
        return std::nullopt;
    }

    // days_from_civil normalises a day past the month's end into the next month.
    const sys_days date =
        sys_days(std::chrono::year(static_cast<int>(year)) / std::chrono::month(month) / 1) + days(day - 1);
    Timestamp t = date + hours(hour) + minutes(minute) + seconds(second) + microseconds(micros);
    if (hasZone) {
        // Subtracting the offset gives UTC: 10:00+02:00 becomes 08:00.
        return t - minutes(offsetMinutes);
    }
    // No zone: the text is a local wall-clock time.
    const qint64 ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    QDateTime asUtc = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    // Same wall date and time, read as local time; its offset from UTC is then taken off, so 10:00
    // in a UTC+2 zone becomes 08:00. The millisecond copy is used only for this lookup; t keeps
    // its microseconds.
    QDateTime local(asUtc.date(), asUtc.time(), Qt::LocalTime);
    // When Qt reports the local date-time invalid, the text is taken as UTC unchanged.
    if (!local.isValid()) {
        return t;
    }
    const qint64 shift = local.offsetFromUtc();
    return t - seconds(shift);
}

} // namespace

Timestamp nowUtc() {
    // time_point_cast truncates to whole microseconds.
    return time_point_cast<microseconds>(system_clock::now());
}

std::optional<Timestamp> parseIso8601(std::string_view text) {
    // Texts longer than 64 are rejected before parsing; the QString overload counts UTF-16 units,
    // this one bytes.
    if (text.empty() || text.size() > 64) {
        return std::nullopt;
    }
    return parseImpl(text);
}

std::optional<Timestamp> parseIso8601(const QString& text) {
    if (text.isEmpty() || text.size() > 64) {
        return std::nullopt;
    }
    const QByteArray utf8 = text.toUtf8();
    return parseImpl(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

std::string formatIso8601Utc(Timestamp time) {
    // floor, not a cast, so a time before the epoch falls on its own calendar day and inDay stays
    // within [0, 24 h).
    const sys_days day = floor<days>(time);
    const year_month_day ymd(day);
    const auto inDay = time - day;
    const long long us = inDay.count();
    const int hh = static_cast<int>(us / 3'600'000'000LL);
    const int mm = static_cast<int>(us / 60'000'000LL % 60);
    const int ss = static_cast<int>(us / 1'000'000LL % 60);
    const int ms = static_cast<int>(us / 1000 % 1000);
    const int micro = static_cast<int>(us % 1000);
    const int y = static_cast<int>(ymd.year());
    char buf[48];
    int n = 0;
    // Years 0 to 9999 take four digits; others take a sign and six, as "+010000" or "-000044".
    if (y >= 0 && y <= 9999) {
        n = std::snprintf(buf, sizeof buf, "%04d", y);
    } else {
        n = std::snprintf(buf, sizeof buf, "%c%06d", y < 0 ? '-' : '+', y < 0 ? -y : y);
    }
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "-%02u-%02uT%02d:%02d:%02d.%03d",
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hh, mm, ss, ms);
    // Example: 10:20:30.123456 ends in ".123456Z"; 10:20:30.5 ends in ".500Z".
    if (micro != 0) {
        n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%03d", micro);
    }
    buf[n++] = 'Z';
    return std::string(buf, static_cast<size_t>(n));
}

QString formatIso8601UtcQ(Timestamp time) {
    // Latin-1 is enough: the formatted text is ASCII.
    return QString::fromLatin1(formatIso8601Utc(time));
}
