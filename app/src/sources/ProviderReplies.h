#pragma once

#include "auth/HttpCall.h"
#include "auth/OAuthTypes.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

// Reading the JSON answers of cloud providers: one rule for what counts as unreadable,
// and the small conversions every source makes.
namespace ProviderReplies {

// The answer as a JSON object; anything else throws ProviderError("<provider> sent an
// unreadable answer").
QJsonObject object(const HttpReply& reply, const QString& provider);
// A size member: a non-negative whole number, or none (absent or of another type).
std::optional<qint64> size(const QJsonValue& value);
// A file name without its extension: up to the last dot, the whole name without one.
QString titleOf(const QString& name);
// `origin` with `path` appended to its own path.
QUrl join(const QUrl& origin, const QString& path);
// A stored token without surrounding blanks; none when it is absent or blank.
std::optional<QString> trimmed(const std::optional<QString>& text);
// A JSON body of one text member, {"<name>": value}.
QByteArray jsonBody(const char* name, const QString& value);

} // namespace ProviderReplies
