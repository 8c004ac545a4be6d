/*
 * Chooses at most one bearer token for a stream request and returns it as an Authorization header,
 * or no headers at all.
 */
#include "playback/StreamAuthorization.h"

#include "auth/Destination.h"
#include "models/SourceTypes.h"

QMap<QString, QString> streamAuthorization(const QUrl& address, const std::optional<QString>& sourceType,
                                           const StreamTokens& tokens) {
    const auto goesTo = [&](const QUrl& origin) {
        return Destination::mayCarryCredentials(address, origin, tokens.plainLoopbackAllowed);
    };
    std::optional<QString> token;
    // The account token takes precedence; otherwise only the first cloud entry of the track's type
    // with a matching origin supplies one.
    if (goesTo(tokens.accountOrigin) && (!sourceType || *sourceType == SourceType::rivovad)) {
        token = tokens.accountToken;
    } else if (sourceType) {
        for (const CloudStreamToken& cloud : tokens.clouds) {
            if (cloud.sourceType == *sourceType && goesTo(cloud.origin)) {
                token = cloud.token;
                break;
            }
        }
    }
    // An empty token counts as none.
    if (!token || token->isEmpty()) {
        return {};
    }
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token}};
}
