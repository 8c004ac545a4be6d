#pragma once

#include <QByteArray>

// Proof Key for Code Exchange (RFC 7636) and the random values of an OAuth flow.
namespace Pkce {

// `bytes` bytes from the system's secure random source, base64url without padding.
QByteArray randomUrlSafe(int bytes);

struct Pair {
    QByteArray verifier;  // 43 characters of the unreserved set
    QByteArray challenge; // base64url(SHA-256(verifier)), method S256
};

Pair make();
QByteArray challengeFor(const QByteArray& verifier);

} // namespace Pkce
