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

QString failureOf(QCoro::Task<> task) {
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
    const QString failure =
        failureOf(w.s().linkDriveFolder(QStringLiteral("music"), QStringLiteral("Music")));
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
    const QString folder = w.f.state.dir.filePath(QStringLiteral("device/Big"));
    const QByteArray tone = makeWav(8000, 1, 8000 * 4);
    QDir().mkpath(folder);
    for (int i = 0; i < 150; ++i) {
        QFile file(QDir(folder).filePath(QStringLiteral("%1.wav").arg(i, 3, 10, QLatin1Char('0'))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(tone);
    }
    const QString library = s.localImport().libraryDirectory();
    const auto mediaCopies = [&] {
        QStringList out;
        for (const QString& name : QDir(library).entryList(QDir::Files)) {
            if (name != QLatin1String("vadeda_ruruviv.wav")) {
                out << name;
            }
        }
        return out;
    };
    const QStringList copiesBefore = mediaCopies();
    LinkedFolder linked;
    linked.id = QStringLiteral("big");
    linked.label = QStringLiteral("Big");
    linked.pathOrId = folder;
    linked.sourceType = SourceType::localImport;

    bool finished = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await s.addLinkedFolder(linked);
        } catch (...) {
        }
        finished = true;
    };
    auto task = run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.indexProgress() && s.indexProgress()->done > 0; }, 20000));
    runTask(s.logout());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));

    EXPECT_FALSE(s.session());
    EXPECT_TRUE(s.tracks()->empty()) << s.tracks()->size() << " tracks of the old account stayed";
    EXPECT_EQ(mediaCopies(), copiesBefore) << "copies made for the old account stayed in the library folder";
    // The next start, still signed out, finds nothing of them either.
    w.f.rebuild(w.server.baseUrl());
    runTask(w.s().bootstrap());
    for (const Track& t : *w.s().tracks()) {
        EXPECT_NE(t.title().size(), 3) << "a copied file came back as " << t.title().toStdString();
    }
}
