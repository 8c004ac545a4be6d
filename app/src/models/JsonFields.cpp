#include "JsonFields.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace jsonfield {

namespace {

const char* kindName(const boost::json::value& v) {
    switch (v.kind()) {
    case boost::json::kind::null:
        return "null";
    case boost::json::kind::bool_:
        return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
        return "integer";
    case boost::json::kind::double_:
        return "real number";
    case boost::json::kind::string:
        return "text";
    case boost::json::kind::array:
        return "list";
    case boost::json::kind::object:
        return "object";
    }
    return "value";
}

[[noreturn]] void typeError(const char* record, std::string_view key, const char* expected,
                            const boost::json::value& got) {
    throw RecordFormatError(std::string(record) + "." + std::string(key) + ": expected " + expected + ", got " +
                            kindName(got));
}

QString doubleText(double d) {
    if (std::isnan(d)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(d)) {
        return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    char buf[64];
    if (d == std::trunc(d) && std::fabs(d) < 1e21) {
        // Whole numbers keep a ".0" so a real never reads as an integer.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 1);
        return QString::fromLatin1(buf, end - buf);
    }
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return QString::fromLatin1(buf, end - buf);
}

std::optional<qint64> parseDecimal(const QString& text) {
    const QByteArray bytes = text.trimmed().toLatin1();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-') {
            return std::nullopt;
        }
    }
    qint64 out = 0;
    auto [ptr, ec] = std::from_chars(begin, end, out);
    if (ec != std::errc() || ptr != end || begin == end) {
        return std::nullopt;
    }
    return out;
}

} // namespace

const boost::json::value* find(const boost::json::object& object, std::string_view key) {
    const boost::json::value* v = object.if_contains(key);
    if (!v || v->is_null()) {
        return nullptr;
    }
    return v;
}

QString fromJsonString(const boost::json::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString textForm(const boost::json::value* value) {
    if (!value) {
        return QStringLiteral("null");
    }
    switch (value->kind()) {
    case boost::json::kind::null:
        return QStringLiteral("null");
    case boost::json::kind::bool_:
        return value->get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    case boost::json::kind::int64:
        return QString::number(value->get_int64());
    case boost::json::kind::uint64:
        return QString::number(value->get_uint64());
    case boost::json::kind::double_:
        return doubleText(value->get_double());
    case boost::json::kind::string:
        return fromJsonString(value->get_string());
    case boost::json::kind::array:
    case boost::json::kind::object:
        return QString::fromStdString(boost::json::serialize(*value));
    }
    return QString();
}

std::optional<qint64> lenientInt(const boost::json::value* value) {
    if (!value) {
        return std::nullopt;
    }
    switch (value->kind()) {
    case boost::json::kind::null:
        return std::nullopt;
    case boost::json::kind::int64:
        return value->get_int64();
    case boost::json::kind::uint64: {
        const auto u = value->get_uint64();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return static_cast<qint64>(u);
    }
    case boost::json::kind::double_: {
        const double d = std::trunc(value->get_double());
        // Outside the 64-bit range (or NaN) there is no integer to truncate to.
        if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) {
            return std::nullopt;
        }
        return static_cast<qint64>(d);
    }
    case boost::json::kind::string: {
        const auto& s = value->get_string();
        if (s.size() > 64) {
            return std::nullopt;
        }
        return parseDecimal(fromJsonString(s));
    }
    default:
        return parseDecimal(textForm(value));
    }
}

std::optional<Timestamp> lenientDate(const boost::json::value* value) {
    if (!value) {
        return std::nullopt;
    }
    if (value->is_string()) {
        const auto& s = value->get_string();
        return parseIso8601(std::string_view(s.data(), s.size()));
    }
    return parseIso8601(textForm(value));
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

QString requiredText(const boost::json::object& o, std::string_view key, const char* record) {
    if (auto value = text(o, key, record)) {
        return *value;
    }
    throw RecordFormatError(std::string(record) + "." + std::string(key) + ": missing");
}

const boost::json::object& requiredObject(const boost::json::object& o, std::string_view key, const char* record) {
    if (const boost::json::object* value = object(o, key, record)) {
        return *value;
    }
    throw RecordFormatError(std::string(record) + "." + std::string(key) + ": missing");
}

const boost::json::object& elementObject(const boost::json::value& element, const char* record) {
    if (!element.is_object()) {
        throw RecordFormatError(std::string(record) + ": expected an object, got " + kindName(element));
    }
    return element.get_object();
}

boost::json::value toJson(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return boost::json::string(boost::json::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

boost::json::value toJson(const std::optional<QString>& text) {
    return text ? toJson(*text) : boost::json::value(nullptr);
}

boost::json::value toJson(const std::optional<qint64>& number) {
    return number ? boost::json::value(static_cast<std::int64_t>(*number)) : boost::json::value(nullptr);
}

boost::json::value toJson(const std::optional<Timestamp>& time) {
    return time ? boost::json::value(boost::json::string(formatIso8601Utc(*time))) : boost::json::value(nullptr);
}

boost::json::value parse(std::string_view text) {
    boost::system::error_code ec;
    boost::json::parse_options options;
    options.max_depth = 64;
    boost::json::value value = boost::json::parse(text, ec, {}, options);
    if (ec) {
        throw RecordFormatError("Invalid JSON: " + ec.message());
    }
    return value;
}

} // namespace jsonfield
