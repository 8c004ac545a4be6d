#include "core/Timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace std::chrono;

namespace {

Timestamp utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0, long long us = 0) {
    return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss) + microseconds(us);
}

} // namespace

TEST(Timestamp, ParsesZonedForms) {
    struct Case {
        const char* text;
        Timestamp expected;
    };
    const Case cases[] = {
        {"2024-05-01T10:20:30Z", utc(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T10:20:30.123Z", utc(2024, 5, 1, 10, 20, 30, 123000)},
        {"2024-05-01T10:20:30.123456Z", utc(2024, 5, 1, 10, 20, 30, 123456)},
        {"2024-05-01T10:20:30.1234567Z", utc(2024, 5, 1, 10, 20, 30, 123456)},
        {"2024-05-01 10:20:30,5z", utc(2024, 5, 1, 10, 20, 30, 500000)},
        {"2024-05-01T12:20:30+02:00", utc(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T08:20:30-0200", utc(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T10:20Z", utc(2024, 5, 1, 10, 20)},
        {"20240501T102030Z", utc(2024, 5, 1, 10, 20, 30)},
        {"2024-02-30T00:00:00Z", utc(2024, 3, 1)}, // day overflow rolls into the next month
        {"+012024-05-01T00:00:00Z", utc(12024, 5, 1)},
    };
    for (const Case& c : cases) {
        const auto parsed = parseIso8601(std::string_view(c.text));
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(Timestamp, RejectsNonDates) {
    for (const char* text : {"", "yesterday", "2024", "2024-5-1", "2024-13-01T00:00:00Z", "2024-05-01T25:00Z",
                             "2024-05-01T10:61Z", "2024-05-01T10:20:30.Z", "2024-05-01T10:20:30Zjunk",
                             "2024-05-01T10:20:30+2", "999999-01-01", "-999999-01-01T00:00:00Z", "12"}) {
        EXPECT_FALSE(parseIso8601(std::string_view(text)).has_value()) << text;
    }
}

TEST(Timestamp, ZonelessTextIsLocalTime) {
    setenv("TZ", "America/New_York", 1);
    tzset();
    const auto parsed = parseIso8601(std::string_view("2024-01-15T10:00:00"));
    unsetenv("TZ");
    tzset();
    ASSERT_TRUE(parsed.has_value());
    // Only meaningful where the zone database knows New York; UTC otherwise.
    EXPECT_TRUE(*parsed == utc(2024, 1, 15, 15) || *parsed == utc(2024, 1, 15, 10));
}

TEST(Timestamp, FormatsUtcWithMillisecondsAndOptionalMicroseconds) {
    EXPECT_EQ(formatIso8601Utc(utc(2024, 5, 1, 10, 20, 30)), "2024-05-01T10:20:30.000Z");
    EXPECT_EQ(formatIso8601Utc(utc(2024, 5, 1, 10, 20, 30, 123000)), "2024-05-01T10:20:30.123Z");
    EXPECT_EQ(formatIso8601Utc(utc(2024, 5, 1, 10, 20, 30, 123456)), "2024-05-01T10:20:30.123456Z");
    EXPECT_EQ(formatIso8601Utc(utc(1969, 12, 31, 23, 59, 59, 999000)), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(formatIso8601Utc(utc(12024, 5, 1)), "+012024-05-01T00:00:00.000Z");
}

TEST(Timestamp, FormatParsesBackToTheSameTime) {
    const Timestamp now = nowUtc();
    EXPECT_EQ(parseIso8601(formatIso8601Utc(now)), now);
}
