// How the client reads the server's answers: charset, JSON, and readable error messages.

#include "ApiClient.h"

#include "models/JsonFields.h"

#include <QStringDecoder>

namespace {

constexpr qsizetype kExcerptLength = 180;

// The charset parameter of a content type, lower-cased; empty when none is named.
QByteArray charsetOf(const QByteArray& contentType) {
    for (const QByteArray& param : contentType.split(';').mid(1)) {
        const qsizetype eq = param.indexOf('=');
        if (eq > 0 && param.left(eq).trimmed().toLower() == "charset") {
            QByteArray value = param.mid(eq + 1).trimmed().toLower();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
                value = value.mid(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

QByteArray mimeOf(const QByteArray& contentType) {
    return contentType.split(';').value(0).trimmed().toLower();
}

[[noreturn]] void invalidResponse(int status, const QString& reason, const QString& body) {
    const QString excerpt =
        body.size() <= kExcerptLength ? body : body.left(kExcerptLength) + QChar(0x2026); // "…"
    throw ApiException(
        QStringLiteral("Invalid server response (%1): %2\n%3").arg(status).arg(reason, excerpt), status);
}

} // namespace

boost::json::value ApiClient::_decodeAny(const Response& response) {
    const QByteArray charset = charsetOf(response.contentType);
    std::optional<QStringDecoder> decoder;
    if (!charset.isEmpty()) {
        QStringDecoder named(charset.constData());
        if (named.isValid()) {
            decoder.emplace(std::move(named));
        }
    }
    if (!decoder) {
        decoder.emplace(mimeOf(response.contentType) == "application/json" ? QStringDecoder::Utf8
                                                                           : QStringDecoder::Latin1);
    }
    const QString text = decoder->decode(response.body);
    if (decoder->hasError()) {
        invalidResponse(
            response.status,
            QStringLiteral("the body is not valid %1 text").arg(QString::fromLatin1(decoder->name())), text);
    }
    boost::json::value value;
    if (!text.isEmpty()) {
        try {
            const QByteArray utf8 = text.toUtf8();
            value = jsonfield::parse(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
        } catch (const RecordFormatError& e) {
            invalidResponse(response.status, QString::fromUtf8(e.what()), text);
        }
    }
    if (response.status < 400) {
        return value;
    }
    throw ApiException(_errorMessage(value, response.status), response.status);
}

boost::json::object ApiClient::_decode(const Response& response) {
    boost::json::value value = _decodeAny(response);
    if (!value.is_object()) {
        throw ApiException(QStringLiteral("Unexpected response"));
    }
    return std::move(value.get_object());
}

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
