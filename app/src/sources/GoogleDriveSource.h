#pragma once

#include "GoogleOAuthDesktop.h"
#include "auth/HttpCall.h"
#include "auth/OAuthSession.h"
#include "models/Track.h"
#include "sources/WalkControl.h"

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

// One row of a Drive folder listing.
struct DriveItem {
    QString id;
    bool isFolder = false;
    QString mime;
    QString name;
    std::optional<qint64> size;
};

// The Google Drive credentials of this device and the Drive v3 calls the program makes:
// one folder's listing for the folder screens, the walk of a linked folder for
// indexing, the existence check and the streaming address of a file. Every Drive
// request goes through one authorized client that renews the token on 401.
class GoogleDriveSource : public QObject {
    Q_OBJECT
public:
    static constexpr size_t kWalkLimit = 500;
    static inline const QString kFolderMime = QStringLiteral("application/vnd.google-apps.folder");
    // What a Drive call fails with once Google refused the stored refresh token.
    static inline const QString kReconnect = QStringLiteral("Google Drive access has ended — connect Google Drive again");

    GoogleDriveSource(QString clientId, GoogleEndpoints endpoints, OAuthDesktopFlow::BrowserOpener openBrowser,
                      bool allowLoopbackHttp, QObject* parent = nullptr);
    ~GoogleDriveSource() override;

    bool isSignedIn() const { return m_session->isSignedIn(); }
    static bool supportsGoogleSignIn() { return true; }
    // A client id is configured: the browser sign-in can run.
    bool isConfigured() const { return !m_clientId.trimmed().isEmpty(); }
    const std::optional<QString>& email() const { return m_email; }
    OAuthSession& session() { return *m_session; }
    OAuthDesktopFlow& flow() { return *m_flow; }
    GoogleOAuthDesktop& oauth() { return *m_oauth; }
    const GoogleEndpoints& endpoints() const { return m_endpoints; }

    // The browser sign-in; keeps access token, e-mail and refresh token in memory (the
    // caller stores them when its own sign-in succeeded).
    QCoro::Task<GoogleAuthResult> signIn();
    void cancelSignIn();
    void connectWithAccessToken(QString token, QString email, std::optional<QDateTime> expiresAt = std::nullopt);
    void restoreRefreshToken(QString token);
    QCoro::Task<bool> refreshAccessTokenIfPossible();
    // Forgets the tokens and the e-mail, and asks Google to revoke the grant without
    // waiting for the answer.
    void signOut();

    QCoro::Task<std::vector<DriveItem>> listChildren(QString folderId);
    // At most kWalkLimit new files under the folder, at any depth, as tracks: the ones
    // whose ids are `known` (the library holds them) are passed over and do not count.
    // With a control, the walk counts what it finds and can be stopped between pages.
    QCoro::Task<std::vector<Track>> listMediaUnderFolder(QString folderId, WalkControlPtr control = {},
                                                         QSet<QString> known = {});
    QCoro::Task<bool> fileExists(QString fileId);

    // The media download address of a file.
    QString mediaUrl(const QString& fileId) const;
    // An access token valid for at least `minValidity`, renewed first when needed.
    QCoro::Task<QString> freshAccessToken(std::chrono::seconds minValidity = std::chrono::seconds(60));
    // The "Authorization" value for a stream at `url`; none when the Drive token may
    // not go there (another origin, plain http) or there is no Drive session.
    QCoro::Task<std::optional<QString>> authorizationFor(QUrl url);

signals:
    // A renewal brought new tokens: the owner stores them.
    void tokensChanged();
    // Google refused the refresh token: the Drive connection has ended.
    void revoked(QString reason);

private:
    struct Page {
        std::vector<DriveItem> items;
        QString nextPageToken;
    };
    QCoro::Task<HttpReply> get(QUrl url);
    QCoro::Task<Page> listPage(QString folderId, QString pageToken, bool ordered);
    void requireToken() const;
    QUrl apiUrl(const QString& path) const;
    void revoke(const QString& token);

    QString m_clientId;
    GoogleEndpoints m_endpoints;
    bool m_allowLoopbackHttp;
    QNetworkAccessManager* m_network;
    OAuthDesktopFlow* m_flow;
    std::unique_ptr<GoogleOAuthDesktop> m_oauth;
    OAuthSession* m_session;
    std::unique_ptr<AuthorizedClient> m_client;
    std::optional<QString> m_email;
};
