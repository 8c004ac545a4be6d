/*
 * Shared helpers for the API transport tests: canned JSON responses, a session body for refresh
 * answers, parsing of a captured request body, a client pointed at a scripted local server, and a
 * way to get an ApiException's message and status out of a task. ScriptedApi declares its server
 * before its client on purpose, because members are built in declaration order and the client's
 * base address is read from the running server's URL.
 */
#pragma once

#include "api/ApiClient.h"

#include "support/AsyncTest.h"
#include "support/FakeHttpServer.h"

#include <boost/json.hpp>

#include <memory>

using Request = FakeHttpServer::Request;
using Response = FakeHttpServer::Response;

inline Response json(int status, const QByteArray& body) {
    return Response{status, body, {{"Content-Type", "application/json"}}};
}

inline QByteArray sessionJson(const char* access, const char* refresh) {
    return QByteArray(R"({"accessToken":")") + access + R"(","refreshToken":")" + refresh +
           R"(","user":{"id":"u1","email":"ada@example.com","displayName":"Ada"},"deviceId":"d1"})";
}

inline boost::json::object bodyOf(const Request& request) {
    // boost::json throws if the body is not valid JSON, and as_object throws if the top level is
    // not an object.
    return boost::json::parse(request.body.toStdString()).as_object();
}

// A client pointed at a scripted server, with tokens already in place.
struct ScriptedApi {
    explicit ScriptedApi(FakeHttpServer::Handler handler, const QString& basePath = QString())
        : server(std::move(handler)) {
        const QString base = server.url(basePath).toString();
        // The base is captured by value, so the lambda does not depend on the constructor's locals
        // after it returns.
        client = std::make_unique<ApiClient>([base] { return base; });
        client->setTokens(QStringLiteral("old-access"), QStringLiteral("old-refresh"));
    }

    FakeHttpServer server;
    std::unique_ptr<ApiClient> client;
};

// The message of the ApiException that running the task raises.
template <typename T> std::pair<QString, std::optional<int>> failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const ApiException& e) {
        return {e.message(), e.statusCode()};
    }
    // A task that succeeds returns a message with no status, so a comparison against an expected
    // failure fails visibly. Exceptions other than ApiException are not caught and leave this
    // function.
    return {QStringLiteral("<no ApiException>"), std::nullopt};
}
