/*
 * Tests ApiClient against ScriptedApi. Its handler answers each request with a scripted response,
 * and its server records every request. Each test therefore checks both what the client sent
 * (target, method, headers, exact JSON body) and how the client reads answers of many shapes and
 * statuses. runTask drives a coroutine to completion, and failureOf turns an ApiException into its
 * message and status. Table-driven tests build a fresh ScriptedApi for every case, so each request
 * list starts empty. The client starts with stored tokens, which the tests see as "old-access" and
 * "old-refresh".
 */
#include "ApiTestSupport.h"

#include "core/Errors.h"
#include "models/JsonFields.h"
#include "platform/Platform.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

// All three sign-in calls go out without a bearer header. Each one reports its session once
// through the callback, and the stored token ends up as the one from the scripted session.
TEST(ApiEndpoints, SignInSendsDeviceAndPlatformWithoutBearer) {
    QList<AuthSession> seen;
    ScriptedApi api([](const Request&) { return json(200, sessionJson("a1", "r1")); });
    // Collects every session the client reports. The callback is itself a coroutine, so it ends
    // with co_return.
    api.client->setOnSession([&](const AuthSession& s) -> QCoro::Task<> {
        seen.append(s);
        co_return;
    });
    const AuthSession session = runTask(api.client->login(
        QStringLiteral("ada@example.com"), QStringLiteral("secret123"), QStringLiteral("ada-laptop")));
    EXPECT_EQ(session.user.displayName, QStringLiteral("Ada"));
    runTask(api.client->registerAccount(QStringLiteral("b@example.com"), QStringLiteral("pw123456"),
                                        QStringLiteral("Bea"), QStringLiteral("pc")));
    runTask(api.client->google(QStringLiteral("id-token"), std::nullopt, QStringLiteral("g-refresh"),
                               QStringLiteral("pc")));
    // ASSERT stops the test here, before the indexing below could run past the end.
    ASSERT_EQ(api.server.requests().size(), 3);
    const auto& login = api.server.requests()[0];
    EXPECT_EQ(login.target, "/auth/login");
    EXPECT_TRUE(login.header("authorization").isEmpty());
    // The body is compared byte for byte, so key order and the absence of spaces are checked as
    // well. The platform name is spliced in.
    EXPECT_EQ(
        login.body,
        QByteArray(
            R"({"email":"ada@example.com","password":"secret123","deviceName":"ada-laptop","platform":")") +
            Platform::name().toUtf8() + "\"}");
#if defined(Q_OS_LINUX)
    EXPECT_EQ(Platform::name(), QStringLiteral("linux"));
#endif
    const auto registerBody = bodyOf(api.server.requests()[1]);
    EXPECT_EQ(registerBody.at("displayName"), "Bea");
    const auto googleBody = bodyOf(api.server.requests()[2]);
    // A std::nullopt access token is sent as JSON null, not left out.
    EXPECT_TRUE(googleBody.at("accessToken").is_null());
    EXPECT_EQ(googleBody.at("refreshToken"), "g-refresh");
    EXPECT_EQ(seen.size(), 3);
    EXPECT_EQ(api.client->accessToken(), QStringLiteral("a1"));
}

// The token's lifetime is the server's word, within reason: a number no lifetime can have
// leaves the token's age unknown, and the token is then used until the server refuses it.
TEST(ApiEndpoints, SignInReadsTheTokenLifetimeWithinReason) {
    // Each raw text is spliced into expiresIn. A fraction truncates (900.7 → 900), and zero is a
    // real lifetime. A quoted number is not read. Values too large to add to the current time give
    // no expiry: 1e300, its negative, and the largest signed and unsigned 64-bit integers.
    const std::pair<const char*, std::optional<qint64>> cases[] = {
        {"900", 900},
        {"900.7", 900},
        {"0", 0},
        {"\"900\"", std::nullopt},
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"9223372036854775807", std::nullopt},
        {"18446744073709551615", std::nullopt},
    };
    for (const auto& [expires, seconds] : cases) {
        const QByteArray body =
            QByteArray(R"({"accessToken":"a","refreshToken":"r","expiresIn":)") + expires +
            R"(,"user":{"id":"u","email":"e@example.com","displayName":"E"},"deviceId":"d"})";
        // The body is captured by value, so the handler owns its copy for as long as the client
        // runs.
        ScriptedApi api([body](const Request&) { return json(200, body); });
        const QDateTime before = QDateTime::currentDateTimeUtc();
        runTask(
            api.client->login(QStringLiteral("e@example.com"), QStringLiteral("pw"), QStringLiteral("pc")));
        const std::optional<QDateTime> expiresAt = api.client->accessTokenExpiresAt();
        if (!seconds) {
            EXPECT_FALSE(expiresAt) << expires;
            continue;
        }
        ASSERT_TRUE(expiresAt) << expires;
        // The expiry must lie between before + seconds and now + seconds, taken on either side of
        // the call, because the client stamps it at some moment in between.
        EXPECT_GE(*expiresAt, before.addSecs(*seconds)) << expires;
        EXPECT_LE(*expiresAt, QDateTime::currentDateTimeUtc().addSecs(*seconds)) << expires;
    }
}

