#include "core/SentryClient.h"
#include "core/StackTrace.h"

#include "support/FakeHttpServer.h"

#include <QTest>

#include <boost/json.hpp>

#include <gtest/gtest.h>

namespace {

struct Envelope {
    boost::json::object header;
    boost::json::object itemHeader;
    boost::json::object event;
};

Envelope parseEnvelope(const QByteArray& body) {
    const QList<QByteArray> lines = body.split('\n');
    EXPECT_GE(lines.size(), 3);
    Envelope e;
    e.header = boost::json::parse(lines.value(0).toStdString()).as_object();
    e.itemHeader = boost::json::parse(lines.value(1).toStdString()).as_object();
    e.event = boost::json::parse(lines.value(2).toStdString()).as_object();
    EXPECT_EQ(e.itemHeader.at("length").to_number<qsizetype>(), lines.value(2).size());
    return e;
}

} // namespace

TEST(SentryDsn, ParsesKeyProjectAndEnvelopeEndpoint) {
    struct Case {
        const char* dsn;
        const char* key;
        const char* project;
        const char* endpoint;
    };
    const Case cases[] = {
        {"https://abc123@o1.ingest.sentry.io/42", "abc123", "42",
         "https://o1.ingest.sentry.io/api/42/envelope/"},
        {"http://k@127.0.0.1:9000/7", "k", "7", "http://127.0.0.1:9000/api/7/envelope/"},
        {"https://k:secret@sentry.example.com/prefix/9", "k", "9",
         "https://sentry.example.com/prefix/api/9/envelope/"},
    };
    for (const Case& c : cases) {
        const auto dsn = SentryDsn::parse(QString::fromLatin1(c.dsn));
        ASSERT_TRUE(dsn) << c.dsn;
        EXPECT_EQ(dsn->publicKey, QLatin1String(c.key));
        EXPECT_EQ(dsn->projectId, QLatin1String(c.project));
        EXPECT_EQ(dsn->envelopeUrl.toString(), QLatin1String(c.endpoint));
    }
    for (const char* bad :
         {"", "not a url", "https://o1.ingest.sentry.io/42", "https://key@host/", "ftp://k@h/1"}) {
        EXPECT_FALSE(SentryDsn::parse(QString::fromLatin1(bad))) << bad;
    }
}

TEST(SentryClient, SendsEnvelopeWithKeyContextTagAndUser) {
    FakeHttpServer sentry([](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{200, "{}", {}};
    });
    const auto dsn = SentryDsn::parse(QStringLiteral("http://pubkey@127.0.0.1:%1/42").arg(sentry.port()));
    ASSERT_TRUE(dsn);
    SentryClient client(*dsn, QStringLiteral("1.2.3"), QStringLiteral("test"));

    StackTrace stack;
    stack.frames = {QStringLiteral("#0 inner"), QStringLiteral("#1 outer")};
    client.setUser({QStringLiteral("u-1"), QStringLiteral("Ada"), QStringLiteral("ada@example.com")});
    client.capture(QStringLiteral("StateError"), QStringLiteral("Bad state: broken"), stack,
                   QStringLiteral("bootstrap"));
    ASSERT_TRUE(sentry.waitForRequests(1));

    client.clearUser();
    client.capture(QStringLiteral("std::runtime_error"), QStringLiteral("second"), StackTrace{},
                   QStringLiteral("AppState"));
    ASSERT_TRUE(sentry.waitForRequests(2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.pendingCount() == 0; }, 5000));

    const auto& first = sentry.requests()[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, "/api/42/envelope/");
    EXPECT_EQ(first.header("content-type"), "application/x-sentry-envelope");
    EXPECT_TRUE(first.header("x-sentry-auth").contains("sentry_key=pubkey"));
    EXPECT_TRUE(first.header("x-sentry-auth").contains("sentry_version=7"));

    const Envelope e1 = parseEnvelope(first.body);
    EXPECT_EQ(e1.header.at("event_id"), e1.event.at("event_id"));
    EXPECT_EQ(e1.itemHeader.at("type"), "event");
    EXPECT_EQ(e1.event.at("tags").at("context"), "bootstrap");
    EXPECT_EQ(e1.event.at("user").at("id"), "u-1");
    EXPECT_EQ(e1.event.at("user").at("username"), "Ada");
    EXPECT_EQ(e1.event.at("user").at("email"), "ada@example.com");
    const auto& exception = e1.event.at("exception").at("values").at(0);
    EXPECT_EQ(exception.at("type"), "StateError");
    EXPECT_EQ(exception.at("value"), "Bad state: broken");
    // Outermost frame first.
    EXPECT_EQ(exception.at("stacktrace").at("frames").at(0).at("function"), "#1 outer");

    const Envelope e2 = parseEnvelope(sentry.requests()[1].body);
    EXPECT_EQ(e2.event.at("tags").at("context"), "AppState");
    EXPECT_FALSE(e2.event.contains("user"));
    EXPECT_NE(e1.event.at("event_id"), e2.event.at("event_id"));
}

TEST(SentryClient, AnUnreachableServiceOnlyLeavesAConsoleNote) {
    FakeHttpServer sentry([](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{500, "", {}};
    });
    const auto dsn = SentryDsn::parse(QStringLiteral("http://k@127.0.0.1:%1/1").arg(sentry.port()));
    SentryClient client(*dsn, QStringLiteral("1"), QStringLiteral("test"));
    client.capture(QStringLiteral("E"), QStringLiteral("x"), StackTrace{}, QStringLiteral("c"));
    ASSERT_TRUE(sentry.waitForRequests(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.pendingCount() == 0; }, 5000));
}
