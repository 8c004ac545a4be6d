#pragma once

#include "auth/HttpCall.h"
#include "auth/OAuthDesktopFlow.h"
#include "auth/OAuthSession.h"
#include "sources/CloudSource.h"
#include "sources/TemporaryLinks.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class AuthorizedClient;
class QNetworkAccessManager;

// The Microsoft identity platform's authorization and token endpoints, and Graph.
struct MicrosoftEndpoints {
    QUrl authorize;
    QUrl token;
    QUrl graph;

    static MicrosoftEndpoints published();
    // The published ones; development builds take RIZAZO_MICROSOFT_AUTH_URL,
    // RIZAZO_MICROSOFT_TOKEN_URL and RIZAZO_GRAPH_ORIGIN from the environment.
    static MicrosoftEndpoints configured();
};

// The OneDrive of this device's user through Microsoft Graph v1.0: a folder's
// children (every page), the walk of a linked folder, an item's download address,
// the existence check and the account name. The token is one the user pasted, or
// one from "Sign in with Microsoft" (then renewed like the others).
class OneDriveSource : public CloudSource {
    Q_OBJECT
public:
    // How long Graph's pre-authenticated download addresses serve.
    static constexpr std::chrono::minutes kLinkLifetime{60};
    static inline const QString kReconnect =
        QStringLiteral("OneDrive access has ended — connect OneDrive again");

    OneDriveSource(QString clientId, MicrosoftEndpoints endpoints,
                   OAuthDesktopFlow::BrowserOpener openBrowser, bool allowLoopbackHttp,
                   QObject* parent = nullptr);
    ~OneDriveSource() override;

    QString sourceType() const override;
    QString label() const override;
    QString reconnectText() const override { return kReconnect; }
    CloudStorageKeys storageKeys() const override;
    // A client id is built in: "Sign in with Microsoft" can run.
    bool isConfigured() const override { return !m_clientId.trimmed().isEmpty(); }
    std::optional<QString> accountName() const override { return m_accountName; }
    OAuthSession& session() override { return *m_session; }
    const OAuthSession& session() const override { return *m_session; }
    const MicrosoftEndpoints& endpoints() const { return m_endpoints; }
    OAuthClientConfig clientConfig() const;
    // Tests bind any free port; Microsoft accepts any port on a loopback redirect.
    void setRedirectPort(quint16 port) { m_redirectPort = port; }

    // The "access_token" member of an OAuth redirect's fragment becomes the token.
    void applyRedirectFragment(const QString& fragment);
    // Takes a pasted token (no renewal) and loads the account name.
    QCoro::Task<> connectWithToken(QString token);
    // The browser sign-in with a loopback redirect and PKCE; loads the account name.
    QCoro::Task<> signIn();
    void cancelSignIn() override;
    // Tokens from the secure store; the account's name is asked of Graph again.
    void restore(std::optional<QString> accessToken, std::optional<QString> refreshToken,
                 std::optional<QDateTime> expiresAt, std::optional<QString> account = std::nullopt) override;
    void signOut() override;

    QCoro::Task<> loadAccount() override;
    QCoro::Task<QString> temporaryLink(QString itemId);
    // A download link for `itemId` that serves now: `stored` (a link kept in the library)
    // while it is within its lifetime and its host takes it, else a fresh one.
    QCoro::Task<QString> playableLink(QString itemId, std::optional<QString> stored = std::nullopt);
    TemporaryLinks& links() { return *m_links; }
    QCoro::Task<bool> fileExists(QString itemId) override;
    // The stored download address while it still serves, else a fresh one.
    QCoro::Task<QString> playableAddress(Track track) override;
    QCoro::Task<QString> freshAddress(Track track) override;
    bool linksRunOut() const override { return true; }

protected:
    // `cursor` is the next page's address as Graph gave it.
    QCoro::Task<CloudPage> listPage(QString itemId, QString cursor, Listing listing) override;
    std::optional<Track> trackOf(const CloudItem& item) const override;
    QString cursorName() const override;

private:
    QCoro::Task<HttpReply> get(QUrl url);
    QUrl childrenUrl(const QString& itemId) const;
    QUrl itemUrl(const QString& itemId, const QString& suffix) const;

    QString m_clientId;
    MicrosoftEndpoints m_endpoints;
    quint16 m_redirectPort = 0;
    QNetworkAccessManager* m_network;
    OAuthDesktopFlow* m_flow;
    OAuthSession* m_session;
    std::unique_ptr<AuthorizedClient> m_client;
    std::unique_ptr<TemporaryLinks> m_links;
    std::optional<QString> m_accountName;
};
