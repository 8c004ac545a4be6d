#pragma once

#include "OAuthTypes.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class RedirectReceiver;
class QNetworkAccessManager;

// The authorization-code flow for installed applications: the system browser, a
// loopback redirect, PKCE S256 and a random state; then the code exchange and, later,
// the refresh-token grant at the provider's token endpoint. One flow for every
// provider the program signs in to.
class OAuthDesktopFlow : public QObject {
    Q_OBJECT
public:
    // Hands the authorization address to the browser; false when it could not be opened.
    using BrowserOpener = std::function<bool(const QUrl&)>;

    OAuthDesktopFlow(QNetworkAccessManager& network, BrowserOpener openBrowser, QObject* parent = nullptr);
    ~OAuthDesktopFlow() override;

    // How long the browser may take; a sign-in nobody finishes gives up after it.
    void setRedirectTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // Runs the whole sign-in. Throws with a readable message when the browser cannot
    // be opened ("Could not open browser for <provider> sign-in:\n<address>"), the user
    // declines, the state does not match, the wait times out or cancel() is called,
    // and when the provider refuses the code.
    QCoro::Task<TokenGrant> signIn(OAuthClientConfig config);
    // The same sign-in with the answer coming back through `receiver` (an address of
    // the program's own scheme) instead of a loopback listener.
    QCoro::Task<TokenGrant> signIn(OAuthClientConfig config, std::unique_ptr<RedirectReceiver> receiver);
    // Ends a sign-in that waits for the browser; the program stays usable.
    void cancel();
    bool signingIn() const { return !m_redirect.isNull(); }

    // The refresh-token grant. Throws TokenRefused when the provider refuses the
    // token, ProviderError for other error statuses and NetworkError without an answer.
    QCoro::Task<TokenGrant> refresh(OAuthClientConfig config, QString refreshToken);

    static QUrl authorizationUrl(const OAuthClientConfig& config, const QString& redirectUri,
                                 const QByteArray& state, const QByteArray& challenge);
    // Reads a token endpoint's answer; `refusal` is what an error status becomes.
    static TokenGrant parseGrant(int status, const QByteArray& body, const QString& providerName,
                                 bool refusalMeansRevoked);

private:
    QCoro::Task<TokenGrant> tokenRequest(OAuthClientConfig config, QList<std::pair<QString, QString>> form,
                                         bool refusalMeansRevoked);

    QNetworkAccessManager& m_network;
    BrowserOpener m_openBrowser;
    std::chrono::milliseconds m_timeout{std::chrono::minutes(5)};
    QPointer<RedirectReceiver> m_redirect;
};
