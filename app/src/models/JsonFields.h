#pragma once

#include "core/Timestamp.h"

#include <QString>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <stdexcept>
#include <string_view>

// A JSON record that cannot be decoded: a typed field held the wrong JSON type,
// a required field was missing, or the text was not JSON.
class RecordFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decoding helpers shared by the records. `record` names the record in error texts.
namespace jsonfield {

// One JSON value as a decoder sees it, whether it comes from a parsed document or
// straight from the streaming parser. Lists and objects arrive as their JSON text.
struct Scalar {
    enum class Kind { Null, Bool, Int64, UInt64, Double, String, Nested };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t int64 = 0;
    std::uint64_t uint64 = 0;
    double real = 0;
    std::string_view text; // String, or the serialised form of Nested

    // `buffer` holds the serialised text of a list or object value.
    static Scalar of(const boost::json::value* value, std::string& buffer);
    const char* kindName() const;
};

QString textForm(const Scalar& value);
std::optional<qint64> lenientInt(const Scalar& value);
std::optional<Timestamp> lenientDate(const Scalar& value);
// Typed text: a string, or nothing for null; any other type throws.
std::optional<QString> typedText(const Scalar& value, const char* record, std::string_view key);
std::optional<bool> typedBool(const Scalar& value, const char* record, std::string_view key);

// The value under key, or nullptr when it is missing or JSON null.
const boost::json::value* find(const boost::json::object& object, std::string_view key);

// The value's ordinary text form: strings as they are, 12 as "12", 12.5 as "12.5",
// 12.0 as "12.0", booleans as "true"/"false", a missing value as "null".
QString textForm(const boost::json::value* value);

// Missing or null → nothing; integers unchanged; other numbers truncated toward zero;
// anything else parsed from its text form as a decimal integer.
std::optional<qint64> lenientInt(const boost::json::value* value);

// Missing or null → nothing; otherwise the text form parsed as ISO-8601.
std::optional<Timestamp> lenientDate(const boost::json::value* value);

// Typed fields: missing or null gives nothing; a value of another JSON type throws.
std::optional<QString> text(const boost::json::object& o, std::string_view key, const char* record);
std::optional<bool> boolean(const boost::json::object& o, std::string_view key, const char* record);
std::optional<qint64> integer(const boost::json::object& o, std::string_view key, const char* record);
const boost::json::array* list(const boost::json::object& o, std::string_view key, const char* record);
const boost::json::object* object(const boost::json::object& o, std::string_view key, const char* record);

// Required fields: missing, null or mistyped throws.
QString requiredText(const boost::json::object& o, std::string_view key, const char* record);
const boost::json::object& requiredObject(const boost::json::object& o, std::string_view key,
                                          const char* record);

// An element of a list that must be an object.
const boost::json::object& elementObject(const boost::json::value& element, const char* record);

// Writing helpers.
// Values are allocated from `storage` (the default heap when none is given).
boost::json::value toJson(const QString& text, const boost::json::storage_ptr& storage = {});
boost::json::value toJson(const std::optional<QString>& text, const boost::json::storage_ptr& storage = {});
boost::json::value toJson(const std::optional<qint64>& number);
boost::json::value toJson(const std::optional<Timestamp>& time, const boost::json::storage_ptr& storage = {});

QString fromJsonString(const boost::json::string& s);

// Parses text as JSON, throwing RecordFormatError with a readable reason when it is not.
boost::json::value parse(std::string_view text);

} // namespace jsonfield
