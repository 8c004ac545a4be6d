/*
 * Exercises the jsonfield helpers that read loosely typed JSON. textForm renders any value as
 * text, lenientInt coerces numbers and numeric strings into qint64, and the typed getters throw
 * RecordFormatError naming the record and field. parse turns malformed or overly nested input into
 * that same error.
 */
#include "TestJson.h"

#include <gtest/gtest.h>

using namespace jsonfield;

TEST(JsonFields, TextFormOfEachJsonType) {
    // big is the largest unsigned 64-bit value and must print exactly; d must keep its .0, so a
    // double stays distinguishable from an integer in text form.
    const boost::json::object o = obj(R"({"s":"abc","i":12,"neg":-3,"d":12.0,"r":12.5,"t":true,"n":null,
        "a":[1,"x"],"o":{"k":1},"big":18446744073709551615})");
    EXPECT_EQ(textForm(o.if_contains("s")), QStringLiteral("abc"));
    EXPECT_EQ(textForm(o.if_contains("i")), QStringLiteral("12"));
    EXPECT_EQ(textForm(o.if_contains("neg")), QStringLiteral("-3"));
    EXPECT_EQ(textForm(o.if_contains("d")), QStringLiteral("12.0"));
    EXPECT_EQ(textForm(o.if_contains("r")), QStringLiteral("12.5"));
    EXPECT_EQ(textForm(o.if_contains("t")), QStringLiteral("true"));
    EXPECT_EQ(textForm(o.if_contains("n")), QStringLiteral("null"));
    // An absent key gives a null pointer from if_contains, which textForm renders the same as a
    // JSON null.
    EXPECT_EQ(textForm(o.if_contains("missing")), QStringLiteral("null"));
    EXPECT_EQ(textForm(o.if_contains("a")), QStringLiteral("[1,\"x\"]"));
    EXPECT_EQ(textForm(o.if_contains("big")), QStringLiteral("18446744073709551615"));
}

TEST(JsonFields, LenientIntegers) {
    struct Case {
        const char* json;
        std::optional<qint64> expected;
    };
    // Doubles truncate toward zero (-2.7 becomes -2). Strings may carry surrounding spaces and a
    // sign but no trailing text. Anything outside the qint64 range, including the unsigned maximum
    // and ±1e300, yields nullopt rather than a wrapped value, while INT64_MAX itself is accepted.
    const Case cases[] = {
        {"183000", 183000},
        {"183000.0", 183000},
        {"183000.9", 183000},
        {"-2.7", -2},
        {"\"183000\"", 183000},
        {"\" 42 \"", 42},
        {"\"+7\"", 7},
        {"\"-7\"", -7},
        {"\"three minutes\"", std::nullopt},
        {"\"12abc\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"99999999999999999999\"", std::nullopt},
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"9223372036854775807", 9223372036854775807LL},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
        {"{}", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case& c : cases) {
        const boost::json::value v = parse(c.json);
        EXPECT_EQ(lenientInt(&v), c.expected) << c.json;
    }
    EXPECT_EQ(lenientInt(nullptr), std::nullopt);
}

TEST(JsonFields, TypedFieldsFailOnTheWrongType) {
    const boost::json::object o = obj(R"({"t":5,"b":"yes","i":1.5,"l":{},"u":18446744073709551615})");
    EXPECT_THROW(text(o, "t", "R"), RecordFormatError);
    EXPECT_THROW(boolean(o, "b", "R"), RecordFormatError);
    // An integer field rejects a fractional double, and also an unsigned value too large for a
    // signed 64-bit result.
    EXPECT_THROW(integer(o, "i", "R"), RecordFormatError);
    EXPECT_THROW(integer(o, "u", "R"), RecordFormatError);
    EXPECT_THROW(list(o, "l", "R"), RecordFormatError);
    EXPECT_EQ(text(o, "missing", "R"), std::nullopt);
    try {
        text(o, "t", "Track");
        FAIL();
    } catch (const RecordFormatError& e) {
        // The message is the record name, a dot and the field, then the expected and actual JSON
        // kinds.
        EXPECT_STREQ(e.what(), "Track.t: expected text, got integer");
    }
}

TEST(JsonFields, MalformedTextIsAClearError) {
    // Cases cover truncated input, a missing value, empty input, bytes that are not valid UTF-8,
    // and a trailing comma.
    for (std::string_view bad : {std::string_view("{"), std::string_view("{\"a\":}"), std::string_view(""),
                                 std::string_view("{\"a\":\"\xff\xfe\"}"), std::string_view("[1,2,]")}) {
        EXPECT_THROW(parse(bad), RecordFormatError) << bad;
    }
    // Nesting 100000 arrays deep must be rejected as a format error instead of exhausting the
    // stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(parse(deep), RecordFormatError);
}
