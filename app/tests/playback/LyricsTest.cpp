// Lyrics from real files: tags written with TagLib and read back the way the library
// reads them, and text files beside the media file.

#include "playback/Lyrics.h"

#include "sources/MediaMetadataReader.h"
#include "support/MediaFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <gtest/gtest.h>

namespace {

// A short MP3 made by ffmpeg, with `lyrics` in an unsynchronised-lyrics frame when given.
QString mp3(const QString& path, const std::optional<QString>& lyrics) {
    // ffmpeg's lavfi sine source writes one second of a 440 Hz tone, and -y overwrites a file left
    // from before. A nonzero exit is recorded as a failure, but the path is still returned.
    EXPECT_EQ(QProcess::execute(QStringLiteral("ffmpeg"), {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                           "sine=frequency=440:duration=1", path}),
              0);
    // With no lyrics the file keeps only what ffmpeg wrote. With lyrics, even blank ones, a UTF-8
    // unsynchronised-lyrics frame is added to the ID3v2 tag, and ID3v2Tag(true) creates that tag
    // when it is missing.
    if (lyrics) {
        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        auto* frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
        frame->setText(TagLib::String(lyrics->toStdString(), TagLib::String::UTF8));
        file.ID3v2Tag(true)->addFrame(frame);
        // save() writes the frame into the MP3 on disk. The test then reads it back through
        // MediaMetadataReader rather than through TagLib.
        EXPECT_TRUE(file.save());
    }
    return path;
}

// The track the library makes of the file: its lyrics are the tags' lyrics.
Track trackOf(const QString& path, const QString& field = QStringLiteral("pathOrUri")) {
    // The reader gets the file's own folder as its last argument. Only the title and the lyrics of
    // its result go into the track.
    const MediaTags tags = MediaMetadataReader::read(path, QStringLiteral("song"), QStringLiteral("k"),
                                                     QFileInfo(path).absolutePath());
    TrackFields f;
    f.id = QStringLiteral("t");
    f.title = tags.title;
    f.sourceType = QStringLiteral("local_import");
    f.lyrics = tags.lyrics;
    (field == QLatin1String("localPath") ? f.localPath : f.pathOrUri) = path;
    return Track(std::move(f));
}

} // namespace

// The cases fix the order. Non-blank embedded lyrics win, and embedded text of only spaces and
// newlines falls through to song.lrc, then to song.txt. A sidecar file over Lyrics::maxFileBytes
// is skipped as if absent, while one of exactly that size is read whole.
TEST(Lyrics, TagsFirstThenTheLrcThenTheTxtBesideTheFile) {
    QTemporaryDir dir;
    // Timed LRC text: when it wins, resolve returns it byte for byte, timestamps included.
    const QByteArray lrc = "[00:01.00]First line\n[00:05.50]Second line\n";
    struct Case {
        const char* name;
        std::optional<QString> embedded;
        std::optional<QByteArray> lrcFile;
        std::optional<QByteArray> txtFile;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"embedded", QStringLiteral("Sung words\nsecond verse"), lrc, std::nullopt,
         QStringLiteral("Sung words\nsecond verse")},
        {"blank embedded and a .lrc", QStringLiteral("   \n "), lrc, QByteArray("plain"),
         QString::fromUtf8(lrc)},
        {"a .txt only", std::nullopt, std::nullopt, QByteArray("Plain words\n"),
         QStringLiteral("Plain words\n")},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        // No lyrics are that long: a file over the limit is something else, and is not read.
        {"a .lrc over the limit, then the .txt", std::nullopt, QByteArray(Lyrics::maxFileBytes + 1, 'x'),
         QByteArray("Plain words\n"), QStringLiteral("Plain words\n")},
        {"a .txt over the limit", std::nullopt, std::nullopt, QByteArray(Lyrics::maxFileBytes + 1, 'x'),
         std::nullopt},
        {"a .lrc at the limit", std::nullopt, QByteArray(Lyrics::maxFileBytes, 'y'), std::nullopt,
         QString(Lyrics::maxFileBytes, QLatin1Char('y'))},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own folder, named 1 to 7 because n is incremented before use, so one
        // case's song.lrc or song.txt never sits beside another case's song.mp3.
        const QString folder = dir.filePath(QString::number(++n));
        QDir().mkpath(folder);
        const QString path = mp3(folder + QStringLiteral("/song.mp3"), c.embedded);
        if (c.lrcFile) {
            writeText(folder + QStringLiteral("/song.lrc"), *c.lrcFile);
        }
        if (c.txtFile) {
            writeText(folder + QStringLiteral("/song.txt"), *c.txtFile);
        }
        const Track track = trackOf(path);
        // Only non-blank embedded lyrics must reach the track. This check tells a tag that failed
        // to read back apart from a wrong resolve result, and its ASSERT ends the whole test at
        // the first such case.
        if (c.embedded && !c.embedded->trimmed().isEmpty()) {
            ASSERT_TRUE(track.lyrics()) << c.name << ": the tag was not read back";
        }
        // An expected std::nullopt means resolve finds nothing at all, which is not the same as an
        // empty string.
        EXPECT_EQ(Lyrics::resolve(track), c.expected) << c.name;
    }
}

