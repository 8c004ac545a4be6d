// Source validation across every kind of source: files on this device and offline
// copies on disk, Drive, Dropbox and OneDrive on their loopback stand-ins. Only a
// definite "not found" flags a track; a source that cannot answer changes nothing.

#include "CloudStateFixture.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Builds a minimal audio track whose title is its id; the remote id defaults to empty and both
// paths to absent, so each caller chooses which of pathOrUri, remoteId and localPath the
// validation has to look at.
Track trackOf(const QString& id, const QString& type, std::optional<QString> path,
              const QString& remoteId = {}, std::optional<QString> localPath = std::nullopt) {
    TrackFields f;
    f.id = id;
    f.title = id;
    f.sourceType = type;
    f.pathOrUri = std::move(path);
    f.remoteId = remoteId;
    f.localPath = std::move(localPath);
    f.mediaKind = QStringLiteral("audio");
    return Track(std::move(f));
}

// Turns a list of tracks into a set of ids, so report lists compare without regard to order;
// repeated ids collapse to one.
QSet<QString> idSet(const std::vector<Track>& tracks) {
    QSet<QString> out;
    for (const Track& t : tracks) {
        out.insert(t.id());
    }
    return out;
}

QSet<QString> ids(std::initializer_list<const char*> names) {
    QSet<QString> out;
    for (const char* n : names) {
        out.insert(QString::fromLatin1(n));
    }
    return out;
}

// Every cloud connected to its stand-in, and a library with tracks of every kind.
struct World : CloudStandIns {
    // Built after the CloudStandIns base, as C++ builds bases before members, and signs the
    // account in before any test code runs.
    SignedInState w{QStringLiteral("vera@example.com")};

    AppState& s() { return w.s(); }

    void connectClouds() { connect(s()); }

    // Writes a small file through the fixture and returns its path; the tests later expect files
    // named this way at media/<name> under the fixture folder.
    QString file(const char* name) { return w.f.file(QString::fromLatin1(name), "data"); }

    std::vector<Track> library() {
        google.addFile(QStringLiteral("g-here"), QStringLiteral("root"), QStringLiteral("here.mp3"),
                       QStringLiteral("audio/mpeg"));
        google.addFile(QStringLiteral("g-trashed"), QStringLiteral("root"), QStringLiteral("bin.mp3"),
                       QStringLiteral("audio/mpeg"), 1000, /*trashed=*/true);
        dropbox.addFile(QStringLiteral("/Music/here.mp3"));
        dropbox.addFile(QStringLiteral("/Music/deleted.mp3"));
        graph.addFile(QStringLiteral("m-here"), QStringLiteral("root"), QStringLiteral("here.mp3"));
        // Both Dropbox ids are read while both files are still listed; after the removal below,
        // dropboxIdOf would find no entry for deleted.mp3 and return an empty id.
        const QString dropboxHere = dropboxIdOf(QStringLiteral("/Music/here.mp3"));
        const QString dropboxGone = dropboxIdOf(QStringLiteral("/Music/deleted.mp3"));
        dropbox.removeFile(QStringLiteral("/Music/deleted.mp3"));
        // The Dropbox and OneDrive tracks all carry this same link, so only their remote id can
        // tell a present file from a gone one.
        const QString link = QStringLiteral("https://dl.example/stale-link"); // what indexing stored
        return {
            trackOf(QStringLiteral("L-here"), QStringLiteral("local_import"), file("here.mp3")),
            trackOf(QStringLiteral("L-gone"), QStringLiteral("local_import"),
                    w.f.state.dir.filePath("none.mp3")),
            trackOf(QStringLiteral("O-here"), QStringLiteral("rivovad"), link, {}, file("copy.mp3")),
            trackOf(QStringLiteral("O-gone"), QStringLiteral("rivovad"), link, {},
                    w.f.state.dir.filePath("x.mp3")),
            trackOf(QStringLiteral("G-here"), QStringLiteral("gdrive"), QStringLiteral("g-here"),
                    QStringLiteral("g-here")),
            trackOf(QStringLiteral("G-trashed"), QStringLiteral("gdrive"), std::nullopt,
                    QStringLiteral("g-trashed")),
            trackOf(QStringLiteral("G-unknown"), QStringLiteral("gdrive"), std::nullopt,
                    QStringLiteral("g-nothing")),
            trackOf(QStringLiteral("D-here"), QStringLiteral("dropbox"), link, dropboxHere),
            trackOf(QStringLiteral("D-gone"), QStringLiteral("dropbox"), link, dropboxGone),
            trackOf(QStringLiteral("M-here"), QStringLiteral("onedrive"), link, QStringLiteral("m-here")),
            trackOf(QStringLiteral("M-gone"), QStringLiteral("onedrive"), link, QStringLiteral("m-nothing")),
            trackOf(QStringLiteral("H-hosted"), QStringLiteral("rivovad"),
                    QStringLiteral("https://host/a.mp3")),
        };
    }

