#pragma once

#include "ApiException.h"
#include "core/Timestamp.h"
#include "models/Account.h"
#include "models/LibraryDelta.h"
#include "models/PlaybackSnapshot.h"
#include "models/Playlist.h"
#include "models/Track.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <boost/json/value.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkRequest;
class QHttpMultiPart;

// The only component that talks to the account server. Adds the bearer token to
// every call, refreshes the session once on a 401 (one refresh shared by all callers),
// and turns every refusal into an ApiException with a readable message.
class ApiClient : public QObject {
    Q_OBJECT
public:
    using BaseUrlProvider = std::function<QString()>;
    using SessionCallback = std::function<QCoro::Task<>(const AuthSession&)>;
    using Query = QList<std::pair<QString, QString>>;

    // baseUrl is asked on every call, so a release build's refusal of a plain-http
    // origin surfaces as the failure of each call that needs the server.
    explicit ApiClient(BaseUrlProvider baseUrl, QObject* parent = nullptr);
    ~ApiClient() override;

    // The server origin every call goes to.
    QString baseUrl() const { return m_baseUrl(); }
    std::optional<QString> accessToken() const { return m_accessToken; }
    // When the access token stops being accepted, as the server said when it issued
    // it; none for a token of unknown age (one restored from the keychain).
    std::optional<QDateTime> accessTokenExpiresAt() const { return m_accessExpiresAt; }
    // An access token that stays valid for at least `minValidity`: the current one,
    // or a new one from the shared refresh. With `refused` (the server just turned
    // the current one away) the refresh happens whatever its age. None signed out.
    QCoro::Task<std::optional<QString>> freshAccessToken(std::chrono::seconds minValidity,
                                                         bool refused = false);
    std::optional<QString> refreshToken() const { return m_refreshToken; }
    void setTokens(std::optional<QString> accessToken, std::optional<QString> refreshToken);
    void setOnSession(SessionCallback callback) { m_onSession = std::move(callback); }

    // Sign-in calls (no bearer token, no refresh step).
    QCoro::Task<AuthSession> login(QString email, QString password, QString deviceName);
    // Without a display name the field is sent as null and the server picks one.
    QCoro::Task<AuthSession> registerAccount(QString email, QString password,
                                             std::optional<QString> displayName, QString deviceName);
    QCoro::Task<AuthSession> google(QString idToken, std::optional<QString> accessToken,
                                    std::optional<QString> refreshToken, QString deviceName);
    QCoro::Task<AuthSession> refresh();
    QCoro::Task<> logout();

    // Library and account calls (bearer token with one refresh on 401).
    QCoro::Task<LibraryDelta> delta(std::optional<Timestamp> since);
    QCoro::Task<std::vector<Track>> upsertTracks(std::vector<Track> tracks);
    QCoro::Task<qint64> bulkDeleteTracks(QStringList trackIds);
    QCoro::Task<> deleteTrack(QString id);
    struct PurgeResult {
        qint64 removedTracks = 0;
        bool storageRemoved = false;
    };
    QCoro::Task<PurgeResult> purgeSource(QString sourceType, bool disconnectStorage);
    QCoro::Task<StorageAccount> upsertStorage(QString type, QString label, QString externalAccountId,
                                              std::optional<QString> accessToken = std::nullopt,
                                              std::optional<QString> refreshToken = std::nullopt);
    QCoro::Task<Playlist> upsertPlaylist(Playlist playlist);
    QCoro::Task<> deletePlaylist(QString id);
    QCoro::Task<> savePlayback(PlaybackSnapshot snapshot);
    QCoro::Task<PlanInfo> plan();
    QCoro::Task<std::vector<FamilyMember>> familyMembers();
    QCoro::Task<> inviteFamily(QString email);

    // Bytes of the request sent so far and its whole size.
    using UploadProgress = std::function<void(qint64 sent, qint64 total)>;
    // Streams the file from disk as a multipart form upload to the hosted storage.
    QCoro::Task<Track> uploadToRivovad(QString filePath, QString title, std::optional<QString> artist,
                                       std::optional<QString> album, QString mediaKind,
                                       UploadProgress progress = {});

    // Transport. Exposed for the components that need a call without an operation of its own.
    struct Response {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
    };
    QCoro::Task<boost::json::value> _json(QByteArray method, QString path, Query query = {},
                                          std::optional<boost::json::value> body = std::nullopt);
    QUrl _uri(const QString& path, const Query& query = {}) const;
    static boost::json::value _decodeAny(const Response& response);
    static boost::json::object _decode(const Response& response);
    static QString _errorMessage(const boost::json::value& value, int status);
    // How the operations read their answers, apart from the coroutines that wait for them,
    // so that every rule can be fed an answer directly. Mistyped answers throw
    // RecordFormatError, refusals ApiException.
    struct SessionAnswer {
        AuthSession session;
        // How long the access token is accepted from now; none when the server did not say.
        std::optional<std::chrono::seconds> expiresIn;
    };
    static SessionAnswer _sessionAnswer(const Response& response);
    static std::vector<Track> _tracksAnswer(const boost::json::value& answer);
    static std::optional<qint64> _removedAnswer(const boost::json::value& answer);
    static PurgeResult _purgeAnswer(const boost::json::value& answer);
    static std::vector<FamilyMember> _familyAnswer(const boost::json::value& answer);
    static Track _uploadAnswer(const Response& response);
    QCoro::Task<AuthSession> _auth(QString path, boost::json::object body);

private:
    struct RefreshOperation;

    QCoro::Task<Response> send(QByteArray method, QUrl url, std::optional<QByteArray> body, bool withBearer);
    QCoro::Task<Response> sendUpload(QString filePath, QString title, std::optional<QString> artist,
                                     std::optional<QString> album, QString mediaKind,
                                     UploadProgress progress);
    QCoro::Task<> runRefresh(std::shared_ptr<RefreshOperation> operation, QString token);

    BaseUrlProvider m_baseUrl;
    QNetworkAccessManager* m_network;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    std::optional<QDateTime> m_accessExpiresAt;
    SessionCallback m_onSession;
    std::shared_ptr<RefreshOperation> m_refreshInFlight;
};
