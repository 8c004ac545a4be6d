/*
 * Tests of ApiClient's HTTP layer against a scripted local server. They cover how paths join the
 * base address, how empty, error and unreadable answers become ApiException messages, how the
 * body's charset is picked, and which verbs carry a body. They also cover how a 401 leads to one
 * token refresh shared by all waiting calls, followed by one retry. Each test builds its own
 * ScriptedApi, so the server's recorded requests hold only that test's traffic. Failed connections
 * are expected as NetworkError and not as ApiException.
 */
#include "ApiTestSupport.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

TEST(ApiTransport, JoinsPathsToTheBasePath) {
    ApiClient client([] { return QStringLiteral("https://api.example.com/v1/"); });
    // A trailing slash on the base and a leading slash on the path must give a single separator.
    // The /v1 base path must also be kept; plain URL resolution of an absolute path would drop it.
    EXPECT_EQ(client._uri(QStringLiteral("/library/delta")).toString(),
              QStringLiteral("https://api.example.com/v1/library/delta"));
    // The query value holds '&', '=', '+' and spaces. It must be encoded so it reads back as
    // exactly this text; for example, '+01:00' must not turn into a space.
    const QUrl withQuery =
        client._uri(QStringLiteral("/library/delta"),
                    {{QStringLiteral("since"), QStringLiteral("2024-01-01T00:00:00.000+01:00 & x=y")}});
    EXPECT_EQ(withQuery.path(), QStringLiteral("/v1/library/delta"));
    EXPECT_EQ(QUrlQuery(withQuery).queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded),
              QStringLiteral("2024-01-01T00:00:00.000+01:00 & x=y"));
    // A single item shows that '& x=y' was not split off into a second parameter.
    EXPECT_EQ(QUrlQuery(withQuery).queryItems().size(), 1);
    // An already escaped slash inside a segment must stay %2F and must not become a path
    // separator.
    EXPECT_EQ(client._uri(QStringLiteral("/library/tracks/a%2Fb")).path(QUrl::FullyEncoded),
              QStringLiteral("/v1/library/tracks/a%2Fb"));
    // A base with no path and no trailing slash still gets exactly one slash before the path.
    ApiClient bare([] { return QStringLiteral("https://api.example.com"); });
    EXPECT_EQ(bare._uri(QStringLiteral("/me/plan")).toString(),
              QStringLiteral("https://api.example.com/me/plan"));
}

TEST(ApiTransport, EmptyAnswersAndBareFailures) {
    struct Case {
        int status;
        QByteArray body;
        bool fails;
        QString message;
    };
    // An empty body succeeds as JSON null for 204 and 200. A failure falls back to "Request failed
    // (status)" when the body gives no usable text. A string error wins over title. For 422, the
    // strings in errors are joined by newlines in order, with arrays flattened and non-string
    // entries skipped, and an empty errors falls back to title. A numeric error is shown as its
    // text, and a body that is not an object gives the generic message.
    const Case cases[] = {
        {204, "", false, {}},
        {200, "", false, {}},
        {500, "", true, QStringLiteral("Request failed (500)")},
        {404, "", true, QStringLiteral("Request failed (404)")},
        {403, R"({"error":null,"title":""})", true, QStringLiteral("Request failed (403)")},
        {422, R"({"title":"Validation failed","errors":{}})", true, QStringLiteral("Validation failed")},
        {422,
         R"({"title":"T","errors":{"email":["is taken","is too long"],"password":"too short","x":null}})",
         true, QStringLiteral("is taken\nis too long\ntoo short")},
        {400, R"({"error":"Password must be at least 8 characters","title":"ignored"})", true,
         QStringLiteral("Password must be at least 8 characters")},
        {409, R"({"error":409})", true, QStringLiteral("409")},
        {418, R"([1,2])", true, QStringLiteral("Request failed (418)")},
    };
    for (const Case& c : cases) {
        // The handler captures the current case by reference; this holds because each ScriptedApi
        // is destroyed at the end of its iteration.
        ScriptedApi api([&](const Request&) { return json(c.status, c.body); });
        if (!c.fails) {
            // is_null shows that an empty success body is read as null and not as a parse failure.
            EXPECT_TRUE(runTask(api.client->_json("GET", QStringLiteral("/x"))).is_null()) << c.status;
            continue;
        }
        const auto [message, status] = failureOf(api.client->_json("GET", QStringLiteral("/x")));
        EXPECT_EQ(message, c.message) << c.body.toStdString();
        // The HTTP status travels with the exception even when the message came from the body.
        EXPECT_EQ(status, c.status);
    }
}

