// Videos brought in from this device, by import and by a linked folder: their
// sidecar subtitles come along, and their length is read, so that a half-watched one
// is offered again. Real videos made by ffmpeg.

#include "StateFixture.h"

#include "playback/SubtitleLoader.h"
#include "support/MediaFiles.h"
#include "support/ScriptedDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Two SRT cues, from 0.2 to 1.0 s and from 1.2 to 2.0 s. A time of 500 ms falls in the first and
// 1500 ms in the second.
const QByteArray kCues = "1\n00:00:00,200 --> 00:00:01,000\nHello there\n\n"
                         "2\n00:00:01,200 --> 00:00:02,000\nGeneral Kenobi\n";

// Originals live in `outside`, away from the library. SetUp hands the scripted dialogs to the
// fixture before rebuilding it so the new state uses them. Members are destroyed in reverse order,
// so f goes before dialogs.
struct ImportedVideo : ::testing::Test {
    QTemporaryDir outside;
    ScriptedDialogs dialogs;
    StateFixture f;

    void SetUp() override {
        f.dialogs = &dialogs;
        f.rebuild(QStringLiteral("http://127.0.0.1:9"));
    }

    QString video(const QString& relative, double seconds) {
        const QString path = outside.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Creates the parent folders first, then an ffmpeg test-pattern video of the given length.
        return makeVideo(path, QStringLiteral("testsrc=size=160x120:rate=25"), seconds);
    }

    // Returns a copy of the first track with that title, or nullopt.
    std::optional<Track> byTitle(const QString& title) {
        for (const Track& t : *f.state->tracks()) {
            if (t.title() == title) {
                return t;
            }
        }
        return std::nullopt;
    }
};

// How the video came in, and the name its sidecar had there.
struct SidecarCase {
    bool linkedFolder;
    QString videoName;
    QString sidecarName;
};

class Sidecars : public ImportedVideo, public ::testing::WithParamInterface<SidecarCase> {};

} // namespace

