#include "playback/StreamAuthorization.h"

#include "auth/Destination.h"

QMap<QString, QString> streamAuthorization(const QUrl& address, const StreamTokens& tokens) {
    std::optional<QString> token;
    if (Destination::mayCarryCredentials(address, tokens.accountOrigin, tokens.plainLoopbackAllowed)) {
        token = tokens.accountToken;
    } else if (Destination::mayCarryCredentials(address, tokens.googleApiOrigin, tokens.plainLoopbackAllowed)) {
        token = tokens.driveToken;
    }
    if (!token || token->isEmpty()) {
        return {};
    }
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token}};
}