TEST(ApiTransport, UnreadableAnswersQuoteTheBody) {
    // The body is longer than 180 characters, so the quoted part is cut: the message must end with
    // the first 180 bytes and then an ellipsis, U+2026.
    const QByteArray page =
        "<html><head><title>502 Bad Gateway</title></head><body>" + QByteArray(300, 'x') + "</body></html>";
    ScriptedApi api([&](const Request&) { return Response{502, page, {{"Content-Type", "text/html"}}}; });
    const auto [message, status] = failureOf(api.client->_json("GET", QStringLiteral("/x")));
    EXPECT_EQ(status, 502);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Invalid server response (502): ")))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(QString::fromLatin1(page.left(180)) + QChar(0x2026)))
        << message.toStdString();
    // The message has the form "prefix reason", a newline, then the quoted body. The reason's
    // wording is not fixed, so only its presence is checked.
    const QString reason = message.section(QLatin1Char('\n'), 0, 0)
                               .mid(QStringLiteral("Invalid server response (502): ").size());
    EXPECT_FALSE(reason.isEmpty());

    // A short body is quoted whole, with no ellipsis, on its own line. A 200 whose body cannot be
    // parsed is still a failure and carries status 200.
    ScriptedApi shortBody([](const Request&) { return json(200, "{not json"); });
    const auto [shortMessage, shortStatus] = failureOf(shortBody.client->_json("GET", QStringLiteral("/x")));
    EXPECT_TRUE(shortMessage.endsWith(QStringLiteral("\n{not json"))) << shortMessage.toStdString();
    EXPECT_EQ(shortStatus, 200);
}

TEST(ApiTransport, CharsetsOfTheAnswer) {
    struct Case {
        QByteArray contentType;
        QByteArray body;
        QString expected; // the "error" text, or the start of the failure
    };
    // An explicit charset is honoured. Without one, or with a non-JSON type, the Latin-1 byte \xe9
    // still reads as é. A bare application/json is read strictly as UTF-8, so the same byte makes
    // the answer unreadable. An unknown charset name does not fail the read, and UTF-8 bytes still
    // give café.
    const Case cases[] = {
        {"application/json; charset=iso-8859-1", "{\"error\":\"caf\xe9\"}", QStringLiteral("café")},
        {"text/plain", "{\"error\":\"caf\xe9\"}", QStringLiteral("café")},
        {"", "{\"error\":\"caf\xe9\"}", QStringLiteral("café")},
        {"application/json", "{\"error\":\"caf\xc3\xa9\"}", QStringLiteral("café")},
        {"application/json; charset=\"UTF-8\"", "{\"error\":\"caf\xc3\xa9\"}", QStringLiteral("café")},
        {"text/plain; charset=utf-8", "{\"error\":\"caf\xc3\xa9\"}", QStringLiteral("café")},
        {"application/json", "{\"error\":\"caf\xe9\"}", QStringLiteral("Invalid server response (400): ")},
        {"application/json; charset=no-such-charset", "{\"error\":\"caf\xc3\xa9\"}", QStringLiteral("café")},
    };
    for (const Case& c : cases) {
        ScriptedApi api([&](const Request&) {
            // Status 400 makes the decoded error text the exception message, so the decoding can
            // be checked through the message.
            Response r{400, c.body, {}};
            // An empty contentType means no Content-Type header at all, not an empty one.
            if (!c.contentType.isEmpty()) {
                r.headers.append({"Content-Type", c.contentType});
            }
            return r;
        });
        const auto [message, status] = failureOf(api.client->_json("GET", QStringLiteral("/x")));
        EXPECT_TRUE(message.startsWith(c.expected))
            << c.contentType.toStdString() << " → " << message.toStdString();
    }
}

