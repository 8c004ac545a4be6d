#pragma once

#include "auth/HttpCall.h"
#include "auth/OAuthDesktopFlow.h"
#include "auth/OAuthSession.h"
#include "models/Track.h"
#include "sources/TemporaryLinks.h"
#include "sources/WalkControl.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class AuthorizedClient;
class ForwardedRedirect;
class QNetworkAccessManager;

// Dropbox's authorization page and its API origin (RPC endpoints and the token endpoint).
struct DropboxEndpoints {
    QUrl authorize;
    QUrl api;

    static DropboxEndpoints published();
    // The published ones; development builds take RIZAZO_DROPBOX_AUTH_URL and
    // RIZAZO_DROPBOX_API_ORIGIN from the environment.
    static DropboxEndpoints configured();
};

// One row of a Dropbox folder listing.
struct DropboxEntry {
    bool isFolder = false;
    QString name;
    QString path; // path_display
    QString id;   // "id:..."
    std::optional<qint64> size;
};

// The Dropbox credentials of this device and the API v2 calls the program makes: one
// folder's listing, the walk of a linked folder, short-lived download links, the
// existence check and the account e-mail. Every call goes through one authorized
// client: the token is renewed before it runs out and once more on a 401.
class DropboxSource : public QObject {
    Q_OBJECT
public:
    static inline const QString kRedirectUri = QStringLiteral("rizazodedodoruzor://oauth/dropbox");
    static inline const QString kReconnect = QStringLiteral("Dropbox session expired — reconnect");
    static constexpr size_t kWalkLimit = 500;
    // How long a temporary link serves downloads.
    static constexpr std::chrono::hours kLinkLifetime{4};

    DropboxSource(QString appKey, DropboxEndpoints endpoints, OAuthDesktopFlow::BrowserOpener openBrowser,
                  bool allowLoopbackHttp, QObject* parent = nullptr);
    ~DropboxSource() override;

    bool isSignedIn() const { return m_session->isSignedIn(); }
    // An app key is built in: the browser sign-in and token renewal can run.
    bool isConfigured() const { return !m_appKey.trimmed().isEmpty(); }
    const std::optional<QString>& email() const { return m_email; }
    OAuthSession& session() { return *m_session; }
    const DropboxEndpoints& endpoints() const { return m_endpoints; }
    OAuthClientConfig clientConfig() const;

    // The browser sign-in: PKCE, offline access, the answer on kRedirectUri handed in
    // through offerRedirect(). Keeps the tokens and loads the e-mail.
    QCoro::Task<> signIn();
    // A forwarded address of the program's scheme: true when it belonged to the
    // sign-in that is waiting (which it then completes or fails).
    bool offerRedirect(const QUrl& address);
    bool signingIn() const;
    void cancelSignIn();
    // Tokens from the secure store. A refresh token is only used with an app key.
    void restore(std::optional<QString> accessToken, std::optional<QString> refreshToken,
                 std::optional<QDateTime> expiresAt);
    QCoro::Task<bool> refreshAccessTokenIfPossible();
    // Forgets the tokens, the e-mail and the links, and asks Dropbox to revoke the
    // token without waiting for the answer.
    void signOut();

    QCoro::Task<std::vector<DropboxEntry>> listChildren(QString path);
    // At most kWalkLimit new media files under `path`, at any depth, as tracks: the ones
    // whose ids are `known` (the library holds them) are passed over and do not count.
    // With a control, the walk counts what it finds and can be stopped between pages.
    QCoro::Task<std::vector<Track>> listAudioVideo(QString path = QString(), WalkControlPtr control = {},
                                                   QSet<QString> known = {});
    QCoro::Task<QString> temporaryLink(QString path);
    // A download link for `path` that serves now: `stored` (a link kept in the library)
    // while it is within its lifetime and its host takes it, else a fresh one.
    QCoro::Task<QString> playableLink(QString path, std::optional<QString> stored = std::nullopt);
    TemporaryLinks& links() { return *m_links; }
    // False when Dropbox has no file at `path` (or an id) any more.
    QCoro::Task<bool> fileExists(QString path);
    QCoro::Task<> loadAccount();

signals:
    // New tokens arrived (sign-in or renewal): the owner stores them.
    void tokensChanged();
    // Dropbox refused the refresh token: the connection has ended.
    void revoked(QString reason);

private:
    struct Page {
        std::vector<DropboxEntry> entries;
        QString cursor;
        bool hasMore = false;
    };
    QCoro::Task<HttpReply> rpc(QString path, QByteArray body);
    QCoro::Task<Page> listPage(QString endpoint, QByteArray body);
    void requireToken() const;

    QString m_appKey;
    DropboxEndpoints m_endpoints;
    QNetworkAccessManager* m_network;
    OAuthDesktopFlow* m_flow;
    OAuthSession* m_session;
    std::unique_ptr<AuthorizedClient> m_client;
    std::unique_ptr<TemporaryLinks> m_links;
    QPointer<ForwardedRedirect> m_pending;
    std::optional<QString> m_email;
};
