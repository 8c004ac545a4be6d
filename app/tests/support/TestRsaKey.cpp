/*
 * Generates a throwaway 2048-bit RSA key at construction and signs compact RS256 JWTs with it. It
 * also exports the public modulus and exponent as a JWK, so a verifier under test can check those
 * signatures. The OpenSSL key sits behind a private struct, which frees it when the object is
 * destroyed.
 */
#include "TestRsaKey.h"

#include <QJsonDocument>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace {

// JWT segments use unpadded base64url: the two bytes "hi" encode to aGk, not aGk=.
QByteArray base64url(const QByteArray& raw) {
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

// Owns the OpenSSL key. EVP_PKEY_free accepts null, so a Key whose generation failed still
// destructs without trouble.
struct TestRsaKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

TestRsaKey::TestRsaKey() : m_key(std::make_unique<Key>()) {
    m_key->pkey = EVP_RSA_gen(2048);
    // A failed generation leaves null. Construction throws rather than leaving an object that
    // cannot sign.
    if (m_key->pkey == nullptr) {
        throw std::runtime_error("could not make an RSA key");
    }
}

// Defined here, where Key is a complete type, so that unique_ptr can delete it.
TestRsaKey::~TestRsaKey() = default;

QByteArray TestRsaKey::signJwt(const QJsonObject& header, const QJsonObject& claims) const {
    // The signature covers base64url(header) + '.' + base64url(claims), each built from compact
    // JSON.
    const QByteArray signedPart = base64url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
                                  base64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = 0;
    QByteArray signature;
    // The first EVP_DigestSign call has a null buffer and only reports the largest signature size.
    // The second call writes the signature and sets the real length, which is 256 bytes for this
    // key.
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, m_key->pkey) == 1 &&
        EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(signedPart.constData()),
                       static_cast<size_t>(signedPart.size())) == 1) {
        signature.resize(static_cast<qsizetype>(length));
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(signedPart.constData()),
                       static_cast<size_t>(signedPart.size()));
        signature.resize(static_cast<qsizetype>(length));
    }
    EVP_MD_CTX_free(ctx);
    // If setup fails, the signature stays empty and the token ends in a bare dot.
    return signedPart + '.' + base64url(signature);
}

QJsonObject TestRsaKey::jwk(const QString& kid) const {
    const auto component = [&](const char* name) {
        BIGNUM* value = nullptr;
        // n and e come out as minimal big-endian byte strings. The exponent 65537 is 01 00 01,
        // which encodes to AQAB. The 256-byte modulus becomes 342 characters.
        EVP_PKEY_get_bn_param(m_key->pkey, name, &value);
        QByteArray bytes(BN_num_bytes(value), '\0');
        BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
        BN_free(value);
        return QString::fromLatin1(base64url(bytes));
    };
    return QJsonObject{{QStringLiteral("kty"), QStringLiteral("RSA")},
                       {QStringLiteral("kid"), kid},
                       {QStringLiteral("alg"), QStringLiteral("RS256")},
                       {QStringLiteral("use"), QStringLiteral("sig")},
                       {QStringLiteral("n"), component(OSSL_PKEY_PARAM_RSA_N)},
                       {QStringLiteral("e"), component(OSSL_PKEY_PARAM_RSA_E)}};
}