TEST(ApiTransport, SendsTheBearerAndTheBodyByMethod) {
    ScriptedApi api([](const Request&) { return json(200, R"({"ok":true})"); });
    const boost::json::object body{{"a", 1}};
    // Every verb is given the same body; only the recorded requests show which verbs actually send
    // it.
    for (const char* method : {"GET", "PUT", "DELETE", "POST", "PATCH"}) {
        runTask(api.client->_json(method, QStringLiteral("/thing"), {}, body));
    }
    const auto& r = api.server.requests();
    ASSERT_EQ(r.size(), 5);
    // PATCH is expected to arrive as POST. GET and DELETE drop the body but still send the JSON
    // content type.
    const QByteArray expectedMethods[] = {"GET", "PUT", "DELETE", "POST", "POST"};
    const bool hasBody[] = {false, true, false, true, true};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r[i].method, expectedMethods[i]);
        // No refresh happens here, so every request carries the token that ScriptedApi set.
        EXPECT_EQ(r[i].header("authorization"), "Bearer old-access");
        EXPECT_EQ(r[i].header("content-type"), "application/json");
        EXPECT_EQ(r[i].body, hasBody[i] ? QByteArray(R"({"a":1})") : QByteArray()) << i;
    }
}

TEST(ApiTransport, ConcurrentExpiredCallsShareOneRefresh) {
    int sessions = 0;
    // Any request without the new token is refused with 401. Both first attempts therefore fail,
    // and each call can only succeed after the refresh.
    ScriptedApi api([](const Request& r) {
        if (r.target == "/auth/refresh") {
            return json(200, sessionJson("new-access", "new-refresh"));
        }
        if (r.header("authorization") != "Bearer new-access") {
            return json(401, R"({"error":"expired"})");
        }
        return json(200, r.target == "/me/plan" ? R"({"usedBytes":1,"quotaBytes":4})" : R"([])");
    });
    api.client->setOnSession([&](const AuthSession&) -> QCoro::Task<> {
        ++sessions;
        co_return;
    });
    // QCoro tasks start when created, so both first requests are in flight before either is
    // awaited and both meet the 401 at the same time.
    auto both = [&]() -> QCoro::Task<std::pair<PlanInfo, std::vector<FamilyMember>>> {
        auto plan = api.client->plan();
        auto members = api.client->familyMembers();
        PlanInfo p = co_await std::move(plan);
        std::vector<FamilyMember> m = co_await std::move(members);
        co_return std::make_pair(p, m);
    };
    const auto [plan, members] = runTask(both());
    // 1 used byte out of a quota of 4 gives 0.25.
    EXPECT_DOUBLE_EQ(plan.usedRatio(), 0.25);
    EXPECT_TRUE(members.empty());

    // The expected traffic is two refused calls, one refresh and two retries with the new token. A
    // duplicated refresh would show up as two refresh requests and two session callbacks.
    int refreshes = 0;
    int retries = 0;
    for (const Request& r : api.server.requests()) {
        refreshes += r.target == "/auth/refresh";
        retries += r.header("authorization") == "Bearer new-access";
    }
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(retries, 2);
    // The session callback runs once per successful refresh, not once per waiting caller.
    EXPECT_EQ(sessions, 1);
    EXPECT_EQ(api.client->accessToken(), QStringLiteral("new-access"));
    EXPECT_EQ(api.client->refreshToken(), QStringLiteral("new-refresh"));
}