TEST(ApiEndpoints, SignInAnswersOfTheWrongShape) {
    // A JSON array where an object is expected is reported as "Unexpected response" with no status
    // code.
    ScriptedApi array([](const Request&) { return json(200, "[]"); });
    EXPECT_EQ(failureOf(array.client->login(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"))),
              std::make_pair(QStringLiteral("Unexpected response"), std::optional<int>()));
    ScriptedApi missing([](const Request&) {
        // This object lacks refreshToken and the user's displayName, so it throws
        // RecordFormatError instead of returning a partial session.
        return json(200, R"({"accessToken":"a","user":{"id":"u","email":"e"},"deviceId":"d"})");
    });
    EXPECT_THROW(
        runTask(missing.client->login(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"))),
        RecordFormatError);
    EXPECT_EQ(missing.client->accessToken(),
              QStringLiteral("old-access")); // nothing stored from a broken answer
    ScriptedApi refused(
        [](const Request&) { return json(401, R"({"error":"Invalid e-mail or password"})"); });
    EXPECT_EQ(failureOf(refused.client->login(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"))),
              std::make_pair(QStringLiteral("Invalid e-mail or password"), std::optional<int>(401)));
    EXPECT_EQ(refused.server.requests().size(), 1); // sign-in never refreshes
}

TEST(ApiEndpoints, LogoutForgetsTheSessionWhateverTheAnswer) {
    // A 500 with an empty body still ends the session locally.
    ScriptedApi api([](const Request&) { return json(500, ""); });
    runTask(api.client->logout());
    ASSERT_EQ(api.server.requests().size(), 1);
    // Logout sends the stored refresh token as its only field.
    EXPECT_EQ(api.server.requests()[0].body, R"({"refreshToken":"old-refresh"})");
    EXPECT_FALSE(api.client->accessToken());
    EXPECT_FALSE(api.client->refreshToken());
    // With no refresh token left, a second logout sends nothing.
    runTask(api.client->logout());
    EXPECT_EQ(api.server.requests().size(), 1);
}

TEST(ApiEndpoints, DeltaAsksSinceInUtc) {
    ScriptedApi api([](const Request&) {
        return json(200, R"({"serverTime":"2024-05-01T00:00:00Z","tracks":[{"id":"t1"}]})");
    });
    // With no since time, the request goes to the bare path, checked below.
    const LibraryDelta full = runTask(api.client->delta(std::nullopt));
    EXPECT_EQ(full.tracks.size(), 1u);
    // Noon at +02:00 must be asked for as 10:00 UTC, with milliseconds and a Z suffix. The query
    // value is percent-decoded before it is compared.
    runTask(api.client->delta(parseIso8601(std::string_view("2024-05-01T12:00:00+02:00"))));
    EXPECT_EQ(api.server.requests()[0].target, "/library/delta");
    const QUrl asked(QString::fromLatin1(api.server.requests()[1].target));
    EXPECT_EQ(asked.path(), QStringLiteral("/library/delta"));
    EXPECT_EQ(QUrlQuery(asked).queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded),
              QStringLiteral("2024-05-01T10:00:00.000Z"));
    // An array answer is not a delta, so it throws.
    ScriptedApi wrong([](const Request&) { return json(200, "[]"); });
    EXPECT_THROW(runTask(wrong.client->delta(std::nullopt)), RecordFormatError);
}

TEST(ApiEndpoints, UpsertTracksAnswerForms) {
    struct Case {
        int status;
        QByteArray body;
        QStringList ids;
    };
    // The answer may be an array, an object holding tracks, or a single track. A null id, an
    // unrelated object, a 204 or a bare number all yield no tracks.
    const Case cases[] = {
        {200, R"([{"id":"a"},{"id":"b"}])", {"a", "b"}},
        {200, R"({"tracks":[{"id":"c"}]})", {"c"}},
        {200, R"({"id":"d","title":"One"})", {"d"}},
        {200, R"({"id":null})", {}},
        {200, R"({"ok":true})", {}},
        {204, "", {}},
        {200, "7", {}},
    };
    for (const Case& c : cases) {
        // The lambda captures c by reference. That holds only because each ScriptedApi ends within
        // its own iteration.
        ScriptedApi api([&](const Request&) { return json(c.status, c.body); });
        const auto tracks = runTask(
            api.client->upsertTracks({Track::fromJson(boost::json::parse(R"({"id":"x"})").as_object())}));
        QStringList ids;
        for (const Track& t : tracks) {
            ids << t.id();
        }
        EXPECT_EQ(ids, c.ids) << c.body.toStdString();
        const auto sent = bodyOf(api.server.requests().at(0));
        // Whatever the answer, the request is a PUT carrying exactly the one track.
        EXPECT_EQ(sent.at("tracks").as_array().size(), 1u);
        EXPECT_EQ(api.server.requests().at(0).method, "PUT");
    }
    // An array holding a non-object throws RecordFormatError.
    ScriptedApi bad([](const Request&) { return json(200, R"([1])"); });
    EXPECT_THROW(runTask(bad.client->upsertTracks({})), RecordFormatError);
}

TEST(ApiEndpoints, BulkDeleteCounts) {
    const QStringList three = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    struct Case {
        int status;
        QByteArray body;
        qint64 expected;
    };
    // Without a usable count, the client counts every id asked for as removed (3): this covers a
    // 204, a string count and an array. A fractional count truncates (1.9 → 1).
    const Case cases[] = {{204, "", 3},
                          {200, R"({"removed":2})", 2},
                          {200, R"({"removed":1.9})", 1},
                          {200, R"({"removed":"2"})", 3},
                          {200, R"([])", 3}};
    for (const Case& c : cases) {
        ScriptedApi api([&](const Request&) { return json(c.status, c.body); });
        EXPECT_EQ(runTask(api.client->bulkDeleteTracks(three)), c.expected) << c.body.toStdString();
        EXPECT_EQ(bodyOf(api.server.requests().at(0)).at("trackIds").as_array().size(), 3u);
    }
    // An empty id list returns 0 without any request, so the 500 is never seen.
    ScriptedApi none([](const Request&) { return json(500, ""); });
    EXPECT_EQ(runTask(none.client->bulkDeleteTracks({})), 0);
    EXPECT_TRUE(none.server.requests().isEmpty());
}

TEST(ApiEndpoints, PurgeSourceAnswer) {
    struct Case {
        QByteArray body;
        qint64 removed;
        bool storageRemoved;
    };
    // 4.7 truncates to 4. A null count, the string "true", or missing fields read as 0 and false.
    const Case cases[] = {{R"({"removedTracks":4.7,"storageRemoved":true})", 4, true},
                          {R"({"removedTracks":null,"storageRemoved":"true"})", 0, false},
                          {R"({})", 0, false}};
    for (const Case& c : cases) {
        ScriptedApi api([&](const Request&) { return json(200, c.body); });
        const auto result = runTask(api.client->purgeSource(QStringLiteral("gdrive"), true));
        EXPECT_EQ(result.removedTracks, c.removed) << c.body.toStdString();
        EXPECT_EQ(result.storageRemoved, c.storageRemoved) << c.body.toStdString();
        // The body carries the source type and the disconnect flag, in that key order.
        EXPECT_EQ(api.server.requests().at(0).body, R"({"sourceType":"gdrive","disconnectStorage":true})");
    }
    // Unlike a null count, removedTracks given as a string throws, and so does an array answer.
    for (const char* body : {"[]", R"({"removedTracks":"3"})"}) {
        ScriptedApi api([&](const Request&) { return json(200, body); });
        EXPECT_THROW(runTask(api.client->purgeSource(QStringLiteral("gdrive"), false)), RecordFormatError)
            << body;
    }
}

TEST(ApiEndpoints, FamilyMembersAnswerForms) {
    struct Case {
        QByteArray body;
        size_t count;
    };
    // A bare array or a members array is read. Null members, a JSON string or an empty body give
    // an empty list.
    const Case cases[] = {{R"([{"id":1,"email":"a"}])", 1},
                          {R"({"members":[{"id":1},{"id":2}]})", 2},
                          {R"({"members":null})", 0},
                          {R"("x")", 0},
                          {"", 0}};
    for (const Case& c : cases) {
        ScriptedApi api([&](const Request&) { return json(200, c.body); });
        EXPECT_EQ(runTask(api.client->familyMembers()).size(), c.count) << c.body.toStdString();
    }
    // An array element that is not an object throws.
    ScriptedApi bad([](const Request&) { return json(200, R"([1])"); });
    EXPECT_THROW(runTask(bad.client->familyMembers()), RecordFormatError);
}

TEST(ApiEndpoints, PathsMethodsAndBodies) {
    // Only /storages and /playlists get a body back. Every other call is answered 204 with no
    // body.
    ScriptedApi api([](const Request& r) {
        if (r.target == "/storages") {
            return json(200, R"({"id":"s1","type":"gdrive","label":"Drive"})");
        }
        if (r.target == "/playlists") {
            return json(200, R"({"id":"p1","name":"Mix","items":[]})");
        }
        return json(204, "");
    });
    const StorageAccount storage = runTask(api.client->upsertStorage(
        QStringLiteral("gdrive"), QStringLiteral("Drive"), QStringLiteral("ext"), QStringLiteral("at")));
    EXPECT_EQ(storage.label, QStringLiteral("Drive"));
    Playlist playlist;
    playlist.id = QStringLiteral("p1");
    playlist.name = QStringLiteral("Mix");
    EXPECT_EQ(runTask(api.client->upsertPlaylist(playlist)).name, QStringLiteral("Mix"));
    runTask(api.client->deletePlaylist(QStringLiteral("p1")));
    // The id contains dots, slashes and query characters.
    runTask(api.client->deleteTrack(QStringLiteral("../auth/logout?x=1")));
    PlaybackSnapshot snapshot;
    snapshot.trackId = QStringLiteral("t1");
    runTask(api.client->savePlayback(snapshot));
    runTask(api.client->inviteFamily(QStringLiteral("bea@example.com")));

    const auto& r = api.server.requests();
    ASSERT_EQ(r.size(), 6);
    EXPECT_EQ(r[0].method, "PUT");
    EXPECT_EQ(
        r[0].body,
        R"({"id":null,"type":"gdrive","label":"Drive","externalAccountId":"ext","refreshToken":null,"accessToken":"at"})");
    EXPECT_EQ(r[1].body, R"({"id":"p1","name":"Mix","items":[]})");
    EXPECT_EQ(r[2].method, "DELETE");
    EXPECT_EQ(r[2].target, "/playlists/p1");
    // An id stays one path segment.
    EXPECT_EQ(r[3].target, "/library/tracks/..%2Fauth%2Flogout%3Fx%3D1");
    EXPECT_EQ(r[4].target, "/playback");
    // A default snapshot sends a null deviceId, position 0, an empty queue and false.
    EXPECT_EQ(r[4].body, R"({"deviceId":null,"trackId":"t1","positionMs":0,"queue":[],"isPlaying":false})");
    EXPECT_EQ(r[5].target, "/family/invite");
    EXPECT_EQ(r[5].body, R"({"email":"bea@example.com"})");
}

// The base-URL provider throws StateError, and that exception surfaces from both an authenticated
// call and a sign-in.
TEST(ApiEndpoints, ReleaseBuildRefusalReachesEveryCall) {
    ApiClient client([]() -> QString {
        throw StateError(QStringLiteral("Release builds require an HTTPS API_BASE_URL."));
    });
    client.setTokens(QStringLiteral("a"), QStringLiteral("r"));
    EXPECT_THROW(runTask(client.plan()), StateError);
    EXPECT_THROW(runTask(client.login(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"))),
                 StateError);
}

namespace {

// Returns the full path. The file closes when f goes out of scope, so the content is on disk
// before the path is used.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    QFile f(dir.filePath(name));
    // EXPECT, not ASSERT, because a gtest ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return f.fileName();
}

} // namespace

TEST(ApiEndpoints, UploadStreamsAMultipartFormAndRetriesAfterRefresh) {
    QTemporaryDir dir;
    const QByteArray content = QByteArray("RIFF") + QByteArray(200000, '\x01');
    // The quotes in the name exercise escaping of the form's filename.
    const QString path = writeFile(dir, QStringLiteral("My \"Song\".wav"), content);
    // Any request without the new token gets 401, and only the refresh hands that token out. The
    // upload is therefore refused, the client refreshes, and the upload is sent again, which makes
    // three requests.
    ScriptedApi api([](const Request& r) {
        if (r.target == "/auth/refresh") {
            return json(200, sessionJson("new-access", "new-refresh"));
        }
        if (r.header("authorization") != "Bearer new-access") {
            return json(401, "");
        }
        return json(
            201,
            R"({"id":"h1","sourceType":"rivovad","pathOrUri":"/storage/rivovad/files/h1","title":"Song"})");
    });
    const Track track = runTask(api.client->uploadToRivovad(
        path, QStringLiteral("Song"), QStringLiteral("Ada"), std::nullopt, QStringLiteral("audio")));
    EXPECT_EQ(track.sourceType(), QStringLiteral("rivovad"));
    ASSERT_EQ(api.server.requests().size(), 3);
    const Request& upload = api.server.requests()[2];
    EXPECT_EQ(upload.target, "/storage/rivovad/upload");
    EXPECT_TRUE(upload.header("content-type").startsWith("multipart/form-data; boundary="));
    const QByteArray& body = upload.body;
    const qsizetype title = body.indexOf("name=\"title\"");
    const qsizetype artist = body.indexOf("name=\"artist\"");
    const qsizetype kind = body.indexOf("name=\"mediaKind\"");
    // Quotes in the filename are sent as %22.
    const qsizetype file = body.indexOf("name=\"file\"; filename=\"My %22Song%22.wav\"");
    // The fields must come in the order title, artist, mediaKind, and then the file.
    EXPECT_TRUE(title >= 0 && title < artist && artist < kind && kind < file)
        << title << " " << artist << " " << kind << " " << file;
    // An album of std::nullopt adds no part at all.
    EXPECT_EQ(body.indexOf("name=\"album\""), -1);
    EXPECT_GT(body.indexOf("application/octet-stream"), file);
    // The file's bytes appear in the body unaltered.
    EXPECT_TRUE(body.contains(content));
}

TEST(ApiEndpoints, UploadFailures) {
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("a.mp3"), "ID3");
    struct Case {
        int status;
        QByteArray body;
        QString message;
    };
    // The error field supplies the message when present. Otherwise the message is "Upload failed
    // (status)", even for a JSON body without an error field.
    const Case cases[] = {
        {413, R"({"error":"Storage quota exceeded"})", QStringLiteral("Storage quota exceeded")},
        {500, "", QStringLiteral("Upload failed (500)")},
        {400, R"({"title":"no"})", QStringLiteral("Upload failed (400)")}};
    for (const Case& c : cases) {
        ScriptedApi api([&](const Request&) { return json(c.status, c.body); });
        EXPECT_EQ(failureOf(api.client->uploadToRivovad(path, QStringLiteral("a"), std::nullopt, std::nullopt,
                                                        QStringLiteral("audio"))),
                  std::make_pair(c.message, std::optional<int>(c.status)));
    }
    // A non-JSON body on an error status throws RecordFormatError.
    ScriptedApi html([](const Request&) { return Response{502, "<html>", {}}; });
    EXPECT_THROW(runTask(html.client->uploadToRivovad(path, QStringLiteral("a"), std::nullopt, std::nullopt,
                                                      QStringLiteral("audio"))),
                 RecordFormatError);
    ScriptedApi ok([](const Request&) { return json(200, "[]"); });
    // A missing file throws std::runtime_error before any request is sent.
    EXPECT_THROW(
        runTask(ok.client->uploadToRivovad(dir.filePath(QStringLiteral("missing.mp3")), QStringLiteral("a"),
                                           std::nullopt, std::nullopt, QStringLiteral("audio"))),
        std::runtime_error);
    EXPECT_TRUE(ok.server.requests().isEmpty());
}

TEST(ApiEndpoints, RegisteringWithoutADisplayNameSendsNull) {
    ScriptedApi api([](const Request&) { return json(200, sessionJson("a1", "r1")); });
    runTask(api.client->registerAccount(QStringLiteral("b@example.com"), QStringLiteral("pw123456"),
                                        std::nullopt, QStringLiteral("pc")));
    ASSERT_EQ(api.server.requests().size(), 1);
    const boost::json::object body = bodyOf(api.server.requests()[0]);
    ASSERT_TRUE(body.contains("displayName"));
    // A missing display name is sent as an explicit null key, not left out.
    EXPECT_TRUE(body.at("displayName").is_null());
}
