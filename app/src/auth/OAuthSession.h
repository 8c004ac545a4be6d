#pragma once

#include "OAuthTypes.h"

#include <QDateTime>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The tokens one provider gave this device, and their renewal while in use. An access
// token is handed out only while it stays valid for the time the caller asks for;
// otherwise it is renewed first, by one refresh that concurrent callers share.
// A refresh the provider refuses ends the connection (tokens forgotten, revoked()); a
// refresh that cannot reach the provider changes nothing. A refresh that answers after
// clear() (a sign-out or a disconnect) brings nothing back: its tokens are dropped.
class OAuthSession : public QObject {
    Q_OBJECT
public:
    using Refresher = std::function<QCoro::Task<TokenGrant>(QString refreshToken)>;
    using Clock = std::function<QDateTime()>;

    explicit OAuthSession(Refresher refresher, QObject* parent = nullptr);
    ~OAuthSession() override;

    void setClock(Clock clock) { m_clock = std::move(clock); }

    bool isSignedIn() const { return m_accessToken && !m_accessToken->isEmpty(); }
    // A token in hand, or a refresh token to get one: requests can be authorised.
    bool canAuthorize() const { return isSignedIn() || m_refreshToken.has_value(); }
    const std::optional<QString>& accessToken() const { return m_accessToken; }
    const std::optional<QString>& refreshToken() const { return m_refreshToken; }
    const std::optional<QDateTime>& expiresAt() const { return m_expiresAt; }

    // Takes a new grant (sign-in). A grant without a refresh token keeps the old one.
    void accept(const TokenGrant& grant);
    void setAccessToken(std::optional<QString> token, std::optional<QDateTime> expiresAt = std::nullopt);
    void setRefreshToken(std::optional<QString> token) { m_refreshToken = std::move(token); }
    // Forgets every token; a renewal still on its way is void from now on.
    void clear();

    // An access token valid for at least `minValidity`. Throws the renewal's failure,
    // or std::runtime_error("not connected") when there is no token at all.
    QCoro::Task<QString> freshAccessToken(std::chrono::seconds minValidity = std::chrono::seconds(60));
    // Renews now; the token after renewal. Without a refresh token throws TokenRefused.
    // A renewal on its way is joined, never doubled: providers that rotate refresh
    // tokens end the connection when an old one is used twice.
    QCoro::Task<QString> renew();
    // For a caller whose request was refused with `refusedToken`: when another caller
    // renewed meanwhile, the token in hand is the answer; otherwise renews (joined).
    QCoro::Task<QString> renewRefused(QString refusedToken);
    // For a caller that cannot tell which token was refused (a stream a player reopens):
    // a token a renewal brought less than `recent` ago is not renewed again, so a window
    // of refused streams costs one renewal.
    QCoro::Task<QString> renewUnlessRenewedWithin(std::chrono::seconds recent);

signals:
    // New tokens arrived by renewal: the owner stores them.
    void tokensChanged();
    // The provider refused the refresh token; the tokens are gone.
    void revoked(QString reason);

private:
    struct Renewal;
    static QCoro::Task<> runRenewal(OAuthSession* self, std::shared_ptr<Renewal> renewal, QString token);

    Refresher m_refresher;
    Clock m_clock;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    std::optional<QDateTime> m_expiresAt;
    std::shared_ptr<Renewal> m_renewal;
    // Counts clear(): a renewal that started under an older count is void.
    quint64 m_epoch = 0;
    std::optional<QDateTime> m_renewedAt;
};