TEST(ApiTransport, ARefreshFailingForAnotherReasonPassesThroughAndKeepsTheTokens) {
    ScriptedApi api([](const Request& r) {
        if (r.target == "/auth/refresh") {
            return json(500, R"({"error":"Database is restarting"})");
        }
        // The refresh fails with a 500 whose text says nothing about the token. The caller must
        // get that failure unchanged, not a session-expired message, and both tokens must stay.
        return json(401, "");
    });
    const auto [message, status] = failureOf(api.client->plan());
    EXPECT_EQ(message, QStringLiteral("Database is restarting"));
    EXPECT_EQ(status, 500);
    EXPECT_EQ(api.client->accessToken(), QStringLiteral("old-access"));
    EXPECT_EQ(api.client->refreshToken(), QStringLiteral("old-refresh"));
}

TEST(ApiTransport, RefusedRefreshesEndTheSession) {
    struct Case {
        int status;
        QByteArray body;
    };
    // Each case counts as a refusal. The 500 here ends the session, while the 500 in the previous
    // test passes through, so the error text matters as well as the status.
    const Case cases[] = {
        {401, ""},
        {400, R"({"error":"bad request"})"},
        {403, R"({"error":"Refresh token reused"})"},
        {500, R"({"error":"Unauthorized client"})"},
    };
    for (const Case& c : cases) {
        ScriptedApi api([&](const Request& r) {
            return r.target == "/auth/refresh" ? json(c.status, c.body) : json(401, "");
        });
        const auto [message, status] = failureOf(api.client->plan());
        // The caller sees status 401 whatever status the refresh answer carried.
        EXPECT_EQ(message, QStringLiteral("Session expired — please sign in again")) << c.body.toStdString();
        EXPECT_EQ(status, 401);
        EXPECT_FALSE(api.client->accessToken());
        EXPECT_FALSE(api.client->refreshToken());
    }
}

TEST(ApiTransport, OneRetryOnlyAndNoRefreshWithoutAToken) {
    ScriptedApi api([](const Request& r) {
        // The refresh succeeds but every other call is refused, so the client must give up after a
        // single retry instead of looping.
        return r.target == "/auth/refresh" ? json(200, sessionJson("a2", "r2")) : json(401, "");
    });
    EXPECT_EQ(failureOf(api.client->plan()).first, QStringLiteral("Session expired — please sign in again"));
    EXPECT_EQ(api.server.requests().size(), 3); // call, refresh, one retry

    ScriptedApi signedOut([](const Request&) { return json(401, R"({"error":"no"})"); });
    // With no refresh token, a 401 goes straight to session expired without any refresh request.
    // The one request that is sent carries no Authorization header.
    signedOut.client->setTokens(std::nullopt, std::nullopt);
    EXPECT_EQ(
        failureOf(signedOut.client->plan()),
        std::make_pair(QStringLiteral("Session expired — please sign in again"), std::optional<int>(401)));
    EXPECT_EQ(signedOut.server.requests().size(), 1);
    EXPECT_TRUE(signedOut.server.requests()[0].header("authorization").isEmpty());
    // Calling refresh directly with no token also fails with status 401.
    EXPECT_EQ(failureOf(signedOut.client->refresh()).second, 401);
}

TEST(ApiTransport, NetworkFailuresAreNotWrapped) {
    QTcpServer closed;
    // Port 0 picks a free port; closing the listener right away leaves an address that refuses
    // connections.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    ApiClient client([base] { return base; });
    EXPECT_THROW(runTask(client.plan()), NetworkError);
    client.setTokens(QStringLiteral("a"), QStringLiteral("r"));
    EXPECT_THROW(runTask(client.logout()), NetworkError);
    // A logout that never reached the server leaves the refresh token in place.
    EXPECT_EQ(client.refreshToken(), QStringLiteral("r"));
}

