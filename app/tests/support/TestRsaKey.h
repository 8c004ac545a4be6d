#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <memory>

// An RSA key made for one test run: signs RS256 JSON Web Tokens the way Google signs
// its ID tokens, and publishes its public half as a JWK.
class TestRsaKey {
public:
    TestRsaKey();
    ~TestRsaKey();

    // header.payload.signature, all base64url.
    QByteArray signJwt(const QJsonObject& header, const QJsonObject& claims) const;
    QJsonObject jwk(const QString& kid) const;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};