TEST(Lyrics, LocalPathGoesFirstAndRemoteAddressesHaveNone) {
    QTemporaryDir dir;
    // The MP3 has no lyrics frame, so anything found for it comes from copy.lrc beside it.
    const QString local = mp3(dir.filePath(QStringLiteral("copy.mp3")), std::nullopt);
    writeText(dir.filePath(QStringLiteral("copy.lrc")), "[00:00.00]offline copy");

    TrackFields f;
    f.id = QStringLiteral("r");
    f.title = QStringLiteral("Remote");
    f.sourceType = QStringLiteral("dropbox");
    f.pathOrUri = QStringLiteral("https://example.com/song.mp3");
    // With only a web address in pathOrUri and no localPath, no lyrics are found, whether the
    // scheme is https or http.
    EXPECT_EQ(Lyrics::resolve(Track(f)), std::nullopt) << "a web address";
    f.pathOrUri = QStringLiteral("http://example.com/song.mp3");
    EXPECT_EQ(Lyrics::resolve(Track(f)), std::nullopt) << "a plain http address";

    // Once localPath names the local copy, its copy.lrc is found even though pathOrUri is still a
    // web address.
    f.localPath = local; // an offline copy beside its .lrc
    EXPECT_EQ(Lyrics::resolve(Track(f)), QStringLiteral("[00:00.00]offline copy"));
    // The record's own lyrics then win over copy.lrc. They come back untrimmed, leading spaces and
    // trailing newline included.
    f.lyrics = QStringLiteral("  kept as they stand\n");
    EXPECT_EQ(Lyrics::resolve(Track(f)), QStringLiteral("  kept as they stand\n"))
        << "the record's own lyrics";
    f.lyrics.reset();

    // A file address names the same file.
    TrackFields g;
    g.id = QStringLiteral("u");
    g.title = QStringLiteral("Url");
    g.sourceType = QStringLiteral("local_import");
    // A file URL built from the local path resolves to the same copy.lrc as the plain path does.
    g.pathOrUri = QUrl::fromLocalFile(local).toString();
    EXPECT_EQ(Lyrics::resolve(Track(g)), QStringLiteral("[00:00.00]offline copy"));

    // A folder where the .lrc would be is not a text file: no lyrics, no failure.
    const QString other = mp3(dir.filePath(QStringLiteral("odd.mp3")), std::nullopt);
    // mkpath makes a directory named odd.lrc; resolve must treat it as absent and return nullopt
    // instead of throwing.
    QDir().mkpath(dir.filePath(QStringLiteral("odd.lrc")));
    EXPECT_EQ(Lyrics::resolve(trackOf(other)), std::nullopt);
}
