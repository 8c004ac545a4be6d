#include "OAuthSession.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

struct OAuthSession::Renewal : QObject {
    Q_OBJECT
public:
    bool finished = false;
    QString token;
    std::exception_ptr error;

signals:
    void done();
};

OAuthSession::OAuthSession(Refresher refresher, QObject* parent)
    : QObject(parent), m_refresher(std::move(refresher)), m_clock([] { return QDateTime::currentDateTimeUtc(); }) {}

OAuthSession::~OAuthSession() = default;

void OAuthSession::accept(const TokenGrant& grant) {
    m_accessToken = grant.accessToken;
    m_expiresAt = grant.expiresAt;
    if (grant.refreshToken && !grant.refreshToken->isEmpty()) {
        m_refreshToken = grant.refreshToken;
    }
}

void OAuthSession::setAccessToken(std::optional<QString> token, std::optional<QDateTime> expiresAt) {
    m_accessToken = std::move(token);
    m_expiresAt = std::move(expiresAt);
}

void OAuthSession::clear() {
    m_accessToken.reset();
    m_refreshToken.reset();
    m_expiresAt.reset();
    m_renewedAt.reset();
    ++m_epoch;
    // Waiters of a renewal in flight learn of its end from runRenewal, which finds the
    // epoch moved on; the next renewal (after a new sign-in) starts afresh.
    m_renewal.reset();
}

QCoro::Task<QString> OAuthSession::freshAccessToken(std::chrono::seconds minValidity) {
    if (!canAuthorize()) {
        throw std::runtime_error("not connected");
    }
    const bool expiring = !isSignedIn() || (m_expiresAt && m_clock().addSecs(minValidity.count()) >= *m_expiresAt);
    if (expiring && m_refreshToken) {
        co_return co_await renew();
    }
    // Without a refresh token the token in hand is the best there is; the provider judges it.
    co_return m_accessToken.value_or(QString());
}

QCoro::Task<QString> OAuthSession::renew() {
    if (!m_refreshToken || m_refreshToken->isEmpty()) {
        throw TokenRefused("No refresh token: sign in again");
    }
    std::shared_ptr<Renewal> renewal = m_renewal;
    if (!renewal) {
        renewal = std::make_shared<Renewal>();
        m_renewal = renewal;
        [[maybe_unused]] auto started = runRenewal(this, renewal, *m_refreshToken);
    }
    if (!renewal->finished) {
        co_await qCoro(renewal.get(), &Renewal::done);
    }
    if (renewal->error) {
        std::rethrow_exception(renewal->error);
    }
    QString token = renewal->token;
    co_return token;
}

// Tasks are made before they are awaited, and tokens copied into locals before they
// are returned: GCC 12 destroys some temporaries of a co_await expression twice.
QCoro::Task<QString> OAuthSession::renewRefused(QString refusedToken) {
    if (!m_renewal && isSignedIn() && *m_accessToken != refusedToken) {
        const QString current = *m_accessToken; // renewed by another caller since the request left
        co_return current;
    }
    QCoro::Task<QString> renewing = renew();
    const QString token = co_await std::move(renewing);
    co_return token;
}

QCoro::Task<QString> OAuthSession::renewUnlessRenewedWithin(std::chrono::seconds recent) {
    if (!m_renewal && isSignedIn() && m_renewedAt && m_clock() < m_renewedAt->addSecs(recent.count())) {
        const QString current = *m_accessToken;
        co_return current;
    }
    QCoro::Task<QString> renewing = renew();
    const QString token = co_await std::move(renewing);
    co_return token;
}

QCoro::Task<> OAuthSession::runRenewal(OAuthSession* raw, std::shared_ptr<Renewal> renewal, QString token) {
    QPointer<OAuthSession> self(raw);
    const quint64 epoch = raw->m_epoch;
    std::optional<TokenGrant> grant;
    bool refused = false;
    QString reason;
    try {
        grant = co_await self->m_refresher(token);
    } catch (const TokenRefused& e) {
        refused = true;
        reason = QString::fromUtf8(e.what());
        renewal->error = std::current_exception();
    } catch (...) {
        renewal->error = std::current_exception();
    }
    // The session the renewal was started for: not signed out or disconnected since,
    // and still holding the refresh token the renewal used.
    const bool current = self && self->m_epoch == epoch && self->m_refreshToken == token;
    if (grant && !current) {
        // Signed out, disconnected or signed in anew while the provider answered: these
        // tokens belong to nobody and must not be written back anywhere.
        grant.reset();
        if (self && self->isSignedIn()) {
            renewal->token = *self->m_accessToken;
        } else {
            renewal->error = std::make_exception_ptr(std::runtime_error("not connected"));
        }
    }
    if (self) {
        if (grant) {
            self->accept(*grant);
            self->m_renewedAt = self->m_clock();
            renewal->token = grant->accessToken;
        } else if (refused && current) {
            // Only the provider's refusal ends the connection; a network failure keeps everything.
            self->clear();
        } else {
            refused = false; // new tokens arrived meanwhile (a sign-in): they stay
        }
        if (self->m_renewal == renewal) {
            self->m_renewal.reset();
        }
    }
    renewal->finished = true;
    emit renewal->done();
    if (self && grant) {
        emit self->tokensChanged();
    } else if (self && refused) {
        emit self->revoked(reason);
    }
}

#include "OAuthSession.moc"
