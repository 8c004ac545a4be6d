#pragma once

#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// A cloud source's token and the one origin its streams may carry it to.
struct CloudStreamToken {
    QString sourceType;
    QUrl origin;
    std::optional<QString> token;
};

// The bearer tokens a stream may carry, each bound to the one origin that issued it.
struct StreamTokens {
    QUrl accountOrigin; // the account server (hosted files)
    std::optional<QString> accountToken;
    // The cloud sources whose streams carry their own token (others' links carry their
    // authorization in the address).
    std::vector<CloudStreamToken> clouds;
    // Development builds talk to an account server on loopback over plain http.
    bool plainLoopbackAllowed = false;
};

// The headers a request to `address` carries for a track of `sourceType` ("rivovad", a
// cloud's type, ...; none when the track is not known). A token needs both: the
// destination must be the origin that issued it (scheme, host and port; never plain
// http except to a loopback address where that is allowed), and the track must belong
// to that token's owner. The account token goes to the account server for hosted
// tracks (or an unknown one: the server's own files); a cloud's token goes to its
// origin only for that cloud's tracks, so a link of another provider that happens to
// point there never carries it. Everything else gets no credentials at all.
QMap<QString, QString> streamAuthorization(const QUrl& address, const std::optional<QString>& sourceType,
                                           const StreamTokens& tokens);
