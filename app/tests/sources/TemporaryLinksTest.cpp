// When a stored download link is played and when a fresh one is asked for: the link's
// age, what its host answers to a HEAD request, and what this run handed out.

#include "sources/TemporaryLinks.h"

#include "support/AsyncTest.h"
#include "support/FakeHttpServer.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace {

struct Links {
    QNetworkAccessManager network;
    TemporaryLinks links{network, std::chrono::hours(4)};
    FakeHttpServer host;
    QStringList asked;
    QDateTime now = QDateTime::currentDateTimeUtc();

    Links() {
        links.setClock([this] { return now; });
    }

    QString usable(const QString& subject, std::optional<QString> stored) {
        return runTask(links.usable(subject, std::move(stored), [this](QString s) -> QCoro::Task<QString> {
            asked << s;
            co_return QStringLiteral("https://fresh.example/") + s;
        }));
    }
    qsizetype heads() const {
        return std::count_if(host.requests().begin(), host.requests().end(),
                             [](const FakeHttpServer::Request& r) { return r.method == "HEAD"; });
    }
};

} // namespace

TEST(TemporaryLinks, AStoredLinkOfUnknownAgeIsKeptWhileItsHostTakesIt) {
    struct Case {
        int status;
        bool drop;
        bool kept;
    };
    const Case cases[] = {{200, false, true},  {206, false, true},  {405, false, true},
                          {500, false, true},  {401, false, false}, {403, false, false},
                          {404, false, false}, {410, false, false}, {0, true, false}};
    for (const Case& c : cases) {
        Links l;
        l.host.setHandler([&c](const FakeHttpServer::Request&) {
            FakeHttpServer::Response r{c.status, {}, {}};
            r.dropConnection = c.drop;
            return r;
        });
        const QString stored = l.host.url(QStringLiteral("/link/a")).toString();
        const QString link = l.usable(QStringLiteral("id:a"), stored);
        EXPECT_EQ(link, c.kept ? stored : QStringLiteral("https://fresh.example/id:a")) << c.status;
        // A dropped connection is tried once more by the network layer before it counts as no answer.
        EXPECT_EQ(l.heads(), c.drop ? 2 : 1) << c.status;
        EXPECT_EQ(l.asked.size(), c.kept ? 0 : 1) << c.status;
    }
}

TEST(TemporaryLinks, ALinkHandedOutThisRunIsUsedUntilItsLifetimeRunsOut) {
    Links l;
    const QString issued = l.host.url(QStringLiteral("/link/mine")).toString();
    l.links.issued(QStringLiteral("/a.mp3"), issued);
    // The latest link for the subject wins over what the library stored.
    // Just handed out, it is not asked about.
    EXPECT_EQ(l.usable(QStringLiteral("/a.mp3"), QStringLiteral("https://old.example/x")), issued);
    EXPECT_EQ(l.heads(), 0);
    // A while later its host is asked once, then trusted for a moment.
    l.now = l.now.addSecs(60);
    EXPECT_EQ(l.usable(QStringLiteral("/a.mp3"), std::nullopt), issued);
    EXPECT_EQ(l.heads(), 1);
    l.now = l.now.addSecs(5);
    EXPECT_EQ(l.usable(QStringLiteral("/a.mp3"), std::nullopt), issued);
    EXPECT_EQ(l.heads(), 1);
    // Later it is asked again; close to the end of its four hours it is not even tried.
    l.now = l.now.addSecs(3600);
    EXPECT_EQ(l.usable(QStringLiteral("/a.mp3"), std::nullopt), issued);
    EXPECT_EQ(l.heads(), 2);
    l.now = l.now.addSecs(2 * 3600 + 56 * 60);
    EXPECT_EQ(l.usable(QStringLiteral("/a.mp3"), std::nullopt),
              QStringLiteral("https://fresh.example//a.mp3"));
    EXPECT_EQ(l.heads(), 2);
    EXPECT_EQ(l.asked, QStringList{QStringLiteral("/a.mp3")});

    // Forgotten with the connection: the library's link is tried again.
    l.links.clear();
    const QString stored = l.host.url(QStringLiteral("/link/stored")).toString();
    EXPECT_EQ(l.usable(QStringLiteral("/a.mp3"), stored), stored);
}
