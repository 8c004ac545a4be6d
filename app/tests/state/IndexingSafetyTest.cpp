// Indexing where it meets the account: a save the server never took is said so and
// sent by a later refresh, and an indexing that outlives a sign-out leaves nothing of
// the old account on the device. Against our own account server, the Drive stand-in
// and real folders on disk.

#include "CloudStateFixture.h"

#include "models/SourceTypes.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kEmail = QStringLiteral("ines@example.com");
const QString kPassword = QStringLiteral("correct horse");

// A signed-in state whose account server can be taken out of reach and back: the
// address it asks for at every call is `address`.
struct ReachableServer {
    ReachableServer() : address(server.baseUrl()), f(server.baseUrl()) {
        f.state.rebuildWith([this] { return address; });
        f.attach();
        if (!server.isRunning()) {
            return;
        }
        ApiClient client([base = server.baseUrl()] { return base; });
        runTask(client.registerAccount(kEmail, kPassword, QStringLiteral("Ines"), QStringLiteral("laptop")));
        runTask(f.s().login(kEmail, kPassword));
    }
    AppState& s() { return f.s(); }
    void outOfReach() { address = QStringLiteral("http://127.0.0.1:9"); }
    void backInReach() { address = server.baseUrl(); }

    // What another device of the account gets from the server.
    std::vector<Track> serverTracksOf(const QString& type) {
        ApiClient other([base = server.baseUrl()] { return base; });
        runTask(other.login(kEmail, kPassword, QStringLiteral("phone")));
        std::vector<Track> out;
        for (const Track& t : runTask(other.delta(std::nullopt)).tracks) {
            if (t.sourceType() == type) {
                out.push_back(t);
            }
        }
        return out;
    }

    LocalAccountServer server;
    QString address;
    PlaybackFixture f;
};

template <typename T> QString failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

TEST(IndexingSafety, AFailedSaveIsShownAndTheNextRefreshSendsWhatWasNeverSaved) {
    ReachableServer w;
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    CloudStandIns clouds;
    clouds.connect(w.s());
    clouds.google.addFolder(QStringLiteral("music"), QStringLiteral("root"), QStringLiteral("Music"));
    for (int i = 0; i < 3; ++i) {
        clouds.google.addFile(QStringLiteral("g%1").arg(i), QStringLiteral("music"),
                              QStringLiteral("s%1.mp3").arg(i), QStringLiteral("audio/mpeg"));
    }

    w.outOfReach();
    const QString failure = failureOf(
        w.s().linkCloudFolder(SourceType::gdrive, QStringLiteral("music"), QStringLiteral("Music")));
    EXPECT_TRUE(
        failure.startsWith(QStringLiteral("Indexed 3 from Music on this device, but saving them to your "
                                          "account failed")))
        << failure.toStdString();
    EXPECT_EQ(w.s().statusMessage(), failure);
    EXPECT_EQ(tracksOf(w.s(), SourceType::gdrive).size(), 3u) << "the tracks stay on this device";
    EXPECT_TRUE(w.s().session()) << "an unreachable server is not an ended session";

    // A restart in between does not lose what is still to be sent.
    w.f.state.rebuildWith([&w] { return w.address; });
    w.f.attach();
    clouds.connect(w.s());
    w.backInReach();
    runTask(w.s().bootstrap());
    runTask(w.s().refreshLinkedFolder(w.s().linkedFolders().front()));
    EXPECT_EQ(w.s().statusMessage(), QStringLiteral("Indexed 0 from Music"));
    EXPECT_EQ(w.serverTracksOf(SourceType::gdrive).size(), 3u) << "other devices never see the tracks";
    EXPECT_EQ(tracksOf(w.s(), SourceType::gdrive).size(), 3u) << "sent once, not duplicated";
}

TEST(IndexingSafety, AnIndexingThatOutlivesASignOutLeavesNothingOfTheOldAccount) {
    SignedInState w(kEmail);
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    AppState& s = w.s();
    CloudStandIns clouds;
    clouds.connect(s);
    clouds.google.addFolder(QStringLiteral("big"), QStringLiteral("root"), QStringLiteral("Big"));
    for (int i = 0; i < 250; ++i) {
        clouds.google.addFile(QStringLiteral("f%1").arg(i), QStringLiteral("big"),
                              QStringLiteral("song %1.mp3").arg(i), QStringLiteral("audio/mpeg"));
    }
    // Pages of 100 that take a while: the sign-out lands between the first and the rest.
    clouds.google.listPageDelayMs = 300;
    bool finished = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await s.linkCloudFolder(SourceType::gdrive, QStringLiteral("big"), QStringLiteral("Big"));
        } catch (...) {
        }
        finished = true;
    };
    auto task = run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clouds.google.listPagesServed() >= 1; }, 20000));
    runTask(s.logout());
    ASSERT_FALSE(finished) << "the walk ended before the sign-out: nothing was in flight";
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));

    EXPECT_FALSE(s.session());
    EXPECT_TRUE(tracksOf(s, SourceType::gdrive).empty())
        << "the old account's tracks went into the signed-out library";
    EXPECT_LT(clouds.google.listPagesServed(), 3) << "the walk went on after the sign-out";
    // The next start, still signed out, finds nothing of them in the cache either.
    w.f.rebuild(w.server.baseUrl());
    runTask(w.s().bootstrap());
    EXPECT_TRUE(tracksOf(w.s(), SourceType::gdrive).empty());
}
