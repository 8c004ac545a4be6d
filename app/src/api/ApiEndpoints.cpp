// One operation per endpoint of the account server, with the answer rules of each.

#include "ApiClient.h"

#include "models/JsonFields.h"
#include "platform/Platform.h"

#include <cmath>

namespace {

using jsonfield::toJson;

// Request bodies are built outside the coroutines: GCC 12 cannot compile a braced
// list of members inside one.
boost::json::object signInBody(const QString& email, const QString& password) {
    boost::json::object body;
    body["email"] = toJson(email);
    body["password"] = toJson(password);
    return body;
}

void addDevice(boost::json::object& body, const QString& deviceName) {
    body["deviceName"] = toJson(deviceName);
    body["platform"] = toJson(Platform::name());
}

boost::json::object single(std::string_view key, boost::json::value value) {
    boost::json::object body;
    body[key] = std::move(value);
    return body;
}

const boost::json::object& expectObject(const boost::json::value& value, const char* what) {
    if (!value.is_object()) {
        throw RecordFormatError(std::string(what) + ": expected a JSON object");
    }
    return value.get_object();
}

// An id becomes one path segment, whatever characters it holds.
QString segment(const QString& id) {
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

qint64 truncated(const boost::json::value& number) {
    if (number.is_int64()) {
        return number.get_int64();
    }
    if (number.is_uint64()) {
        return static_cast<qint64>(
            std::min<std::uint64_t>(number.get_uint64(), std::numeric_limits<qint64>::max()));
    }
    const double d = std::trunc(number.get_double());
    return std::isfinite(d) ? static_cast<qint64>(std::clamp(d, -9.2e18, 9.2e18)) : 0;
}

} // namespace

QCoro::Task<AuthSession> ApiClient::login(QString email, QString password, QString deviceName) {
    boost::json::object body = signInBody(email, password);
    addDevice(body, deviceName);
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
    if (since) {
        query.append({QStringLiteral("since"), formatIso8601UtcQ(*since)});
    }
    const boost::json::value answer = co_await _json("GET", QStringLiteral("/library/delta"), query);
    co_return LibraryDelta::fromJson(expectObject(answer, "Library delta"));
}

QCoro::Task<std::vector<Track>> ApiClient::upsertTracks(std::vector<Track> tracks) {
    boost::json::array list;
    list.reserve(tracks.size());
    for (const Track& track : tracks) {
        list.push_back(track.toJson());
    }
    const boost::json::value answer =
        co_await _json("PUT", QStringLiteral("/library/tracks"), {}, single("tracks", std::move(list)));
    auto decodeList = [](const boost::json::array& array) {
        std::vector<Track> out;
        out.reserve(array.size());
        for (const boost::json::value& element : array) {
            out.push_back(Track::fromJson(jsonfield::elementObject(element, "Track")));
        }
        return out;
    };
    if (answer.is_array()) {
        co_return decodeList(answer.get_array());
    }
    if (answer.is_object()) {
        const boost::json::object& o = answer.get_object();
        if (const boost::json::value* inner = o.if_contains("tracks"); inner && inner->is_array()) {
            co_return decodeList(inner->get_array());
        }
        if (jsonfield::find(o, "id")) {
            co_return std::vector<Track>{Track::fromJson(o)};
        }
    }
    co_return std::vector<Track>{};
}

QCoro::Task<qint64> ApiClient::bulkDeleteTracks(QStringList trackIds) {
    if (trackIds.isEmpty()) {
        co_return 0;
    }
    boost::json::array ids;
    for (const QString& id : trackIds) {
        ids.push_back(toJson(id));
    }
    const boost::json::value answer = co_await _json("POST", QStringLiteral("/library/tracks/bulk-delete"),
                                                     {}, single("trackIds", std::move(ids)));
    if (answer.is_object()) {
        if (const boost::json::value* removed = answer.get_object().if_contains("removed");
            removed && removed->is_number()) {
            co_return truncated(*removed);
        }
    }
    co_return trackIds.size();
}

QCoro::Task<> ApiClient::deleteTrack(QString id) {
    co_await _json("DELETE", QStringLiteral("/library/tracks/") + segment(id));
}

QCoro::Task<ApiClient::PurgeResult> ApiClient::purgeSource(QString sourceType, bool disconnectStorage) {
    boost::json::object body = single("sourceType", toJson(sourceType));
    body["disconnectStorage"] = disconnectStorage;
    const boost::json::value answer =
        co_await _json("POST", QStringLiteral("/library/tracks/purge-source"), {}, std::move(body));
    const boost::json::object& o = expectObject(answer, "Purge answer");
    PurgeResult result;
    if (const boost::json::value* removed = jsonfield::find(o, "removedTracks")) {
        if (!removed->is_number()) {
            throw RecordFormatError("Purge answer.removedTracks: expected a number");
        }
        result.removedTracks = truncated(*removed);
    }
    const boost::json::value* storageRemoved = o.if_contains("storageRemoved");
    result.storageRemoved = storageRemoved && storageRemoved->is_bool() && storageRemoved->get_bool();
    co_return result;
}

QCoro::Task<StorageAccount> ApiClient::upsertStorage(QString type, QString label, QString externalAccountId,
                                                     std::optional<QString> accessToken,
                                                     std::optional<QString> refreshToken) {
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
    co_await _json("PUT", QStringLiteral("/playback"), {}, snapshot.toJson());
}

QCoro::Task<PlanInfo> ApiClient::plan() {
    const boost::json::value answer = co_await _json("GET", QStringLiteral("/me/plan"));
    co_return PlanInfo::fromJson(expectObject(answer, "Plan"));
}

QCoro::Task<std::vector<FamilyMember>> ApiClient::familyMembers() {
    const boost::json::value answer = co_await _json("GET", QStringLiteral("/family/members"));
    const boost::json::array* members = nullptr;
    if (answer.is_array()) {
        members = &answer.get_array();
    } else if (answer.is_object()) {
        members = jsonfield::list(answer.get_object(), "members", "Family answer");
    }
    std::vector<FamilyMember> out;
    if (members) {
        for (const boost::json::value& element : *members) {
            out.push_back(FamilyMember::fromJson(jsonfield::elementObject(element, "FamilyMember")));
        }
    }
    co_return out;
}

QCoro::Task<> ApiClient::inviteFamily(QString email) {
    co_await _json("POST", QStringLiteral("/family/invite"), {}, single("email", toJson(email)));
}
