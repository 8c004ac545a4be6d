// Two devices of one account, each a program state with its own data folder, on our own
// account server: each checks the files it holds, and neither ever calls a file that
// lives on the other device missing. Hosted files are never deleted by the clean-up of
// missing files.

#include "CloudStateFixture.h"

#include "support/ScriptedDialogs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

const QString kEmail = QStringLiteral("twin@example.com");
const QString kPassword = QStringLiteral("correct horse");

// One device: its own data folder, stores and file dialogs.
struct Device {
    explicit Device(const QString& baseUrl) : f(baseUrl) {
        f.state.dialogs = &dialogs;
        f.rebuild(baseUrl);
    }
    AppState& s() { return f.s(); }

    // Imports a short tone as a file picked on this device; its track.
    Track importTone(const QString& name, double hz) {
        const QString path = f.file(name, makeWav(8000, 1, 8000, hz));
        const size_t before = s().tracks()->size();
        runTask(s().importPaths({path}));
        EXPECT_EQ(s().tracks()->size(), before + 1) << s().statusMessage().value_or(QString()).toStdString();
        for (const Track& t : *s().tracks()) {
            if (t.title() == QFileInfo(name).completeBaseName()) {
                return t;
            }
        }
        return Track();
    }

    ScriptedDialogs dialogs;
    PlaybackFixture f;
};

// While it lives, `device`'s library folder is out of reach, as another machine's disk
// is: both devices of a test share this machine's file system.
struct OutOfReach {
    explicit OutOfReach(Device& device) : path(device.f.state.dir.filePath(QStringLiteral("library"))) {
        EXPECT_TRUE(QDir().rename(path, path + QStringLiteral(".away")));
    }
    ~OutOfReach() { QDir().rename(path + QStringLiteral(".away"), path); }
    QString path;
};

QStringList idsOfList(const std::vector<Track>& tracks) {
    QStringList out;
    for (const Track& t : tracks) {
        out << t.title() + QStringLiteral(" (") + t.id() + QLatin1Char(')');
    }
    return out;
}

} // namespace

TEST(TwoDevices, EachChecksItsOwnFilesAndNeverCallsTheOthersMissing) {
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    ApiClient client([base = server.baseUrl()] { return base; });
    runTask(client.registerAccount(kEmail, kPassword, QStringLiteral("Twin"), QStringLiteral("setup")));
    Device laptop(server.baseUrl());
    Device desktop(server.baseUrl());
    runTask(laptop.s().login(kEmail, kPassword));
    runTask(desktop.s().login(kEmail, kPassword));

    const Track fromLaptop = laptop.importTone(QStringLiteral("Laptop Song.wav"), 440.0);
    const Track fromDesktop = desktop.importTone(QStringLiteral("Desktop Song.wav"), 660.0);
    runTask(laptop.s().syncLibrary());
    runTask(desktop.s().syncLibrary());
    ASSERT_TRUE(std::any_of(desktop.s().tracks()->begin(), desktop.s().tracks()->end(),
                            [&](const Track& t) { return t.id() == fromLaptop.id(); }));
    ASSERT_TRUE(std::any_of(laptop.s().tracks()->begin(), laptop.s().tracks()->end(),
                            [&](const Track& t) { return t.id() == fromDesktop.id(); }));

    for (auto [device, other] : {std::pair{&laptop, &desktop}, std::pair{&desktop, &laptop}}) {
        const OutOfReach elsewhere(*other);
        const SourceValidationReport report = runTask(device->s().validateSourceFiles());
        EXPECT_TRUE(report.missing.empty())
            << idsOfList(report.missing).join(QStringLiteral(", ")).toStdString();
        EXPECT_GE(report.elsewhere, 1) << "the other device's song is not checkable here";
        EXPECT_TRUE(device->s().missingSourceTrackIds().isEmpty());
        EXPECT_TRUE(device->s().statusMessage()->contains(QStringLiteral("on other devices")))
            << device->s().statusMessage()->toStdString();
    }
    // The single re-check says the same.
    {
        const OutOfReach elsewhere(laptop);
        EXPECT_TRUE(runTask(desktop.s().revalidateTrackSource(fromLaptop)));
        EXPECT_EQ(desktop.s().statusMessage(),
                  QStringLiteral("This file is on another of your devices; check it there"));
    }

    // A device still finds its own files gone.
    ASSERT_TRUE(fromLaptop.pathOrUri());
    ASSERT_TRUE(QFile::remove(*fromLaptop.pathOrUri())) << fromLaptop.pathOrUri()->toStdString();
    const SourceValidationReport afterLoss = runTask(laptop.s().validateSourceFiles());
    ASSERT_EQ(afterLoss.missing.size(), 1u);
    EXPECT_EQ(afterLoss.missing.front().id(), fromLaptop.id());
    {
        const OutOfReach elsewhere(laptop);
        const SourceValidationReport other = runTask(desktop.s().validateSourceFiles());
        EXPECT_TRUE(other.missing.empty()) << "only the laptop can know that the laptop's file is gone";
    }

    // A sign-out and in again keeps the device the same device.
    runTask(laptop.s().logout());
    runTask(laptop.s().login(kEmail, kPassword));
    const Track again = laptop.importTone(QStringLiteral("Later.wav"), 550.0);
    runTask(desktop.s().syncLibrary());
    const OutOfReach elsewhere(laptop);
    const SourceValidationReport mixed = runTask(desktop.s().validateSourceFiles());
    EXPECT_TRUE(mixed.missing.empty()) << idsOfList(mixed.missing).join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(desktop.s().missingSourceTrackIds().contains(again.id()));
}