    // Lists /Music, matches each item's id against the path without regard to case, and returns
    // that item's remote id; a path not in the listing yields an empty string.
    QString dropboxIdOf(const QString& path) {
        const std::vector<CloudItem> entries =
            runTask(s().clouds().dropbox().listFolder(QStringLiteral("/Music")));
        for (const CloudItem& e : entries) {
            if (e.id.compare(path, Qt::CaseInsensitive) == 0) {
                return e.remoteId;
            }
        }
        return {};
    }

    // Every provider stops answering, like a machine that went offline.
    void cloudsDown() {
        // A dropped connection gives no status code at all, so the app sees no answer rather than
        // any verdict on the file.
        const auto drop = [](const FakeHttpServer::Request&) {
            FakeHttpServer::Response r;
            r.dropConnection = true;
            return r;
        };
        google.http().setHandler(drop);
        dropbox.http().setHandler(drop);
        graph.http().setHandler(drop);
    }
};

} // namespace

TEST(SourceValidation, OnlyADefiniteNotFoundFlagsATrackAndTheFlagsSurviveARestart) {
    World world;
    ASSERT_TRUE(world.w.server.isRunning()) << world.w.server.output().toStdString();
    world.connectClouds();
    AppState& s = world.s();
    inside(s).replaceTracks(world.library(), false);

    // Expected: 12 tracks = 10 checked + 2 skipped. L-gone, G-trashed, G-unknown, D-gone and
    // M-gone are missing, while O-gone only loses its copy.
    const SourceValidationReport report = runTask(s.validateSourceFiles());
    const QSet<QString> missing = ids({"L-gone", "G-trashed", "G-unknown", "D-gone", "M-gone"});
    EXPECT_EQ(idSet(report.missing), missing);
    EXPECT_EQ(report.checked, 10);
    // The hosted track cannot be checked from here; nor the hosted track whose offline
    // copy vanished: only the copy is gone, and it is forgotten.
    EXPECT_EQ(report.skipped, 2);
    EXPECT_EQ(report.copiesCleared, 1);
    EXPECT_TRUE(report.unreachable.empty());
    EXPECT_TRUE(report.recovered.empty());
    // The summary joins its parts with " · ", with the missing count first and the cleared copies
    // second.
    EXPECT_EQ(s.statusMessage(),
              QStringLiteral("Found 5 missing file(s) — confirm to remove · Offline copies "
                             "gone: 1 (their tracks stay)"));
    EXPECT_EQ(s.missingSourceTrackIds(), missing);
    const auto inLibrary = [&](const char* id) {
        return *std::find_if(s.tracks()->begin(), s.tracks()->end(),
                             [&](const Track& t) { return t.id() == QLatin1String(id); });
    };
    EXPECT_FALSE(inLibrary("O-gone").localPath()) << "the vanished copy is forgotten";
    EXPECT_TRUE(inLibrary("O-here").localPath()) << "a copy that is there stays";

    // Offline: nothing changes for the clouds, local files are still checked.
    world.cloudsDown();
    // This is the file that file("here.mp3") wrote for L-here, so L-here is now missing, while
    // O-here's copy.mp3 stays and keeps it available.
    QFile::remove(world.w.f.state.dir.filePath(QStringLiteral("media/here.mp3")));
    const SourceValidationReport offline = runTask(s.validateSourceFiles());
    // All seven cloud tracks fall under unreachable, whatever their earlier verdict was, and the
    // two local tracks are still judged.
    EXPECT_EQ(idSet(offline.unreachable),
              ids({"G-here", "G-trashed", "G-unknown", "D-here", "D-gone", "M-here", "M-gone"}));
    EXPECT_EQ(idSet(offline.missing), ids({"L-here", "L-gone"}));
    // Flags add up across runs: the five earlier flags are not cleared by an unanswered check, and
    // L-here joins them, six in all.
    EXPECT_EQ(s.missingSourceTrackIds(), missing + ids({"L-here"}));
    // "Found 2" counts only this run's missing tracks, not the six flags now held.
    EXPECT_EQ(s.statusMessage(),
              QStringLiteral("Found 2 missing file(s) — confirm to remove · 7 file(s) could not be "
                             "checked: their source did not answer"));

    // A restart reads the flags back.
    world.w.f.rebuild(world.w.server.baseUrl());
    runTask(world.s().bootstrap());
    EXPECT_EQ(world.s().missingSourceTrackIds(), missing + ids({"L-here"}));
}

