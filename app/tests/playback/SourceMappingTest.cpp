/*
 * Table tests for toSource. Each case builds a track from a source type and paths, then checks the
 * chosen kind and location and that URL sources carry the given headers. A track with nothing
 * playable must throw a message naming its title, and the Drive content URL must be built under an
 * injected origin.
 */
#include "playback/SourceMapping.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    QString sourceType;
    std::optional<QString> pathOrUri;
    std::optional<QString> localPath;
    QString remoteId;
    AudioSource::Kind kind;
    QString location;
};

// Only the fields the mapping reads vary. The title is fixed as Song, which is what the error
// message quotes.
Track trackFor(const Case& c) {
    TrackFields f;
    f.id = QStringLiteral("id1");
    f.title = QStringLiteral("Song");
    f.sourceType = c.sourceType;
    f.pathOrUri = c.pathOrUri;
    f.localPath = c.localPath;
    f.remoteId = c.remoteId;
    return Track(f);
}

// The Drive origin passed to every toSource call; kDriveUrl is the content URL expected for remote
// id F1 under it.
const QUrl kDrive(QStringLiteral("https://www.googleapis.com"));
const QString kDriveUrl = QStringLiteral("https://www.googleapis.com/drive/v3/files/F1?alt=media");

} // namespace

TEST(SourceMapping, EveryKindOfPath) {
    using K = AudioSource::Kind;
    // A local path wins over a stream address, and a file URI is percent-decoded to a plain path.
    // For gdrive, absolute Unix or Windows paths play as files, while a bare id, a relative path,
    // no path or an empty path all fall back to the remote-id URL.
    const std::vector<Case> cases{
        {"device file", "local_import", "/home/u/a.mp3", {}, "", K::File, "/home/u/a.mp3"},
        {"offline copy wins", "dropbox", "https://dl/x", "/offline/x.mp3", "", K::File, "/offline/x.mp3"},
        {"https stream", "dropbox", "https://dl.example/a.mp3", {}, "", K::Url, "https://dl.example/a.mp3"},
        {"http stream", "rivovad", "http://127.0.0.1:8080/files/a", {}, "", K::Url, "http://127.0.0.1:8080/files/a"},
        {"file uri", "local_import", "file:///home/u/a%20b.mp3", {}, "", K::File, "/home/u/a b.mp3"},
        {"drive bare id", "gdrive", "F1", {}, "F1", K::Url, kDriveUrl},
        {"drive absolute file", "gdrive", "/home/u/d.mp3", {}, "F1", K::File, "/home/u/d.mp3"},
        {"drive windows file", "gdrive", "C:\\music\\d.mp3", {}, "F1", K::File, "C:\\music\\d.mp3"},
        {"drive relative path", "gdrive", "Music/d.mp3", {}, "F1", K::Url, kDriveUrl},
        {"drive without path", "gdrive", {}, {}, "F1", K::Url, kDriveUrl},
        {"drive with empty path", "gdrive", "", {}, "F1", K::Url, kDriveUrl},
    };
    const HeaderMap headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer tok")}};
    for (const Case& c : cases) {
        const AudioSource source = toSource(trackFor(c), headers, kDrive);
        EXPECT_EQ(source.kind, c.kind) << c.name;
        EXPECT_EQ(source.location, c.location) << c.name;
        if (c.kind == K::Url) {
            EXPECT_EQ(source.headers, headers) << c.name;
        }
    }
}

TEST(SourceMapping, NothingToPlayIsAnError) {
    // Each case has nothing usable: no path for a non-Drive source, a Drive track without a remote
    // id, or empty path and local path together.
    for (const Case& c : std::vector<Case>{{"no path", "onedrive", {}, {}, "R", {}, {}},
                                           {"drive without id", "gdrive", {}, {}, "", {}, {}},
                                           {"empty path", "local_import", "", "", "", {}, {}}}) {
        try {
            toSource(trackFor(c), std::nullopt, kDrive);
            ADD_FAILURE() << c.name;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "No playable path for Song") << c.name;
        }
    }
}

TEST(SourceMapping, DriveOriginIsInjectable) {
    // The id is percent-encoded into the path, so "a b" becomes a%20b.
    EXPECT_EQ(driveContentUrl(QUrl(QStringLiteral("http://127.0.0.1:4000/")), QStringLiteral("a b")),
              QStringLiteral("http://127.0.0.1:4000/drive/v3/files/a%20b?alt=media"));
}
