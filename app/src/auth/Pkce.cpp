/*
 * Produces PKCE verifiers, their S256 challenges and random state values, all as unpadded
 * base64url text drawn from the system's cryptographic random source.
 */
#include "Pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <vector>

namespace {

constexpr auto kUrlSafe = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

} // namespace

QByteArray Pkce::randomUrlSafe(int bytes) {
    // The count of 32-bit words is rounded up: 30 bytes need 8 words, and only the first 30 of the
    // 32 filled bytes are used.
    std::vector<quint32> words(static_cast<size_t>((bytes + 3) / 4));
    // system() reads the operating system's cryptographic source, never a seeded generator.
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    const QByteArray raw(reinterpret_cast<const char*>(words.data()), bytes);
    return raw.toBase64(kUrlSafe);
}

QByteArray Pkce::challengeFor(const QByteArray& verifier) {
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kUrlSafe);
}

Pkce::Pair Pkce::make() {
    Pair pair;
    // 32 bytes encode to 43 characters, the shortest verifier RFC 7636 allows.
    pair.verifier = randomUrlSafe(32);
    pair.challenge = challengeFor(pair.verifier);
    return pair;
}