// Only the server's refusal of the refresh token ends a session. A connection that
// drops during the refresh or the repeated call, or an answer the client cannot read,
// says nothing about the tokens: the caller sees that failure and the tokens stay.
TEST(ApiTransport, WhatEachRefreshOutcomeMeansForTheCaller) {
    // A response with status 0 and the last field set to true stands for a connection dropped
    // without an answer, as the case names show.
    const Response dropped{0, {}, {}, true};
    enum class Kind { api, network, other };
    struct Case {
        const char* name;
        Response refresh;
        Response retry;
        Kind kind;
        QString message;
        std::optional<int> status;
        QString accessAfter;
    };
    // A refresh changes the tokens only when its answer is complete. A missing field escapes as a
    // non-API exception, a JSON list as "Unexpected response" with no status, and a non-JSON
    // answer as an invalid-response ApiException with status 200. After a good refresh, the new
    // access token stays even if the retry then fails.
    const Case cases[] = {
        {"retry never answered",
         json(200, sessionJson("a2", "r2")),
         dropped,
         Kind::network,
         {},
         std::nullopt,
         QStringLiteral("a2")},
        {"refresh never answered",
         dropped,
         json(200, "{}"),
         Kind::network,
         {},
         std::nullopt,
         QStringLiteral("old-access")},
        {"refresh answer lacks a field",
         json(200, R"({"accessToken":"a2"})"),
         json(200, "{}"),
         Kind::other,
         {},
         std::nullopt,
         QStringLiteral("old-access")},
        {"refresh answer is a list", json(200, "[]"), json(200, "{}"), Kind::api,
         QStringLiteral("Unexpected response"), std::nullopt, QStringLiteral("old-access")},
        {"refresh answer is not JSON", json(200, "<html>"), json(200, "{}"), Kind::api,
         QStringLiteral("Invalid server response (200): "), 200, QStringLiteral("old-access")},
        {"retry refused", json(200, sessionJson("a2", "r2")), json(403, R"({"error":"Not yours"})"),
         Kind::api, QStringLiteral("Not yours"), 403, QStringLiteral("a2")},
    };
    for (const Case& c : cases) {
        ScriptedApi api([&](const Request& r) {
            if (r.target == "/auth/refresh") {
                return c.refresh;
            }
            // Only the first attempt sends old-access and gets 401. The retry sends whatever token
            // the refresh left behind and gets this case's retry answer.
            return r.header("authorization") == "Bearer old-access" ? json(401, "") : c.retry;
        });
        std::optional<Kind> kind;
        QString message;
        std::optional<int> status;
        try {
            runTask(api.client->plan());
        } catch (const ApiException& e) {
            kind = Kind::api;
            message = e.message();
            status = e.statusCode();
        } catch (const NetworkError&) {
            kind = Kind::network;
        } catch (const std::exception&) {
            kind = Kind::other;
        }
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_TRUE(message.startsWith(c.message)) << c.name << ": " << message.toStdString();
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(api.client->accessToken(), c.accessAfter) << c.name;
        // A refresh token remains in every case, because none of these outcomes is a refusal of
        // the token.
        EXPECT_TRUE(api.client->refreshToken()) << c.name;
    }
}

TEST(ApiTransport, UploadPassesARefreshFailureThroughUnchanged) {
    ScriptedApi api([](const Request& r) {
        return r.target == "/auth/refresh" ? json(503, R"({"error":"Maintenance"})") : json(401, "");
    });
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.mp3")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ID3");
    file.close();
    // An upload takes the same refresh path: the refresh's 503 reaches the caller with its own
    // message and status, not as session expired.
    EXPECT_EQ(failureOf(api.client->uploadToRivovad(file.fileName(), QStringLiteral("a"), std::nullopt,
                                                    std::nullopt, QStringLiteral("audio"))),
              std::make_pair(QStringLiteral("Maintenance"), std::optional<int>(503)));
}
