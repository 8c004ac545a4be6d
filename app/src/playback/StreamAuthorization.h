#pragma once

#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

// The bearer tokens a stream may carry, each bound to the one origin that issued it.
struct StreamTokens {
    QUrl accountOrigin; // the account server (hosted files)
    std::optional<QString> accountToken;
    QUrl googleApiOrigin{QStringLiteral("https://www.googleapis.com")}; // Drive content
    std::optional<QString> driveToken;
    // Development builds talk to an account server on loopback over plain http.
    bool plainLoopbackAllowed = false;
};

// The headers a request to `address` carries: a token goes only to the origin that
// issued it (scheme, host and port), never over plain http except to a loopback
// address where that is allowed, and never because of what kind of track asked.
// Everything else gets no credentials at all.
QMap<QString, QString> streamAuthorization(const QUrl& address, const StreamTokens& tokens);
