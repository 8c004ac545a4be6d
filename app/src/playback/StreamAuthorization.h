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

// The headers a request to `address` carries for a track of `sourceType` ("gdrive",
// "rivovad", ...; none when the track is not known). A token needs both: the
// destination must be the origin that issued it (scheme, host and port; never plain
// http except to a loopback address where that is allowed), and the track must belong
// to that token's owner. The account token goes to the account server for hosted
// tracks (or an unknown one: the server's own files); the Drive token goes to Google's
// API only for Drive tracks, so a link of another provider that happens to point
// there never carries it. Everything else gets no credentials at all.
QMap<QString, QString> streamAuthorization(const QUrl& address, const std::optional<QString>& sourceType,
                                           const StreamTokens& tokens);
