#pragma once

#include "auth/HttpCall.h"
#include "auth/OAuthDesktopFlow.h"
#include "auth/OAuthSession.h"
#include "models/Track.h"
#include "sources/TemporaryLinks.h"
#include "sources/WalkControl.h"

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

// One row of a OneDrive folder listing.
struct OneDriveItem {
    QString id;
    bool isFolder = false;
    QString name;
    std::optional<qint64> size;
};

// The OneDrive of this device's user through Microsoft Graph v1.0: a folder's
// children (every page), the walk of a linked folder, an item's download address,
// the existence check and the account name. The token is one the user pasted, or
// one from "Sign in with Microsoft" (then renewed like the others).
class OneDriveSource : public QObject {
    Q_OBJECT
public:
    static constexpr size_t kWalkLimit = 500;
    // How long Graph's pre-authenticated download addresses serve.
    static constexpr std::chrono::minutes kLinkLifetime{60};
    static inline const QString kReconnect =
        QStringLiteral("OneDrive access has ended — connect OneDrive again");

    OneDriveSource(QString clientId, MicrosoftEndpoints endpoints,
                   OAuthDesktopFlow::BrowserOpener openBrowser, bool allowLoopbackHttp,
                   QObject* parent = nullptr);
    ~OneDriveSource() override;

    bool isSignedIn() const { return m_session->isSignedIn(); }
    // A client id is built in: "Sign in with Microsoft" can run.
    bool isConfigured() const { return !m_clientId.trimmed().isEmpty(); }
    const std::optional<QString>& accountName() const { return m_accountName; }
    OAuthSession& session() { return *m_session; }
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
    void cancelSignIn();
    void restore(std::optional<QString> accessToken, std::optional<QString> refreshToken,
                 std::optional<QDateTime> expiresAt);
    void signOut();

    QCoro::Task<> loadAccount();
    QCoro::Task<std::vector<OneDriveItem>> listChildren(QString itemId);
    // At most kWalkLimit new media files under the item, at any depth, as tracks: the
    // ones whose ids are `known` (the library holds them) are passed over and do not
    // count. With a control, the walk counts what it finds and can be stopped between pages.
    QCoro::Task<std::vector<Track>> listMediaUnderFolder(QString itemId, WalkControlPtr control = {},
                                                         QSet<QString> known = {});
    QCoro::Task<std::vector<Track>> listAudioVideo() { return listMediaUnderFolder(QStringLiteral("root")); }
    QCoro::Task<QString> temporaryLink(QString itemId);
    // A download link for `itemId` that serves now: `stored` (a link kept in the library)
    // while it is within its lifetime and its host takes it, else a fresh one.
    QCoro::Task<QString> playableLink(QString itemId, std::optional<QString> stored = std::nullopt);
    TemporaryLinks& links() { return *m_links; }
    QCoro::Task<bool> fileExists(QString itemId);

signals:
    void tokensChanged();
    void revoked(QString reason);

private:
    struct Page {
        std::vector<OneDriveItem> items; // folders and media files only
        QUrl next;                       // empty on the last page
    };
    QCoro::Task<HttpReply> get(QUrl url);
    QCoro::Task<Page> listPage(QUrl url);
    QUrl childrenUrl(const QString& itemId) const;
    QUrl itemUrl(const QString& itemId, const QString& suffix) const;
    void requireToken() const;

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
