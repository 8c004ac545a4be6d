#pragma once

#include "GoogleOAuthDesktop.h"
#include "auth/HttpCall.h"
#include "auth/OAuthSession.h"
#include "sources/CloudSource.h"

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

// The Google Drive credentials of this device and the Drive v3 calls the program makes:
// one folder's listing for the folder screens, the walk of a linked folder for
// indexing, the existence check and the streaming address of a file. Every Drive
// request goes through one authorized client that renews the token on 401.
class GoogleDriveSource : public CloudSource {
    Q_OBJECT
public:
    static inline const QString kFolderMime = QStringLiteral("application/vnd.google-apps.folder");
    // What a Drive call fails with once Google refused the stored refresh token.
    static inline const QString kReconnect = QStringLiteral("Google Drive access has ended — connect Google Drive again");

    GoogleDriveSource(QString clientId, GoogleEndpoints endpoints, OAuthDesktopFlow::BrowserOpener openBrowser,
                      bool allowLoopbackHttp, QObject* parent = nullptr);
    ~GoogleDriveSource() override;

    QString sourceType() const override;
    QString label() const override;
    QString reconnectText() const override { return kReconnect; }
    CloudStorageKeys storageKeys() const override;
    static bool supportsGoogleSignIn() { return true; }
    // A client id is configured: the browser sign-in can run.
    bool isConfigured() const override { return !m_clientId.trimmed().isEmpty(); }
    const std::optional<QString>& email() const { return m_email; }
    std::optional<QString> accountName() const override { return m_email; }
    // Google names the account at sign-in; there is nothing more to ask.
    QCoro::Task<> loadAccount() override;
    // Only a refresh token survived: renew it, start-up does not wait for Google.
    QCoro::Task<> resume() override;
    OAuthSession& session() override { return *m_session; }
    const OAuthSession& session() const override { return *m_session; }
    OAuthDesktopFlow& flow() { return *m_flow; }
    GoogleOAuthDesktop& oauth() { return *m_oauth; }
    const GoogleEndpoints& endpoints() const { return m_endpoints; }

    // The browser sign-in; keeps access token, e-mail and refresh token in memory (the
    // caller stores them when its own sign-in succeeded).
    QCoro::Task<GoogleAuthResult> signIn();
    void cancelSignIn() override;
    void connectWithAccessToken(QString token, QString email, std::optional<QDateTime> expiresAt = std::nullopt);
    void restoreRefreshToken(QString token);
    void restore(std::optional<QString> accessToken, std::optional<QString> refreshToken,
                 std::optional<QDateTime> expiresAt, std::optional<QString> account) override;
    // Forgets the tokens and the e-mail, and asks Google to revoke the grant without
    // waiting for the answer.
    void signOut() override;

    QCoro::Task<bool> fileExists(QString fileId) override;
    // The media address at the Drive origin this device talks to; a copy on this device
    // or an address already made plays from where it is.
    QCoro::Task<QString> playableAddress(Track track) override;
    std::optional<QUrl> credentialOrigin() const override { return m_endpoints.api; }
    Track streamable(const Track& track) const override;

    // The media download address of a file.
    QString mediaUrl(const QString& fileId) const;
    // An access token valid for at least `minValidity`, renewed first when needed.
    QCoro::Task<QString> freshAccessToken(std::chrono::seconds minValidity = std::chrono::seconds(60));
    // The "Authorization" value for a stream at `url`; none when the Drive token may
    // not go there (another origin, plain http) or there is no Drive session.
    QCoro::Task<std::optional<QString>> authorizationFor(QUrl url);

protected:
    QCoro::Task<CloudPage> listPage(QString folderId, QString pageToken, Listing listing) override;
    std::optional<Track> trackOf(const CloudItem& item) const override;
    QString cursorName() const override;

private:
    QCoro::Task<HttpReply> get(QUrl url);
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
