/*
 * Turns a cloud provider's JSON answer into values: an answer that is not a JSON object throws
 * ProviderError with the reply's status, and small helpers convert sizes, file names, addresses,
 * stored tokens and one-member request bodies.
 */
#include "ProviderReplies.h"

#include <QJsonDocument>

#include <cmath>

QJsonObject ProviderReplies::object(const HttpReply& reply, const QString& provider) {
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        throw ProviderError(provider + QStringLiteral(" sent an unreadable answer"), reply.status);
    }
    return doc.object();
}

std::optional<qint64> ProviderReplies::size(const QJsonValue& value) {
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    // Negative, fractional or too large numbers give none, so 12.5 gives none and 4096.0 gives
    // 4096; the 9.0e15 cap stays below 2^53, where a double still holds every whole number
    // exactly.
    if (number < 0 || std::floor(number) != number || number > 9.0e15) {
        return std::nullopt;
    }
    return static_cast<qint64>(number);
}

QString ProviderReplies::titleOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QUrl ProviderReplies::join(const QUrl& origin, const QString& path) {
    QUrl url = origin;
    QString base = url.path();
    // Chopping a trailing slash keeps one slash at the seam: origin path "/v1.0/" and path "/me"
    // give "/v1.0/me".
    if (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    url.setPath(base + path, QUrl::TolerantMode);
    return url;
}

QByteArray ProviderReplies::jsonBody(const char* name, const QString& value) {
    return QJsonDocument(QJsonObject{{QLatin1String(name), value}}).toJson(QJsonDocument::Compact);
}

std::optional<QString> ProviderReplies::trimmed(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return text->trimmed();
}
