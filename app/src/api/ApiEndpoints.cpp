// One operation per endpoint of the account server; ApiDecode.cpp holds the rules that read the answers.

#include "ApiClient.h"

#include "models/JsonFields.h"
#include "platform/Platform.h"

namespace {

using jsonfield::toJson;

// Request bodies are built outside the coroutines: GCC 12 cannot compile a braced
// list of members inside one.
boost::json::object signInBody(const QString& email, const QString& password) {
    // Shared by login and registerAccount, which add their own fields after it.
    boost::json::object body;
    body["email"] = toJson(email);
    body["password"] = toJson(password);
    return body;
}

void addDevice(boost::json::object& body, const QString& deviceName) {
    body["deviceName"] = toJson(deviceName);
    // Every sign-in sends the device name and the platform name from Platform::name().
    body["platform"] = toJson(Platform::name());
}

// A one-key object, used for bodies such as {"tracks": [...]} and {"email": ...}.
boost::json::object single(std::string_view key, boost::json::value value) {
    boost::json::object body;
    body[key] = std::move(value);
    return body;
}

const boost::json::object& expectObject(const boost::json::value& value, const char* what) {
    // Also rejects the JSON null of an empty success. Example: what = Plan gives Plan: expected a
    // JSON object.
    if (!value.is_object()) {
        throw RecordFormatError(std::string(what) + ": expected a JSON object");
    }
    return value.get_object();
}

// An id becomes one path segment, whatever characters it holds.
QString segment(const QString& id) {
    // toPercentEncoding also encodes '/', so id a/b becomes a%2Fb and cannot add a path level;
    // _uri keeps it encoded.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

} // namespace

QCoro::Task<AuthSession> ApiClient::login(QString email, QString password, QString deviceName) {
    boost::json::object body = signInBody(email, password);
    addDevice(body, deviceName);
    // _auth has stored the new tokens before this returns.
    co_return co_await _auth(QStringLiteral("/auth/login"), std::move(body));
}

QCoro::Task<AuthSession> ApiClient::registerAccount(QString email, QString password,
                                                    std::optional<QString> displayName, QString deviceName) {
    boost::json::object body = signInBody(email, password);
    body["displayName"] = toJson(displayName);
    addDevice(body, deviceName);
    co_return co_await _auth(QStringLiteral("/auth/register"), std::move(body));
}

QCoro::Task<AuthSession> ApiClient::google(QString idToken, std::optional<QString> accessToken,
                                           std::optional<QString> refreshToken, QString deviceName) {
    boost::json::object body;
    body["idToken"] = toJson(idToken);
    body["accessToken"] = toJson(accessToken);
    body["refreshToken"] = toJson(refreshToken);
    addDevice(body, deviceName);
    co_return co_await _auth(QStringLiteral("/auth/google"), std::move(body));
}

QCoro::Task<LibraryDelta> ApiClient::delta(std::optional<Timestamp> since) {
    Query query;
    // Without since no query is sent; with it, the timestamp goes as ISO 8601 in UTC.
    if (since) {
        query.append({QStringLiteral("since"), formatIso8601UtcQ(*since)});
    }
    const boost::json::value answer = co_await _json("GET", QStringLiteral("/library/delta"), query);
    // The delta must be an object, so an empty answer throws RecordFormatError.
    co_return LibraryDelta::fromJson(expectObject(answer, "Library delta"));
}

QCoro::Task<std::vector<Track>> ApiClient::upsertTracks(std::vector<Track> tracks) {
    boost::json::array list;
    list.reserve(tracks.size());
    for (const Track& track : tracks) {
        // Each track is serialized into the body {"tracks": [...]}, and the stored tracks come
        // back through _tracksAnswer.
        list.push_back(track.toJson());
    }
    const boost::json::value answer =
        co_await _json("PUT", QStringLiteral("/library/tracks"), {}, single("tracks", std::move(list)));
    co_return _tracksAnswer(answer);
}

QCoro::Task<qint64> ApiClient::bulkDeleteTracks(QStringList trackIds) {
    // No ids means no request: the answer is 0 at once.
    if (trackIds.isEmpty()) {
        co_return 0;
    }
    boost::json::array ids;
    for (const QString& id : trackIds) {
        ids.push_back(toJson(id));
    }
    const boost::json::value answer = co_await _json("POST", QStringLiteral("/library/tracks/bulk-delete"),
                                                     {}, single("trackIds", std::move(ids)));
    // When the answer gives no removed count, this falls back to the number of ids sent.
    co_return _removedAnswer(answer).value_or(trackIds.size());
}

QCoro::Task<> ApiClient::deleteTrack(QString id) {
    // The id travels as one encoded segment; a success answer, with or without a body, ends the
    // call.
    co_await _json("DELETE", QStringLiteral("/library/tracks/") + segment(id));
}

QCoro::Task<ApiClient::PurgeResult> ApiClient::purgeSource(QString sourceType, bool disconnectStorage) {
    boost::json::object body = single("sourceType", toJson(sourceType));
    // The body is {"sourceType": ..., "disconnectStorage": true or false}.
    body["disconnectStorage"] = disconnectStorage;
    const boost::json::value answer =
        co_await _json("POST", QStringLiteral("/library/tracks/purge-source"), {}, std::move(body));
    co_return _purgeAnswer(answer);
}

QCoro::Task<StorageAccount> ApiClient::upsertStorage(QString type, QString label, QString externalAccountId,
                                                     std::optional<QString> accessToken,
                                                     std::optional<QString> refreshToken) {
    // The body always carries id as null; the answer must be the stored account as an object.
    boost::json::object body = single("id", nullptr);
    body["type"] = toJson(type);
    body["label"] = toJson(label);
    body["externalAccountId"] = toJson(externalAccountId);
    body["refreshToken"] = toJson(refreshToken);
    body["accessToken"] = toJson(accessToken);
    const boost::json::value answer = co_await _json("PUT", QStringLiteral("/storages"), {}, std::move(body));
    co_return StorageAccount::fromJson(expectObject(answer, "Storage account"));
}

QCoro::Task<Playlist> ApiClient::upsertPlaylist(Playlist playlist) {
    const boost::json::value answer =
        co_await _json("PUT", QStringLiteral("/playlists"), {}, playlist.toJson());
    co_return Playlist::fromJson(expectObject(answer, "Playlist"));
}

QCoro::Task<> ApiClient::deletePlaylist(QString id) {
    co_await _json("DELETE", QStringLiteral("/playlists/") + segment(id));
}

QCoro::Task<> ApiClient::savePlayback(PlaybackSnapshot snapshot) {
    // The answer is discarded, but a failure status still throws from _json.
    co_await _json("PUT", QStringLiteral("/playback"), {}, snapshot.toJson());
}

QCoro::Task<PlanInfo> ApiClient::plan() {
    const boost::json::value answer = co_await _json("GET", QStringLiteral("/me/plan"));
    co_return PlanInfo::fromJson(expectObject(answer, "Plan"));
}

QCoro::Task<std::vector<FamilyMember>> ApiClient::familyMembers() {
    const boost::json::value answer = co_await _json("GET", QStringLiteral("/family/members"));
    co_return _familyAnswer(answer);
}

QCoro::Task<> ApiClient::inviteFamily(QString email) {
    // An empty success answer is accepted; only failures throw.
    co_await _json("POST", QStringLiteral("/family/invite"), {}, single("email", toJson(email)));
}
