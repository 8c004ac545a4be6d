#pragma once

#include "auth/HttpCall.h"
#include "auth/OAuthDesktopFlow.h"
#include "auth/OAuthSession.h"
#include "sources/CloudSource.h"
#include "sources/TemporaryLinks.h"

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

// The Dropbox credentials of this device and the API v2 calls the program makes: one
// folder's listing, the walk of a linked folder, short-lived download links, the
// existence check and the account e-mail. Every call goes through one authorized
// client: the token is renewed before it runs out and once more on a 401.
class DropboxSource : public CloudSource {
    Q_OBJECT
public:
    static inline const QString kRedirectUri = QStringLiteral("rizazodedodoruzor://oauth/dropbox");
    static inline const QString kReconnect = QStringLiteral("Dropbox session expired — reconnect");
    // How long a temporary link serves downloads.
    static constexpr std::chrono::hours kLinkLifetime{4};

    DropboxSource(QString appKey, DropboxEndpoints endpoints, OAuthDesktopFlow::BrowserOpener openBrowser,
                  bool allowLoopbackHttp, QObject* parent = nullptr);
    ~DropboxSource() override;

    QString sourceType() const override;
    QString label() const override;
    QString reconnectText() const override { return kReconnect; }
    CloudStorageKeys storageKeys() const override;
    // An app key is built in: the browser sign-in and token renewal can run.
    bool isConfigured() const override { return !m_appKey.trimmed().isEmpty(); }
    const std::optional<QString>& email() const { return m_email; }
    std::optional<QString> accountName() const override { return m_email; }
    OAuthSession& session() override { return *m_session; }
    const OAuthSession& session() const override { return *m_session; }
    const DropboxEndpoints& endpoints() const { return m_endpoints; }
    OAuthClientConfig clientConfig() const;

    // The browser sign-in: PKCE, offline access, the answer on kRedirectUri handed in
    // through offerRedirect(). Keeps the tokens and loads the e-mail.
    QCoro::Task<> signIn();
    // A forwarded address of the program's scheme: true when it belonged to the
    // sign-in that is waiting (which it then completes or fails).
    bool offerRedirect(const QUrl& address) override;
    bool signingIn() const;
    void cancelSignIn() override;
    // Tokens from the secure store. A refresh token is only used with an app key; the
    // e-mail is asked of Dropbox again.
    void restore(std::optional<QString> accessToken, std::optional<QString> refreshToken,
                 std::optional<QDateTime> expiresAt, std::optional<QString> account = std::nullopt) override;
    // Forgets the tokens, the e-mail and the links, and asks Dropbox to revoke the
    // token without waiting for the answer.
    void signOut() override;

    QCoro::Task<QString> temporaryLink(QString path);
    // A download link for `path` that serves now: `stored` (a link kept in the library)
    // while it is within its lifetime and its host takes it, else a fresh one.
    QCoro::Task<QString> playableLink(QString path, std::optional<QString> stored = std::nullopt);
    TemporaryLinks& links() { return *m_links; }
    // False when Dropbox has no file at `path` (or an id) any more.
    QCoro::Task<bool> fileExists(QString path) override;
    // Tracks of a linked folder keep a download link in their path: the file id names
    // the file for as long as it exists, wherever it is moved.
    QString checkIdOf(const Track& track) const override;
    QCoro::Task<> loadAccount() override;
    // The first batch of new files, each with a download link where Dropbox gives one.
    QCoro::Task<std::vector<Track>> prepareIndexed(std::vector<Track> tracks,
                                                   WalkControlPtr control) override;
    // The stored link while it still serves, else a fresh one for the track's path or id.
    QCoro::Task<QString> playableAddress(Track track) override;
    QCoro::Task<QString> freshAddress(Track track) override;
    bool linksRunOut() const override { return true; }

protected:
    // A walk reads the folder recursively: its pages hold no folders to descend into.
    QCoro::Task<CloudPage> listPage(QString path, QString cursor, Listing listing) override;
    std::optional<Track> trackOf(const CloudItem& item) const override;
    QString cursorName() const override;

private:
    QCoro::Task<HttpReply> rpc(QString path, QByteArray body);
    // The path or id a link is asked for.
    static QString linkSubject(const Track& track);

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
