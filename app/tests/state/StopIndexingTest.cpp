// Stopping a long indexing: what was gathered by then is saved whole, the next run
// goes on from there, and a sync leaves the folders after the stopped one for later.

#include "CloudStateFixture.h"

#include "models/SourceTypes.h"

#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QSet<QString> remoteIdsOf(const std::vector<Track>& tracks) {
    QSet<QString> out;
    for (const Track& t : tracks) {
        out.insert(t.remoteId());
    }
    return out;
}

// Calls `stop` when the `n`th request whose target starts with `prefix` reaches `http`.
void stopAtRequest(FakeHttpServer& http, const QByteArray& prefix, int n, std::function<void()> stop) {
    // The counter is shared so each signal call of the copied lambda adds to the same count.
    auto seen = std::make_shared<int>(0);
    QObject::connect(&http, &FakeHttpServer::requestReceived, &http, [&http, prefix, n, seen, stop] {
        // Only requests whose target starts with the prefix count; the nth one triggers stop, and
        // later ones do not match n again.
        if (http.requests().last().target.startsWith(prefix) && ++*seen == n) {
            stop();
        }
    });
}

TEST(StopIndexing, ADriveWalkStoppedMidwayKeepsWholeTracksAndTheNextRunFinishes) {
    SignedInState w(QStringLiteral("ida@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    CloudStandIns clouds;
    clouds.connect(w.s());
    clouds.google.addFolder(QStringLiteral("big"), QStringLiteral("root"), QStringLiteral("Big"));
    for (int i = 0; i < 250; ++i) {
        clouds.google.addFile(QStringLiteral("f%1").arg(i), QStringLiteral("big"),
                              QStringLiteral("song %1.mp3").arg(i, 3, 10, QLatin1Char('0')),
                              QStringLiteral("audio/mpeg"));
    }
    // A 100-file page per request: stop while the second page is on its way.
    std::optional<AppState::IndexProgress> seen;
    // The second files request is the second page, so the first 100 files are in and the stop
    // lands while the second page is fetched.
    stopAtRequest(clouds.google.http(), "/drive/v3/files?", 2, [&] {
        seen = w.s().indexProgress();
        w.s().cancelIndexing();
    });
    runTask(w.s().linkCloudFolder(SourceType::gdrive, QStringLiteral("big"), QStringLiteral("Big")));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->label, QStringLiteral("Big"));
    // Captured just before cancelIndexing, so the progress still shows the running folder and not
    // yet stopping.
    EXPECT_FALSE(seen->stopping);
    // The page in flight is kept whole: 100 plus 100 gives 200 of the 250 files.
    EXPECT_EQ(w.s().statusMessage(), QStringLiteral("Stopped: indexed 200 from Big — refresh to continue"));
    EXPECT_FALSE(w.s().indexProgress().has_value());
    const std::vector<Track> kept = tracksOf(w.s(), SourceType::gdrive);
    ASSERT_EQ(kept.size(), 200u);
    for (const Track& t : kept) {
        // Each kept track has its storage account, so no half-saved track is left by the stop.
        EXPECT_TRUE(t.storageAccountId().has_value()) << t.title().toStdString();
    }
    // The server holds them as well: a fresh device gets the same 200.
    w.f.rebuild(w.server.baseUrl());
    runTask(w.s().bootstrap());
    EXPECT_EQ(tracksOf(w.s(), SourceType::gdrive).size(), 200u);

    clouds.connect(w.s());
    runTask(w.s().refreshLinkedFolder(w.s().linkedFolders().front()));
    // Only the 50 files not kept before are new; the set check below shows none came twice.
    EXPECT_EQ(w.s().statusMessage(), QStringLiteral("Indexed 50 from Big"));
    const std::vector<Track> all = tracksOf(w.s(), SourceType::gdrive);
    EXPECT_EQ(all.size(), 250u);
    EXPECT_EQ(remoteIdsOf(all).size(), 250);
}

TEST(StopIndexing, AStoppedSyncLeavesTheFoldersAfterItForTheNextSync) {
    SignedInState w(QStringLiteral("ida@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    CloudStandIns clouds;
    clouds.connect(w.s());
    // With four entries per page, A's ten files take a first listing and continue calls.
    clouds.dropbox.pageSize = 4;
    for (int i = 0; i < 10; ++i) {
        clouds.dropbox.addFile(QStringLiteral("/A/a%1.mp3").arg(i));
        clouds.dropbox.addFile(QStringLiteral("/B/b%1.mp3").arg(i));
    }
    LinkedFolder a;
    a.id = QStringLiteral("a");
    a.sourceType = SourceType::dropbox;
    a.label = QStringLiteral("A");
    a.pathOrId = QStringLiteral("/A");
    LinkedFolder b = a;
    b.id = QStringLiteral("b");
    b.label = QStringLiteral("B");
    b.pathOrId = QStringLiteral("/B");
    runTask(w.s().addLinkedFolder(a));
    runTask(w.s().addLinkedFolder(b));
    ASSERT_EQ(tracksOf(w.s(), SourceType::dropbox).size(), 20u);
    // Start over from an empty library, then sync and stop during A's second page.
    runTask(w.s().removeCloudFromLibrary(false, false, SourceType::dropbox));
    ASSERT_TRUE(tracksOf(w.s(), SourceType::dropbox).empty());
    const int listsBefore = clouds.dropbox.listCalls();
    // The first continue call is A's second page, so 4 plus 4 gives the 8 new tracks reported.
    stopAtRequest(clouds.dropbox.http(), "/2/files/list_folder/continue", 1, [&] { w.s().cancelIndexing(); });
    runTask(w.s().syncAll());
    EXPECT_EQ(w.s().statusMessage(), QStringLiteral("Sync stopped: A (8 new, stopped)"));
    // A single listing call more than before means B was never started.
    EXPECT_EQ(clouds.dropbox.listCalls(), listsBefore + 1); // B was not walked
    EXPECT_EQ(tracksOf(w.s(), SourceType::dropbox).size(), 8u);

    runTask(w.s().syncAll());
    // The 8 kept from A are not counted again; A adds its last 2 and B all 10.
    EXPECT_EQ(w.s().statusMessage(), QStringLiteral("Synced: A (2 new) · B (10 new)"));
    const std::vector<Track> all = tracksOf(w.s(), SourceType::dropbox);
    EXPECT_EQ(all.size(), 20u);
    EXPECT_EQ(remoteIdsOf(all).size(), 20);
}

TEST(StopIndexing, StoppingWhenNothingRunsChangesNothing) {
    SignedInState w(QStringLiteral("ida@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    int notifications = 0;
    QObject::connect(&w.s(), &AppState::changed, &w.s(), [&] { ++notifications; });
    // Both cancels run with no indexing and no validation running, and must emit no change signal.
    w.s().cancelIndexing();
    w.s().cancelValidation();
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(w.s().indexProgress().has_value());
    EXPECT_FALSE(w.s().validationProgress().has_value());
}

} // namespace