TEST(SourceValidation, ExpiredCredentialsAndOutagesNeverFlagOrClearATrack) {
    World world;
    ASSERT_TRUE(world.w.server.isRunning()) << world.w.server.output().toStdString();
    world.connectClouds();
    AppState& s = world.s();
    const std::vector<Track> library = world.library();
    inside(s).replaceTracks(library, false);
    const auto track = [&](const char* id) {
        return *std::find_if(library.begin(), library.end(),
                             [&](const Track& t) { return t.id() == QLatin1String(id); });
    };
    // Seeded by hand so the test can show that a failed check leaves an existing flag in place.
    inside(s).setMissingSourceIds(ids({"G-here"})); // flagged by an earlier check

    // Drive's tokens ran out and renewal is refused: not a verdict on the file.
    world.google.expireAccessTokens();
    world.google.revokeRefreshToken();
    EXPECT_FALSE(runTask(s.revalidateTrackSource(track("G-here"))));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Could not reach the source of this file; try again later"));
    EXPECT_EQ(s.missingSourceTrackIds(), ids({"G-here"}));
    // With Drive disconnected its tracks cannot be checked at all.
    EXPECT_EQ(inside(s).sourceCheckKind(track("G-here")), SourceCheckKind::skipped);

    // A provider answering 503 is an outage, not a deletion.
    world.graph.http().setHandler([](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{503, "busy", {}};
    });
    EXPECT_TRUE(runTask(s.revalidateTrackSource(track("M-gone"))));
    EXPECT_FALSE(s.missingSourceTrackIds().contains(QStringLiteral("M-gone")));

    // Dropbox answers: the file id is what is asked about, not the stored link.
    EXPECT_FALSE(runTask(s.revalidateTrackSource(track("D-gone"))));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("File not found at source"));
    EXPECT_TRUE(runTask(s.revalidateTrackSource(track("D-here"))));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("File is available at source"));
    // The G-here flag from before the token failure is still there, and D-gone is added to it.
    EXPECT_EQ(s.missingSourceTrackIds(), ids({"G-here", "D-gone"}));

    // A hosted track is not checked from here; its flag, if any, stays.
    EXPECT_TRUE(runTask(s.revalidateTrackSource(track("H-hosted"))));
    // H-hosted has only a hosted URL and no offline copy, so it gets the "cannot check" message
    // here.
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Cannot check this source on this device right now"));
}

TEST(SourceValidation, FoundAgainDismissedAndRemovedTracksLeaveTheSet) {
    World world;
    ASSERT_TRUE(world.w.server.isRunning()) << world.w.server.output().toStdString();
    AppState& s = world.s();
    // A newly signed-in library holds one track, so the empty report checks one file and finds
    // none missing.
    const SourceValidationReport empty = runTask(s.validateSourceFiles());
    EXPECT_EQ(empty.checked, 1); // the welcome track every library holds
    EXPECT_TRUE(empty.missing.empty());
    EXPECT_EQ(s.statusMessage(), QStringLiteral("All checked files are still available"));

    // This path does not exist yet; the file is written only after the flags are set, so "back"
    // must be found again.
    const QString back = world.w.f.state.dir.filePath(QStringLiteral("media/back.mp3"));
    std::vector<Track> library = *s.tracks();
    library.push_back(trackOf(QStringLiteral("back"), QStringLiteral("local_import"), back));
    library.push_back(
        trackOf(QStringLiteral("gone1"), QStringLiteral("local_import"), back + QStringLiteral(".x")));
    library.push_back(
        trackOf(QStringLiteral("gone2"), QStringLiteral("local_import"), back + QStringLiteral(".y")));
    inside(s).replaceTracks(library, false);
    // Puts the same tracks on the server, so that the later removal deals with records the account
    // also holds.
    runTask(s.api().upsertTracks(library)); // as synced from another device
    inside(s).setMissingSourceIds(ids({"back", "gone1", "gone2"}));

    world.file("back.mp3");
    // With onlyFlagged, only the three flagged tracks are checked, so the welcome track is not
    // counted: checked is 3, not 4.
    const SourceValidationReport again = runTask(s.validateSourceFiles(/*onlyFlagged=*/true));
    EXPECT_EQ(idSet(again.recovered), ids({"back"}));
    EXPECT_EQ(again.checked, 3);
    EXPECT_EQ(s.missingSourceTrackIds(), ids({"gone1", "gone2"}));

    // Dismissing an id that was never flagged has no effect; only gone1 leaves the set, and its
    // track stays in the library.
    s.dismissMissingBadges(ids({"gone1", "never-flagged"}));
    EXPECT_EQ(s.missingSourceTrackIds(), ids({"gone2"}));
    // The confirmed removal deletes the track and clears its flag, and the status reports one
    // removed item.
    runTask(s.removeMissingSourcesConfirmed(ids({"gone2"})));
    EXPECT_TRUE(s.missingSourceTrackIds().isEmpty());
    EXPECT_FALSE(std::any_of(s.tracks()->begin(), s.tracks()->end(),
                             [](const Track& t) { return t.id() == QLatin1String("gone2"); }));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Removed 1 item(s) from library"));
}
