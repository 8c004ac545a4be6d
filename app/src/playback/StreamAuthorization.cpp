#include "playback/StreamAuthorization.h"

#include <QHostAddress>

namespace {

int portOf(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool isLoopback(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.isValid() && b.isValid() && !a.host().isEmpty() &&
           a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

QMap<QString, QString> streamAuthorization(const QUrl& address, const StreamTokens& tokens) {
    const QString scheme = address.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    const bool plainAllowed =
        scheme == QLatin1String("http") && tokens.plainLoopbackAllowed && isLoopback(address);
    if (!secure && !plainAllowed) {
        return {};
    }
    // User information in an address ("https://user@host") is no part of an origin
    // we trust.
    if (!address.userInfo().isEmpty()) {
        return {};
    }
    std::optional<QString> token;
    if (sameOrigin(address, tokens.accountOrigin)) {
        token = tokens.accountToken;
    } else if (sameOrigin(address, tokens.googleApiOrigin)) {
        token = tokens.driveToken;
    }
    if (!token || token->isEmpty()) {
        return {};
    }
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token}};
}
