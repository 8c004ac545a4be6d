#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <stdexcept>
#include <utility>

// What an OAuth 2.0 public client (no secret in the program, or an optional one)
// needs to know of its provider.
struct OAuthClientConfig {
    QString providerName; // "Google", in messages
    QUrl authorizeUrl;
    QUrl tokenUrl;
    QString clientId;
    std::optional<QString> clientSecret;
    QStringList scopes; // sent in this order, separated by spaces
    quint16 redirectPort = 0; // 0 picks a free port
    QString redirectPath = QStringLiteral("/");
    QList<std::pair<QString, QString>> extraAuthorizeParams;
};

// The answer of a token endpoint.
struct TokenGrant {
    QString accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> idToken;
    std::optional<QDateTime> expiresAt;
};

// The provider refused a grant (a revoked or expired refresh token, a wrong client):
// only asking the user to sign in again helps.
class TokenRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A provider answered with an error status. `status` is the HTTP status.
class ProviderError : public std::runtime_error {
public:
    ProviderError(const QString& message, int status)
        : std::runtime_error(message.toStdString()), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};
