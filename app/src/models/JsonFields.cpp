/*
 * Typed readers and writers for boost::json values used by the model parsers. Strict readers
 * (text, boolean, integer, list, object and the required ones) treat absent and null alike and
 * throw RecordFormatError naming "record.key" when a value has the wrong kind. Lenient converters
 * first flatten a value into a Scalar and return nullopt instead of throwing. A Scalar may point
 * into the JSON value or into a caller-supplied buffer, so both must outlive it. The
 * pointer-taking wrappers keep that buffer local and return owning results. parse() and toJson
 * cover the reverse direction.
 */
#include "JsonFields.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace jsonfield {

namespace {

// The message reads like "StorageAccount.id: expected text, got integer".
[[noreturn]] void typeError(const char* record, std::string_view key, const char* expected, const char* got) {
    throw RecordFormatError(std::string(record) + "." + std::string(key) + ": expected " + expected +
                            ", got " + got);
}

const char* kindName(const boost::json::value& v) {
    // For a list or object this serializes the whole value just to name its kind.
    std::string unused;
    return Scalar::of(&v, unused).kindName();
}

[[noreturn]] void typeError(const char* record, std::string_view key, const char* expected,
                            const boost::json::value& got) {
    typeError(record, key, expected, kindName(got));
}

QString doubleText(double d) {
    if (std::isnan(d)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(d)) {
        return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    char buf[64];
    // Whole numbers below 1e21 keep one decimal, e.g. 3.0 gives "3.0". Other values use the
    // shortest round-trip form, e.g. 2.5 or 1e+21.
    if (d == std::trunc(d) && std::fabs(d) < 1e21) {
        // Whole numbers keep a ".0" so a real never reads as an integer.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 1);
        return QString::fromLatin1(buf, end - buf);
    }
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return QString::fromLatin1(buf, end - buf);
}

// Trims ASCII whitespace and accepts one leading '+', which from_chars alone rejects. For example,
// " +42 " gives 42.
std::optional<qint64> parseDecimal(std::string_view text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (begin != end && isSpace(*begin)) {
        ++begin;
    }
    while (begin != end && isSpace(end[-1])) {
        --end;
    }
    if (begin != end && *begin == '+') {
        ++begin;
        // "+-5" would otherwise reach from_chars as "-5" and be accepted.
        if (begin != end && *begin == '-') {
            return std::nullopt;
        }
    }
    qint64 out = 0;
    auto [ptr, ec] = std::from_chars(begin, end, out);
    // Empty text, trailing characters such as in "12abc", and values overflowing qint64 all give
    // nullopt.
    if (ec != std::errc() || ptr != end || begin == end) {
        return std::nullopt;
    }
    return out;
}

} // namespace

const boost::json::value* find(const boost::json::object& object, std::string_view key) {
    const boost::json::value* v = object.if_contains(key);
    // A JSON null is treated the same as an absent key by every reader built on find.
    if (!v || v->is_null()) {
        return nullptr;
    }
    return v;
}

QString fromJsonString(const boost::json::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// String text views the value's own storage, and Nested text views the buffer, so neither may be
// destroyed while the Scalar is in use.
Scalar Scalar::of(const boost::json::value* value, std::string& buffer) {
    Scalar out;
    if (!value) {
        return out;
    }
    switch (value->kind()) {
    case boost::json::kind::null:
        break;
    case boost::json::kind::bool_:
        out.kind = Kind::Bool;
        out.boolean = value->get_bool();
        break;
    case boost::json::kind::int64:
        out.kind = Kind::Int64;
        out.int64 = value->get_int64();
        break;
    case boost::json::kind::uint64:
        out.kind = Kind::UInt64;
        out.uint64 = value->get_uint64();
        break;
    case boost::json::kind::double_:
        out.kind = Kind::Double;
        out.real = value->get_double();
        break;
    case boost::json::kind::string:
        out.kind = Kind::String;
        out.text = std::string_view(value->get_string().data(), value->get_string().size());
        break;
    case boost::json::kind::array:
    case boost::json::kind::object:
        out.kind = Kind::Nested;
        buffer = boost::json::serialize(*value);
        out.text = buffer;
        break;
    }
    return out;
}

const char* Scalar::kindName() const {
    switch (kind) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return "boolean";
    case Kind::Int64:
    case Kind::UInt64:
        return "integer";
    case Kind::Double:
        return "real number";
    case Kind::String:
        return "text";
    case Kind::Nested:
        // Lists and objects are told apart by the first character of their serialized text.
        return text.starts_with('[') ? "list" : "object";
    }
    return "value";
}

// Text comes back without quotes, and lists and objects come back as compact JSON.
QString textForm(const Scalar& value) {
    switch (value.kind) {
    case Scalar::Kind::Null:
        return QStringLiteral("null");
    case Scalar::Kind::Bool:
        return value.boolean ? QStringLiteral("true") : QStringLiteral("false");
    case Scalar::Kind::Int64:
        return QString::number(value.int64);
    case Scalar::Kind::UInt64:
        return QString::number(value.uint64);
    case Scalar::Kind::Double:
        return doubleText(value.real);
    case Scalar::Kind::String:
    case Scalar::Kind::Nested:
        return QString::fromUtf8(value.text.data(), static_cast<qsizetype>(value.text.size()));
    }
    return QString();
}

std::optional<qint64> lenientInt(const Scalar& value) {
    switch (value.kind) {
    case Scalar::Kind::Null:
        return std::nullopt;
    case Scalar::Kind::Int64:
        return value.int64;
    case Scalar::Kind::UInt64:
        // Values above the qint64 maximum have no signed form and give nullopt.
        if (value.uint64 > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return static_cast<qint64>(value.uint64);
    case Scalar::Kind::Double: {
        const double d = std::trunc(value.real);
        // Outside the 64-bit range (or NaN) there is no integer to truncate to.
        if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) {
            return std::nullopt;
        }
        return static_cast<qint64>(d);
    }
    case Scalar::Kind::String:
        // Text longer than 64 characters is rejected before parsing.
        return value.text.size() > 64 ? std::nullopt : parseDecimal(value.text);
    case Scalar::Kind::Bool:
    case Scalar::Kind::Nested:
        // Their text forms ("true", "[...]", "{...}") are never decimal integers.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Timestamp> lenientDate(const Scalar& value) {
    switch (value.kind) {
    case Scalar::Kind::Null:
        return std::nullopt;
    case Scalar::Kind::String:
    case Scalar::Kind::Nested:
        return parseIso8601(value.text);
    default:
        // Numbers and booleans are parsed through their text form, e.g. 5 is passed on as "5".
        return parseIso8601(textForm(value));
    }
}

// Same rules as text(), but applied to an already flattened Scalar.
std::optional<QString> typedText(const Scalar& value, const char* record, std::string_view key) {
    if (value.kind == Scalar::Kind::Null) {
        return std::nullopt;
    }
    if (value.kind != Scalar::Kind::String) {
        typeError(record, key, "text", value.kindName());
    }
    return QString::fromUtf8(value.text.data(), static_cast<qsizetype>(value.text.size()));
}

std::optional<bool> typedBool(const Scalar& value, const char* record, std::string_view key) {
    if (value.kind == Scalar::Kind::Null) {
        return std::nullopt;
    }
    if (value.kind != Scalar::Kind::Bool) {
        typeError(record, key, "boolean", value.kindName());
    }
    return value.boolean;
}

// The buffer dies on return, which is fine because textForm returns an owning QString.
QString textForm(const boost::json::value* value) {
    std::string buffer;
    return textForm(Scalar::of(value, buffer));
}

std::optional<qint64> lenientInt(const boost::json::value* value) {
    std::string buffer;
    return lenientInt(Scalar::of(value, buffer));
}

std::optional<Timestamp> lenientDate(const boost::json::value* value) {
    std::string buffer;
    return lenientDate(Scalar::of(value, buffer));
}

std::optional<QString> text(const boost::json::object& o, std::string_view key, const char* record) {
    const boost::json::value* v = find(o, key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        typeError(record, key, "text", *v);
    }
    return fromJsonString(v->get_string());
}

std::optional<bool> boolean(const boost::json::object& o, std::string_view key, const char* record) {
    const boost::json::value* v = find(o, key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_bool()) {
        typeError(record, key, "boolean", *v);
    }
    return v->get_bool();
}

// boost::json keeps integers that fit in int64 as int64, so the uint64 kind here means a value too
// large. Reals such as 1.0 are rejected as "real number".
std::optional<qint64> integer(const boost::json::object& o, std::string_view key, const char* record) {
    const boost::json::value* v = find(o, key);
    if (!v) {
        return std::nullopt;
    }
    if (v->is_int64()) {
        return v->get_int64();
    }
    if (v->is_uint64()) {
        throw RecordFormatError(std::string(record) + "." + std::string(key) + ": integer out of range");
    }
    typeError(record, key, "integer", *v);
}

// The returned pointer points into o and stays valid only while o does.
const boost::json::array* list(const boost::json::object& o, std::string_view key, const char* record) {
    const boost::json::value* v = find(o, key);
    if (!v) {
        return nullptr;
    }
    if (!v->is_array()) {
        typeError(record, key, "list", *v);
    }
    return &v->get_array();
}

const boost::json::object* object(const boost::json::object& o, std::string_view key, const char* record) {
    const boost::json::value* v = find(o, key);
    if (!v) {
        return nullptr;
    }
    if (!v->is_object()) {
        typeError(record, key, "object", *v);
    }
    return &v->get_object();
}

// Absent and null both give "missing", while a wrong kind fails inside text() with a type error.
QString requiredText(const boost::json::object& o, std::string_view key, const char* record) {
    if (auto value = text(o, key, record)) {
        return *value;
    }
    throw RecordFormatError(std::string(record) + "." + std::string(key) + ": missing");
}

const boost::json::object& requiredObject(const boost::json::object& o, std::string_view key,
                                          const char* record) {
    if (const boost::json::object* value = object(o, key, record)) {
        return *value;
    }
    throw RecordFormatError(std::string(record) + "." + std::string(key) + ": missing");
}

// Checks an array element, which has no key, so the message names only the record.
const boost::json::object& elementObject(const boost::json::value& element, const char* record) {
    if (!element.is_object()) {
        throw RecordFormatError(std::string(record) + ": expected an object, got " + kindName(element));
    }
    return element.get_object();
}

// The string is built in the given storage.
boost::json::value toJson(const QString& text, const boost::json::storage_ptr& storage) {
    const QByteArray utf8 = text.toUtf8();
    return boost::json::string(boost::json::string_view(utf8.constData(), static_cast<size_t>(utf8.size())),
                               storage);
}

boost::json::value toJson(const std::optional<QString>& text, const boost::json::storage_ptr& storage) {
    return text ? toJson(*text, storage) : boost::json::value(nullptr, storage);
}

// Numbers need no storage, so the value uses the default resource.
boost::json::value toJson(const std::optional<qint64>& number) {
    return number ? boost::json::value(static_cast<std::int64_t>(*number)) : boost::json::value(nullptr);
}

boost::json::value toJson(const std::optional<Timestamp>& time, const boost::json::storage_ptr& storage) {
    return time ? boost::json::value(boost::json::string(formatIso8601Utc(*time), storage))
                : boost::json::value(nullptr, storage);
}

boost::json::value parse(std::string_view text) {
    boost::system::error_code ec;
    boost::json::parse_options options;
    // Deeper nesting makes parse report an error, which becomes a RecordFormatError.
    options.max_depth = 64;
    // One arena per document: a cache file of many tracks parses without an allocation per value.
    boost::json::value value = boost::json::parse(
        text, ec, boost::json::make_shared_resource<boost::json::monotonic_resource>(), options);
    // Syntax errors and too-deep nesting both end up as RecordFormatError with the parser's
    // message.
    if (ec) {
        throw RecordFormatError("Invalid JSON: " + ec.message());
    }
    return value;
}

} // namespace jsonfield