TEST_P(Sidecars, TravelWithTheirVideoUnderItsNewName) {
    const SidecarCase c = GetParam();
    const QString source = video(QStringLiteral("clips/") + c.videoName, 2);
    writeText(outside.filePath(QStringLiteral("clips/") + c.sidecarName), kCues);
    // A song in the same folder keeps no subtitles of anyone else's.
    writeText(outside.filePath(QStringLiteral("clips/tune.wav")), makeWav(8000, 1, 8000));
    AppState& s = *f.state;
    // The linked-folder route picks a directory through the dialogs, and the import route picks
    // the video file itself.
    if (c.linkedFolder) {
        dialogs.directory = outside.filePath(QStringLiteral("clips"));
        ASSERT_TRUE(runTask(s.linkLocalFolder()));
    } else {
        dialogs.answer = {source};
        runTask(s.importLocalMedia(true));
    }
    // A title is the video's file name without its extension, e.g. "Holiday".
    const std::optional<Track> imported = byTitle(QFileInfo(c.videoName).completeBaseName());
    ASSERT_TRUE(imported) << s.statusMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(imported->isVideo());
    const QString copy = *imported->pathOrUri();
    ASSERT_TRUE(copy.startsWith(s.localImport().libraryDirectory())) << copy.toStdString();
    const QString ext = QFileInfo(c.sidecarName).suffix().toLower();
    // The sidecar is expected beside the library copy, named after the track id with the original
    // extension in lower case: Dinner.SRT becomes <id>.srt.
    const QString sidecar =
        QFileInfo(copy).absolutePath() + QLatin1Char('/') + imported->id() + QLatin1Char('.') + ext;
    EXPECT_TRUE(QFileInfo(sidecar).isFile()) << sidecar.toStdString();

    // The captions the full player loads for the imported copy.
    const std::vector<SubtitleCue> cues = runTask(SubtitleLoader::loadFor(*imported));
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(SubtitleLoader::activeText(cues, 500ms), QStringLiteral("Hello there"));
    EXPECT_EQ(SubtitleLoader::activeText(cues, 1500ms), QStringLiteral("General Kenobi"));

    // Removing the original afterwards changes nothing for the copy.
    ASSERT_TRUE(QFile::remove(outside.filePath(QStringLiteral("clips/") + c.sidecarName)));
    EXPECT_EQ(runTask(SubtitleLoader::loadFor(*imported)).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    ImportAndLinkedFolder, Sidecars,
    ::testing::Values(SidecarCase{false, QStringLiteral("Holiday.mkv"), QStringLiteral("Holiday.srt")},
                      SidecarCase{true, QStringLiteral("Trip.mp4"), QStringLiteral("Trip.vtt")},
                      SidecarCase{true, QStringLiteral("Dinner.mp4"), QStringLiteral("Dinner.SRT")}),
    [](const ::testing::TestParamInfo<SidecarCase>& info) {
        // Test names come from the sidecar's base name and the route, e.g. "Holiday_imported",
        // "Trip_linked", "Dinner_linked".
        return QFileInfo(info.param.sidecarName).completeBaseName().toStdString() +
               (info.param.linkedFolder ? "_linked" : "_imported");
    });

TEST_F(ImportedVideo, WithoutASidecarThereAreNoCaptions) {
    dialogs.answer = {video(QStringLiteral("Plain.mp4"), 1)};
    runTask(f.state->importLocalMedia(true));
    const std::optional<Track> imported = byTitle(QStringLiteral("Plain"));
    ASSERT_TRUE(imported);
    EXPECT_TRUE(runTask(SubtitleLoader::loadFor(*imported)).empty());
    // No subtitle file of any of these three extensions may appear in the library folder either.
    const QStringList subtitles =
        QDir(f.state->localImport().libraryDirectory())
            .entryList({QStringLiteral("*.srt"), QStringLiteral("*.vtt"), QStringLiteral("*.ass")},
                       QDir::Files);
    EXPECT_TRUE(subtitles.isEmpty()) << subtitles.join(QLatin1Char(' ')).toStdString();
}

TEST_F(ImportedVideo, AHalfWatchedImportIsOfferedToContinue) {
    dialogs.answer = {video(QStringLiteral("Lecture.mp4"), 12)};
    AppState& s = *f.state;
    runTask(s.importLocalMedia(true));
    const std::optional<Track> lecture = byTitle(QStringLiteral("Lecture"));
    ASSERT_TRUE(lecture);
    ASSERT_TRUE(lecture->durationMs()) << "an imported video needs its length";
    // The length read from the file must be within 250 ms of the 12 s made.
    EXPECT_NEAR(static_cast<double>(*lecture->durationMs()), 12000.0, 250.0);

    PlaybackSnapshot halfWay;
    halfWay.trackId = lecture->id();
    halfWay.positionMs = 6000;
    // At 6000 of about 12000 ms the lecture is offered in continueWatching.
    s.setLastPlayback(halfWay);
    const std::vector<Track> strip = s.continueWatching();
    ASSERT_EQ(strip.size(), 1u);
    EXPECT_EQ(strip[0].id(), lecture->id());

    // Nearly at the end it is done with, and no longer offered.
    halfWay.positionMs = 11800;
    s.setLastPlayback(halfWay);
    EXPECT_TRUE(s.continueWatching().empty());
}

// Files that only look like videos: no length, no failure, the import goes on.
TEST_F(ImportedVideo, UnreadableVideosImportWithoutALength) {
    const QString real = video(QStringLiteral("Real.mp4"), 3);
    QFile whole(real);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    // Four files with video names: filler bytes, the first 600 bytes of a real video, plain text,
    // and a bare "RIFF".
    const std::vector<std::pair<QString, QByteArray>> cases = {
        {QStringLiteral("Noise.mp4"), QByteArray(4096, '\x5a')},
        {QStringLiteral("Cut.mp4"), bytes.left(600)},
        {QStringLiteral("Text.mkv"), QByteArray("this is not a film\n")},
        {QStringLiteral("Tiny.avi"), QByteArray("RIFF")},
    };
    QStringList picked;
    for (const auto& [name, content] : cases) {
        picked << writeText(outside.filePath(name), content);
    }
    dialogs.answer = picked;
    // All four are picked in one import, so one unreadable file must not stop the others.
    runTask(f.state->importLocalMedia(true));
    for (const auto& [name, content] : cases) {
        const std::optional<Track> t = byTitle(QFileInfo(name).completeBaseName());
        ASSERT_TRUE(t) << name.toStdString();
        EXPECT_FALSE(t->durationMs()) << name.toStdString() << " has " << *t->durationMs();
    }
}
