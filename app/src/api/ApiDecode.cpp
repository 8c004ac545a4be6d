// How the client reads the server's answers: charset, JSON, and readable error messages.

#include "ApiClient.h"

#include "models/JsonFields.h"

#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The longest piece of a bad body quoted in an error; longer bodies are cut to 180 characters plus
// an ellipsis.
constexpr qsizetype kExcerptLength = 180;

// The charset parameter of a content type, lower-cased; empty when none is named.
QByteArray charsetOf(const QByteArray& contentType) {
    // The first piece is the MIME type and is skipped. Example: text/plain; Charset = "ISO-8859-1"
    // gives iso-8859-1. eq > 0 skips a parameter with no name before the '='.
    for (const QByteArray& param : contentType.split(';').mid(1)) {
        const qsizetype eq = param.indexOf('=');
        if (eq > 0 && param.left(eq).trimmed().toLower() == "charset") {
            QByteArray value = param.mid(eq + 1).trimmed().toLower();
            // The size check keeps a lone quote from counting as both the opening and the closing
            // one.
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
                value = value.mid(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

// Example: Application/JSON; charset=utf-8 gives application/json, and an empty header gives an
// empty type.
QByteArray mimeOf(const QByteArray& contentType) {
    return contentType.split(';').value(0).trimmed().toLower();
}

// Always throws. The ApiException carries the status and a message of the form Invalid server
// response (status): reason, with the excerpt on its own line.
[[noreturn]] void invalidResponse(int status, const QString& reason, const QString& body) {
    const QString excerpt =
        body.size() <= kExcerptLength ? body : body.left(kExcerptLength) + QChar(0x2026); // "…"
    throw ApiException(
        QStringLiteral("Invalid server response (%1): %2\n%3").arg(status).arg(reason, excerpt), status);
}

// The caller must pass a JSON number. Integers pass through, and a uint64 above qint64's maximum
// is capped at it. A double is truncated toward zero, so 3.9 gives 3 and -3.9 gives -3. The
// ±9.2e18 clamp stays inside qint64's range, which keeps the cast defined, and NaN or infinity
// gives 0.
qint64 truncated(const boost::json::value& number) {
    if (number.is_int64()) {
        return number.get_int64();
    }
    if (number.is_uint64()) {
        return static_cast<qint64>(
            std::min<std::uint64_t>(number.get_uint64(), std::numeric_limits<qint64>::max()));
    }
    const double d = std::trunc(number.get_double());
    return std::isfinite(d) ? static_cast<qint64>(std::clamp(d, -9.2e18, 9.2e18)) : 0;
}

// Yields one Track per element, in order, with Track as the label passed to elementObject.
std::vector<Track> trackList(const boost::json::array& array) {
    std::vector<Track> out;
    out.reserve(array.size());
    for (const boost::json::value& element : array) {
        out.push_back(Track::fromJson(jsonfield::elementObject(element, "Track")));
    }
    return out;
}

} // namespace

boost::json::value ApiClient::_decodeAny(const Response& response) {
    const QByteArray charset = charsetOf(response.contentType);
    std::optional<QStringDecoder> decoder;
    // A named charset is used only if QStringDecoder knows it; an unknown name falls back as if
    // none were given.
    if (!charset.isEmpty()) {
        QStringDecoder named(charset.constData());
        if (named.isValid()) {
            decoder.emplace(std::move(named));
        }
    }
    // Without a usable charset, JSON is read as UTF-8 and anything else as Latin-1, which maps
    // every byte and so never reports an error.
    if (!decoder) {
        decoder.emplace(mimeOf(response.contentType) == "application/json" ? QStringDecoder::Utf8
                                                                           : QStringDecoder::Latin1);
    }
    const QString text = decoder->decode(response.body);
    // Bytes invalid for the chosen encoding throw, quoting the decoded text with its replacement
    // characters.
    if (decoder->hasError()) {
        invalidResponse(
            response.status,
            QStringLiteral("the body is not valid %1 text").arg(QString::fromLatin1(decoder->name())), text);
    }
    boost::json::value value;
    // An empty body stays a JSON null. Otherwise the decoded text is re-encoded as UTF-8 for the
    // parser.
    if (!text.isEmpty()) {
        try {
            const QByteArray utf8 = text.toUtf8();
            value = jsonfield::parse(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
        } catch (const RecordFormatError& e) {
            // Non-JSON text throws with the parser's reason for success and failure statuses
            // alike. A plain-text error page is therefore reported as an invalid response rather
            // than through _errorMessage.
            invalidResponse(response.status, QString::fromUtf8(e.what()), text);
        }
    }
    if (response.status < 400) {
        return value;
    }
    // Failures become an ApiException carrying the status and the message _errorMessage finds in
    // the body.
    throw ApiException(_errorMessage(value, response.status), response.status);
}

boost::json::object ApiClient::_decode(const Response& response) {
    boost::json::value value = _decodeAny(response);
    if (!value.is_object()) {
        // The JSON null of an empty body lands here too; this ApiException carries no status.
        throw ApiException(QStringLiteral("Unexpected response"));
    }
    return std::move(value.get_object());
}

// Order of preference: the error field, then the messages under errors, then title, then the bare
// status. Example: {"title":"Invalid","errors":{"email":["taken"],"name":"short"}} gives taken and
// short on separate lines. The title is used only when errors yields nothing.
QString ApiClient::_errorMessage(const boost::json::value& value, int status) {
    if (value.is_object()) {
        const boost::json::object& o = value.get_object();
        if (const boost::json::value* error = jsonfield::find(o, "error")) {
            return jsonfield::textForm(error);
        }
        const boost::json::value* titleValue = jsonfield::find(o, "title");
        const QString title = titleValue ? jsonfield::textForm(titleValue) : QString();
        const boost::json::value* errors = jsonfield::find(o, "errors");
        if (errors && errors->is_object() && !errors->get_object().empty()) {
            QStringList pieces;
            for (const auto& entry : errors->get_object()) {
                if (entry.value().is_array()) {
                    // Arrays are flattened into one message per element; null entries are skipped.
                    for (const boost::json::value& element : entry.value().get_array()) {
                        pieces << jsonfield::textForm(&element);
                    }
                } else if (!entry.value().is_null()) {
                    pieces << jsonfield::textForm(&entry.value());
                }
            }
            if (!pieces.isEmpty()) {
                return pieces.join(QLatin1Char('\n'));
            }
        }
        if (!title.isEmpty()) {
            return title;
        }
    }
    return QStringLiteral("Request failed (%1)").arg(status);
}

ApiClient::SessionAnswer ApiClient::_sessionAnswer(const Response& response) {
    const boost::json::object json = _decode(response);
    SessionAnswer answer{AuthSession::fromJson(json), std::nullopt};
    // Seconds from now; a reply without it leaves the token's age unknown, and so does a
    // number no lifetime can have (it would not even fit the clock's range).
    if (const boost::json::value* expires = json.if_contains("expiresIn"); expires && expires->is_number()) {
        // A century of 366-day years is the bound for a believable lifetime.
        constexpr double kCenturySeconds = 100.0 * 366 * 24 * 3600;
        // Fractions are dropped, so 899.9 becomes 899 s. The bound applies to the absolute value,
        // so a small negative number is kept.
        const double seconds = std::trunc(expires->to_number<double>());
        if (std::abs(seconds) <= kCenturySeconds) {
            answer.expiresIn = std::chrono::seconds(static_cast<qint64>(seconds));
        }
    }
    return answer;
}

// Accepts three shapes: a bare array, an object with a tracks array, or one track object that has
// an id. Anything else, including the null of an empty answer, gives an empty list.
std::vector<Track> ApiClient::_tracksAnswer(const boost::json::value& answer) {
    if (answer.is_array()) {
        return trackList(answer.get_array());
    }
    if (answer.is_object()) {
        const boost::json::object& o = answer.get_object();
        if (const boost::json::value* inner = o.if_contains("tracks"); inner && inner->is_array()) {
            return trackList(inner->get_array());
        }
        if (jsonfield::find(o, "id")) {
            return {Track::fromJson(o)};
        }
    }
    return {};
}

// None when the answer is not an object, or when removed is missing or not a number;
// bulkDeleteTracks then counts every id it sent as removed.
std::optional<qint64> ApiClient::_removedAnswer(const boost::json::value& answer) {
    if (answer.is_object()) {
        if (const boost::json::value* removed = answer.get_object().if_contains("removed");
            removed && removed->is_number()) {
            return truncated(*removed);
        }
    }
    return std::nullopt;
}

// Unlike the other answer readers, a non-object throws. A missing removedTracks leaves 0, and one
// of another type throws.
ApiClient::PurgeResult ApiClient::_purgeAnswer(const boost::json::value& answer) {
    if (!answer.is_object()) {
        throw RecordFormatError("Purge answer: expected a JSON object");
    }
    const boost::json::object& o = answer.get_object();
    PurgeResult result;
    if (const boost::json::value* removed = jsonfield::find(o, "removedTracks")) {
        if (!removed->is_number()) {
            throw RecordFormatError("Purge answer.removedTracks: expected a number");
        }
        result.removedTracks = truncated(*removed);
    }
    const boost::json::value* storageRemoved = o.if_contains("storageRemoved");
    // Only a JSON true counts; a missing field, a string or a number gives false.
    result.storageRemoved = storageRemoved && storageRemoved->is_bool() && storageRemoved->get_bool();
    return result;
}

// Takes a bare array or an object's members list; any other answer, null included, gives no
// members.
std::vector<FamilyMember> ApiClient::_familyAnswer(const boost::json::value& answer) {
    const boost::json::array* members = nullptr;
    if (answer.is_array()) {
        members = &answer.get_array();
    } else if (answer.is_object()) {
        members = jsonfield::list(answer.get_object(), "members", "Family answer");
    }
    std::vector<FamilyMember> out;
    if (members) {
        for (const boost::json::value& element : *members) {
            out.push_back(FamilyMember::fromJson(jsonfield::elementObject(element, "FamilyMember")));
        }
    }
    return out;
}

Track ApiClient::_uploadAnswer(const Response& response) {
    // Parsed as UTF-8 whatever the content type says, unlike in _decodeAny.
    const QByteArray& text = response.body; // UTF-8
    const std::string_view view(text.constData(), static_cast<size_t>(text.size()));
    if (response.status < 400) {
        // A success body must be a single JSON object, the stored track.
        const boost::json::value value = jsonfield::parse(view);
        if (!value.is_object()) {
            throw RecordFormatError("Upload answer: expected a JSON object");
        }
        return Track::fromJson(value.get_object());
    }
    QString message = QStringLiteral("Upload failed (%1)").arg(response.status);
    // When a failure body has an error field, its text replaces the generic message; a failure
    // body that is not JSON makes parse throw instead of this ApiException.
    if (!text.isEmpty()) {
        const boost::json::value value = jsonfield::parse(view);
        if (value.is_object()) {
            if (const boost::json::value* error = jsonfield::find(value.get_object(), "error")) {
                message = jsonfield::textForm(error);
            }
        }
    }
    throw ApiException(message, response.status);
}