TEST(TwoDevices, AVanishedCopyOfAHostedFileOnlyForgetsTheCopyAndRemovalNeverDeletesTheHostedFile) {
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    ApiClient client([base = server.baseUrl()] { return base; });
    runTask(client.registerAccount(kEmail, kPassword, QStringLiteral("Twin"), QStringLiteral("setup")));
    Device laptop(server.baseUrl());
    runTask(laptop.s().login(kEmail, kPassword));
    AppState& s = laptop.s();

    laptop.dialogs.answer = {laptop.f.file(QStringLiteral("Hosted.wav"), makeWav(8000, 1, 8000))};
    runTask(s.uploadLocalToRivovad());
    const std::vector<Track> uploaded = tracksOf(s, QStringLiteral("rivovad"));
    ASSERT_EQ(uploaded.size(), 1u);
    const Track song = uploaded.front();
    runTask(s.downloadOffline(song));
    const std::vector<Track> withCopy = tracksOf(s, QStringLiteral("rivovad"));
    ASSERT_TRUE(withCopy.front().hasOfflineCopy());
    ASSERT_TRUE(QFile::remove(*withCopy.front().localPath()));

    const SourceValidationReport report = runTask(s.validateSourceFiles());
    EXPECT_TRUE(report.missing.empty());
    EXPECT_EQ(report.copiesCleared, 1);
    EXPECT_FALSE(tracksOf(s, QStringLiteral("rivovad")).front().hasOfflineCopy());
    EXPECT_TRUE(s.missingSourceTrackIds().isEmpty());

    // Even a flag left by an older check does not make the clean-up delete the hosted file.
    inside(s).setMissingSourceIds({song.id()});
    runTask(s.removeMissingSourcesConfirmed({song.id()}));
    EXPECT_EQ(tracksOf(s, QStringLiteral("rivovad")).size(), 1u);
    EXPECT_TRUE(s.missingSourceTrackIds().isEmpty());
    EXPECT_TRUE(s.statusMessage()->contains(QStringLiteral("kept"))) << s.statusMessage()->toStdString();
    ApiClient other([base = server.baseUrl()] { return base; });
    runTask(other.login(kEmail, kPassword, QStringLiteral("phone")));
    const LibraryDelta delta = runTask(other.delta(std::nullopt));
    EXPECT_TRUE(std::any_of(delta.tracks.begin(), delta.tracks.end(),
                            [&](const Track& t) { return t.id() == song.id(); }));
    // The stored file still counts against the account's storage: it was not deleted.
    EXPECT_GE(runTask(other.plan()).usedBytes, makeWav(8000, 1, 8000).size());
}
