// Tags, covers, durations and loudness of cloud files read over HTTP range requests,
// from real files that ffmpeg makes in the test and that the Drive and Dropbox
// stand-ins serve in parts: every field must equal what TagLib reads from the same file
// on disk, and damaged or lying files must fail cleanly within the byte limit.

#include "sources/CloudTagReader.h"
#include "sources/DropboxSource.h"
#include "sources/GoogleDriveSource.h"

#include "support/AsyncTest.h"
#include "support/FakeDropbox.h"
#include "support/FakeGoogle.h"
#include "support/MediaFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <taglib/fileref.h>

#include "support/LoggedMessages.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

const QString kMp3 = QStringLiteral("audio/mpeg");

// Every file gets the same tags except the title, which carries the file name, so a read can be
// matched to its own file and two files can't pass for each other.
QStringList tagsOf(const QString& name) {
    return withTags(
        {QStringLiteral("title=Song ") + name, QStringLiteral("artist=The Testers"),
         QStringLiteral("album=Loopback Sessions"), QStringLiteral("album_artist=Various Testers"),
         QStringLiteral("track=7"), QStringLiteral("date=2019"), QStringLiteral("genre=Ambient"),
         QStringLiteral("REPLAYGAIN_TRACK_GAIN=-6.20 dB"), QStringLiteral("REPLAYGAIN_TRACK_PEAK=0.500000")});
}

// The real files of the test, made once: `seconds` of a tone in each format with the
// same tags, a cover where the format keeps one.
struct Library {
    // QTemporaryDir removes itself and its contents when the Library is destroyed, so each test
    // that builds one starts from fresh files.
    QTemporaryDir dir;
    QString cover;    // a small JPEG
    QString bigCover; // a JPEG larger than the first part read of a file

    QString path(const QString& name) const { return dir.filePath(name); }

    // The covers are made first because make() attaches them by path.
    Library() {
        // The ffmpeg test pattern compresses well, so this JPEG stays small.
        cover = makePicture(path(QStringLiteral("cover.jpg")), QStringLiteral("testsrc=size=300x300"));
        // Per-pixel random luma and high JPEG quality (-q:v 2) keep this picture from compressing,
        // so it ends up larger than the first part the reader fetches.
        bigCover = makePicture(path(QStringLiteral("big.jpg")),
                               QStringLiteral("nullsrc=s=700x700,geq=random(1)*255:128:128"),
                               {QStringLiteral("-q:v"), QStringLiteral("2")});
    }

    // A tone of `seconds` with the tags, and `picture` (when given) as its cover.
    QString make(const QString& name, double seconds, const QStringList& codec, const QString& picture = {},
                 const QStringList& extra = {}) const {
        // The sine filter makes a 440 Hz tone of `seconds`. The cover arguments (when a picture is
        // given) come first, then the codec, the tags and `extra`, which carries options such as
        // the ID3 version.
        return makeAudio(path(name), QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), {},
                         (picture.isEmpty() ? QStringList() : withCover(picture)) + codec + tagsOf(name) +
                             extra);
    }
};

// Returns an empty array when the file can't be opened, so a missing file shows up later as a
// failed read, not here.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What TagLib reads from the file on disk, through the program's own extraction.
std::optional<EmbeddedTags> fromDisk(const QString& path) {
    // The `true` asks TagLib for audio properties too, in its Fast style, so durationMs is filled
    // on the disk side as well.
    TagLib::FileRef ref(QFile::encodeName(path).constData(), true, TagLib::AudioProperties::Fast);
    // A null ref means TagLib didn't recognise the format, and an invalid file means it recognised
    // the format but couldn't parse it. The damaged-file test relies on both of these giving
    // nullopt.
    if (ref.isNull() || !ref.file()->isValid()) {
        return std::nullopt;
    }
    return MediaMetadataReader::embedded(*ref.file());
}

// Members are initialised in declaration order and later ones use earlier ones: `source` needs
// `google` and `reader` needs `network`. Reordering the fields would hand them unconstructed
// objects.
struct Drive {
    FakeGoogle google;
    GoogleDriveSource source{google.clientId, google.endpoints(), [](const QUrl&) { return false; }, true};
    QNetworkAccessManager network;
    // Four slots shared by every read of this Drive; the concurrency test expects exactly this
    // many requests held at once.
    std::shared_ptr<RequestSlots> gate = std::make_shared<RequestSlots>(4);
    CloudTagReader reader{network};

    // Signs in before any test: a placeholder grant is accepted and the refresh token is restored,
    // then renew() runs last. runTask blocks until the renewal finishes.
    Drive() {
        source.session().accept(
            TokenGrant{QStringLiteral("unused"), std::nullopt, std::nullopt, std::nullopt});
        source.restoreRefreshToken(QStringLiteral("rt-google-1"));
        runTask(source.session().renew());
    }

    // The track the walk makes of a file served with `content`.
    Track add(const QString& id, const QString& name, const QString& mime, const QByteArray& content) {
        google.addFile(id, QStringLiteral("root"), name, mime, content.size(), false, content);
        // Each call walks the whole root, so earlier files come back too; matching on the id picks
        // out the one just added.
        for (const Track& t : runTask(source.walk(QStringLiteral("root")))) {
            if (t.remoteId() == id) {
                return t;
            }
        }
        // Throws so the test fails loudly instead of reading a default-constructed Track.
        throw std::runtime_error("the walk did not find " + id.toStdString());
    }

    // runTask waits for the coroutine to finish. Every read made through this helper takes its
    // slots from the same `gate`.
    CloudTagResult read(const Track& track) { return runTask(reader.read(source, gate, track)); }

    // Bytes the stand-in was asked for (from its log of Range headers) since request `from`.
    qint64 bytesServedSince(qsizetype from, qint64 size) const {
        // Counts only requests whose target has alt=media, so token and listing requests are left
        // out. `from` is the size of the request log taken just before the read.
        qint64 total = 0;
        // http() is reached through a non-const FakeGoogle because this method is const.
        const QList<FakeHttpServer::Request>& all = const_cast<FakeGoogle&>(google).http().requests();
        for (qsizetype i = from; i < all.size(); ++i) {
            if (all[i].target.contains("alt=media")) {
                total += FakeHttpServer::partLength(all[i], size);
            }
        }
        return total;
    }
};

// Compares every field, covers included. The picture sizes are compared first so a mismatch prints
// two numbers, where the byte comparison would only print false.
void expectSame(const EmbeddedTags& got, const EmbeddedTags& disk, const char* label) {
    EXPECT_EQ(got.title, disk.title) << label;
    EXPECT_EQ(got.artist, disk.artist) << label;
    EXPECT_EQ(got.album, disk.album) << label;
    EXPECT_EQ(got.albumArtist, disk.albumArtist) << label;
    EXPECT_EQ(got.trackNumber, disk.trackNumber) << label;
    EXPECT_EQ(got.year, disk.year) << label;
    EXPECT_EQ(got.genre, disk.genre) << label;
    EXPECT_EQ(got.durationMs, disk.durationMs) << label;
    EXPECT_EQ(got.loudness, disk.loudness) << label;
    EXPECT_EQ(got.picture.size(), disk.picture.size()) << label;
    EXPECT_TRUE(got.picture == disk.picture) << label;
}

// The ffmpeg argument pair that chooses the audio encoder.
QStringList codec(const char* name) {
    return {QStringLiteral("-c:a"), QString::fromLatin1(name)};
}

} // namespace

TEST(CloudTags, EveryFormatReadsLikeTheFileOnDiskWithinAFewRanges) {
    Library lib;
    Drive d;
    struct Case {
        const char* label;
        QString name;
        QString mime;
        std::function<QString()> make;
        bool hasCover;
    };
    const Case cases[] = {
        {"MP3, ID3v2.3 and ID3v1, small cover", QStringLiteral("v23.mp3"), kMp3,
         [&] {
             // -write_id3v1 also puts a tag at the end of the file, next to the ID3v2.3 tag at its
             // start.
             return lib.make(QStringLiteral("v23.mp3"), 30, codec("libmp3lame"), lib.cover,
                             {QStringLiteral("-id3v2_version"), QStringLiteral("3"),
                              QStringLiteral("-write_id3v1"), QStringLiteral("1")});
         },
         true},
        {"MP3, ID3v2.4, cover larger than the first part read", QStringLiteral("v24.mp3"), kMp3,
         [&] {
             // With the big cover, the ID3v2.4 tag alone is larger than the first part read, so
             // the reader must go on fetching to reach the end of the tag.
             return lib.make(QStringLiteral("v24.mp3"), 30, codec("libmp3lame"), lib.bigCover,
                             {QStringLiteral("-id3v2_version"), QStringLiteral("4")});
         },
         true},
        {"FLAC with a picture block", QStringLiteral("pic.flac"), QStringLiteral("audio/flac"),
         [&] { return lib.make(QStringLiteral("pic.flac"), 20, codec("flac"), lib.cover); }, true},
        {"M4A with its moov at the end", QStringLiteral("end.m4a"), QStringLiteral("audio/mp4"),
         [&] { return lib.make(QStringLiteral("end.m4a"), 30, codec("aac"), lib.cover); }, true},
        {"Ogg Vorbis", QStringLiteral("tone.ogg"), QStringLiteral("audio/ogg"),
         [&] { return lib.make(QStringLiteral("tone.ogg"), 30, codec("libvorbis")); }, false},
        {"Opus", QStringLiteral("tone.opus"), QStringLiteral("audio/opus"),
         [&] { return lib.make(QStringLiteral("tone.opus"), 30, codec("libopus")); }, false},
        {"WAV with INFO tags", QStringLiteral("info.wav"), QStringLiteral("audio/wav"),
         [&] { return lib.make(QStringLiteral("info.wav"), 10, codec("pcm_s16le")); }, false},
    };
    // Gives each case its own id (f1, f2, …), so all the files sit side by side in one root.
    int n = 0;
    for (const Case& c : cases) {
        const QString path = c.make();
        const QByteArray content = contentOf(path);
        const std::optional<EmbeddedTags> disk = fromDisk(path);
        ASSERT_TRUE(disk) << c.label;
        const Track track = d.add(QStringLiteral("f%1").arg(++n), c.name, c.mime, content);
        // Taken after add(), so the walk's requests are not counted as bytes of this read.
        const qsizetype before = d.google.http().requests().size();

        const CloudTagResult got = d.read(track);

        ASSERT_TRUE(got.tags) << c.label << ": " << got.problem.toStdString();
        expectSame(*got.tags, *disk, c.label);
        // The values themselves, so that two empty reads could not pass as equal.
        EXPECT_EQ(got.tags->title, QStringLiteral("Song ") + c.name) << c.label;
        EXPECT_EQ(got.tags->artist, QStringLiteral("The Testers")) << c.label;
        EXPECT_EQ(got.tags->album, QStringLiteral("Loopback Sessions")) << c.label;
        // The shortest case is the 10-second WAV. 9000 ms leaves some margin below that, and
        // value_or(0) makes a missing duration fail.
        EXPECT_GE(got.tags->durationMs.value_or(0), 9000) << c.label;
        EXPECT_EQ(!got.tags->picture.isEmpty(), c.hasCover) << c.label;
        const qint64 served = d.bytesServedSince(before, content.size());
        EXPECT_EQ(served, got.bytesAsked) << c.label;
        // The same 2 MiB ceiling the damaged files are held to.
        EXPECT_LE(got.bytesAsked, 2 * 1024 * 1024) << c.label;
        // Only a report line in gtest's style; it has no effect on the result.
        std::printf("[ bytes    ] %-52s %8lld of %8lld bytes in %d requests\n", c.label,
                    static_cast<long long>(got.bytesAsked), static_cast<long long>(content.size()),
                    got.requests);
    }
}

TEST(CloudTags, DamagedAndLyingFilesFailCleanlyWithinTheLimit) {
    Library lib;
    Drive d;
    // The big cover makes the picture block large enough that a 60 KiB cut lands inside it.
    const QString flac = lib.make(QStringLiteral("cut.flac"), 20, codec("flac"), lib.bigCover);
    // Ten minutes of MP3 make a file several MiB long, larger than the 2 MiB limit, so reading on
    // as far as the lying header says would cross the limit.
    const QString mp3 = lib.make(QStringLiteral("long.mp3"), 600, codec("libmp3lame"), {},
                                 {QStringLiteral("-id3v2_version"), QStringLiteral("4")});
    // Built with ffmpeg's default layout, like the end.m4a case, but with the small cover.
    const QString m4a = lib.make(QStringLiteral("huge.m4a"), 30, codec("aac"), lib.cover);
    struct Case {
        const char* label;
        QString name;
        QString mime;
        QByteArray content;
        const char* problem; // in the log line
    };
    // A FLAC file cut off in the middle of its picture block.
    const QByteArray cut = contentOf(flac).left(60 * 1024);
    // An ID3v2 tag whose header claims the largest size there is (256 MiB) at the start
    // of a 4.6 MiB file.
    QByteArray lyingId3 = contentOf(mp3);
    // Bytes 6 to 9 of an ID3v2 header hold the tag size as four 7-bit bytes. Setting all four to
    // 0x7f gives the largest size they can express.
    lyingId3.replace(6, 4, QByteArray("\x7f\x7f\x7f\x7f", 4));
    // An MP4 whose first atom after ftyp claims 2 GiB.
    QByteArray lyingMp4 = contentOf(m4a);
    // An MP4 file opens with its ftyp atom, whose first four bytes are its size in big-endian.
    // That size is therefore the offset of the next atom.
    const qint64 ftyp = qFromBigEndian<quint32>(lyingMp4.constData());
    // Overwrites the next atom's size field with 0x80000000.
    lyingMp4.replace(ftyp, 4, QByteArray("\x80\x00\x00\x00", 4));
    const Case cases[] = {
        {"truncated FLAC", QStringLiteral("cut.flac"), QStringLiteral("audio/flac"), cut,
         "not readable as audio"},
        {"ID3v2 claiming 256 MiB", QStringLiteral("lying.mp3"), kMp3, lyingId3, "more than 2.0 MiB"},
        {"MP4 atom claiming 2 GiB", QStringLiteral("lying.m4a"), QStringLiteral("audio/mp4"), lyingMp4,
         "not readable as audio"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each damaged file is also written to disk, so TagLib's verdict on the very same bytes
        // can be checked below.
        const QString onDisk = lib.path(QStringLiteral("disk-") + c.name);
        QFile out(onDisk);
        // A short write fails the test here rather than leaving a different file on disk.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(c.content) == c.content.size());
        out.close();
        const Track track = d.add(QStringLiteral("bad%1").arg(++n), c.name, c.mime, c.content);
        // Made in the loop body just before the read, so each case's log holds only that read's
        // messages.
        LoggedMessages log;

        const CloudTagResult got = d.read(track);

        EXPECT_FALSE(got.tags) << c.label;
        EXPECT_TRUE(got.problem.contains(QLatin1String(c.problem)))
            << c.label << ": " << got.problem.toStdString();
        // The log line must name the track by the title the walk gave it.
        EXPECT_TRUE(log.joined().contains(QStringLiteral("\"%1\" failed").arg(track.title())))
            << c.label << ": " << log.joined().toStdString();
        EXPECT_TRUE(log.joined().contains(QLatin1String("keeps its file name"))) << c.label;
        EXPECT_LE(got.bytesAsked, 2 * 1024 * 1024) << c.label;
        // The ID3v2 case, which fails on its size rather than its content, is left out of this
        // check.
        if (QLatin1String(c.problem) == QLatin1String("not readable as audio")) {
            // TagLib finds nothing in the same file on disk either.
            EXPECT_FALSE(fromDisk(onDisk)) << c.label;
        }
        std::printf("[ bytes    ] %-52s %8lld of %8lld bytes in %d requests\n", c.label,
                    static_cast<long long>(got.bytesAsked), static_cast<long long>(c.content.size()),
                    got.requests);
    }
}

namespace {

// One small tagged MP3, made once for the tests of the transport.
const QByteArray& smallMp3() {
    // A static local is initialised once, on first use. The Library and its temporary folder are
    // gone when the lambda returns, but the bytes have already been read into memory.
    static const QByteArray bytes = [] {
        Library lib;
        return contentOf(lib.make(QStringLiteral("small.mp3"), 20, codec("libmp3lame"), lib.cover));
    }();
    return bytes;
}

} // namespace

TEST(CloudTags, ARefusedTokenIsRenewedOnceAndTheRangeAskedAgain) {
    Drive d;
    const Track track = d.add(QStringLiteral("f1"), QStringLiteral("small.mp3"), kMp3, smallMp3());
    // Baseline, so the check below counts only the renewals caused by this read.
    const int grants = d.google.refreshGrants();
    d.google.expireAccessTokens();
    // Five minutes on: the token renewed at sign-in is no longer a recent renewal.
    d.source.session().setClock([] { return QDateTime::currentDateTimeUtc().addSecs(300); });

    const CloudTagResult got = d.read(track);

    ASSERT_TRUE(got.tags) << got.problem.toStdString();
    EXPECT_EQ(got.tags->title, QStringLiteral("Song small.mp3"));
    // Exactly one renewal, and the range was asked again with the new token.
    EXPECT_EQ(d.google.refreshGrants(), grants + 1);
}

TEST(CloudTags, AnExpiredDropboxLinkIsReplacedByAFreshOne) {
    FakeDropbox dropbox;
    std::unique_ptr<DropboxSource> source = dropbox.connectedSource();
    dropbox.addFile(QStringLiteral("/Music/small.mp3"), smallMp3().size(), smallMp3());
    std::vector<Track> tracks = runTask(source->walk(QStringLiteral("/Music")));
    tracks = runTask(source->prepareIndexed(std::move(tracks), {}));
    ASSERT_EQ(tracks.size(), 1u);
    ASSERT_TRUE(tracks[0].pathOrUri() && tracks[0].pathOrUri()->contains(QLatin1String("/link/")));
    const int links = dropbox.linksIssued();
    dropbox.expireLinks();
    QNetworkAccessManager network;
    // There is no Drive here, so this test builds its own four-slot gate and reader.
    auto gate = std::make_shared<RequestSlots>(4);
    CloudTagReader reader(network);

    const CloudTagResult got = runTask(reader.read(*source, gate, tracks[0]));

    ASSERT_TRUE(got.tags) << got.problem.toStdString();
    EXPECT_EQ(got.tags->artist, QStringLiteral("The Testers"));
    EXPECT_EQ(dropbox.linksIssued(), links + 1);
}

TEST(CloudTags, TooManyRequestsWaitsForRetryAfterAndOutagesBackOff) {
    Drive d;
    const Track track = d.add(QStringLiteral("f1"), QStringLiteral("small.mp3"), kMp3, smallMp3());
    d.google.mediaAnswers = {{429, "slow down", {{"Retry-After", "1"}}}, {503, "unavailable", {}}};
    const int before = d.google.mediaRequests();
    QElapsedTimer clock;
    // Started before the read, so the measured time includes the wait Retry-After asked for.
    clock.start();

    const CloudTagResult got = d.read(track);

    ASSERT_TRUE(got.tags) << got.problem.toStdString();
    EXPECT_EQ(got.tags->album, QStringLiteral("Loopback Sessions"));
    // The file is small enough for one range: refused twice, asked again twice.
    EXPECT_EQ(d.google.mediaRequests() - before, 3);
    // Retry-After is honoured: nothing went out again before the second it asked for.
    EXPECT_GE(clock.elapsed(), 1000);
}

TEST(CloudTags, APersistentOutageGivesUpAfterItsAttempts) {
    Drive d;
    const Track track = d.add(QStringLiteral("f1"), QStringLiteral("small.mp3"), kMp3, smallMp3());
    // Twenty failures are more than the reader's attempts, so the queue never runs dry and every
    // try fails.
    for (int i = 0; i < 20; ++i) {
        d.google.mediaAnswers.append({500, "broken", {}});
    }
    RangeLimits limits;
    // A short first backoff keeps the whole retry sequence quick while still going through every
    // attempt.
    limits.firstBackoff = std::chrono::milliseconds(10);
    CloudTagReader reader(d.network, limits);
    LoggedMessages log;

    const CloudTagResult got = runTask(reader.read(d.source, d.gate, track));

    EXPECT_FALSE(got.tags);
    EXPECT_EQ(got.problem, QStringLiteral("its host answered 500"));
    EXPECT_EQ(got.requests, limits.attempts); // one range (the whole small file), tried that often
    EXPECT_TRUE(log.joined().contains(QLatin1String("keeps its file name")));
}

TEST(CloudTags, CredentialsStayWithTheirOriginWhenTheHostRedirects) {
    Drive d;
    const Track track = d.add(QStringLiteral("f1"), QStringLiteral("small.mp3"), kMp3, smallMp3());
    // A second server on another origin that serves ranges of the same file.
    FakeHttpServer elsewhere([](const FakeHttpServer::Request& r) {
        return FakeHttpServer::servePart(r, smallMp3(), "audio/mpeg");
    });
    const QByteArray target = elsewhere.url(QStringLiteral("/content/small.mp3")).toEncoded();
    // Both queued answers redirect to the same address on the other server.
    d.google.mediaAnswers = {{302, {}, {{"Location", target}}}, {302, {}, {{"Location", target}}}};

    const CloudTagResult got = d.read(track);

    ASSERT_TRUE(got.tags) << got.problem.toStdString();
    ASSERT_FALSE(elsewhere.requests().isEmpty());
    for (const FakeHttpServer::Request& r : elsewhere.requests()) {
        // Each request that reached the other origin must have carried no Authorization header but
        // still a Range.
        EXPECT_TRUE(r.header("authorization").isEmpty());
        EXPECT_FALSE(r.header("range").isEmpty());
    }
}

// Six reads compete for the four slots of `gate`.
TEST(CloudTags, NoMoreRequestsThanSlotsAreOpenAtOnce) {
    Drive d;
    std::vector<Track> tracks;
    for (int i = 0; i < 6; ++i) {
        tracks.push_back(
            d.add(QStringLiteral("f%1").arg(i), QStringLiteral("s%1.mp3").arg(i), kMp3, smallMp3()));
    }
    // Media requests are held unanswered until released, so the number held at once equals the
    // number of requests in flight.
    d.google.http().holdWhen([](const FakeHttpServer::Request& r) { return r.target.contains("alt=media"); });
    int most = 0;
    // Samples the held count each time a request arrives, keeping the peak.
    QObject::connect(&d.google.http(), &FakeHttpServer::requestReceived,
                     [&] { most = std::max(most, d.google.http().heldCount()); });
    struct Count {
        int finished = 0;
        int read = 0;
    };
    // Shared so the counters outlive any order in which the coroutines finish.
    auto count = std::make_shared<Count>();
    std::vector<QCoro::Task<>> running;
    for (const Track& t : tracks) {
        // A lambda without captures whose coroutine takes its arguments by value: the Track and
        // the shared_ptr are copied into the coroutine frame. Only the Drive is taken by
        // reference, and it lives for the whole test.
        running.push_back([](Drive& drive, Track track, std::shared_ptr<Count> out) -> QCoro::Task<> {
            QCoro::Task<CloudTagResult> reading = drive.reader.read(drive.source, drive.gate, track);
            const CloudTagResult result = co_await std::move(reading);
            ++out->finished;
            out->read += result.tags ? 1 : 0;
        }(d, t, count));
    }
    // The answers are let out one at a time.
    for (int round = 0; count->finished < 6 && round < 100; ++round) {
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return d.google.http().heldCount() > 0 || count->finished == 6; }, 10000));
        EXPECT_LE(d.google.http().heldCount(), 4);
        // Lets out one answer, which frees a slot for a waiting read.
        d.google.http().releaseHeld(1);
    }
    ASSERT_EQ(count->finished, 6) << d.google.mediaRequests();
    EXPECT_EQ(count->read, 6);
    // Equality proves the limit is actually reached, not just kept under.
    EXPECT_EQ(most, 4);
    // Every slot is given back once all six reads are done.
    EXPECT_EQ(d.gate->busy(), 0);
}

TEST(CloudTags, MalformedRangeAnswersFailWithAClearReason) {
    Drive d;
    const QByteArray& file = smallMp3();
    // The file size as text, for the total part of a Content-Range header.
    const QByteArray size = QByteArray::number(file.size());
    const Track track = d.add(QStringLiteral("f1"), QStringLiteral("small.mp3"), kMp3, file);
    struct Case {
        const char* label;
        FakeHttpServer::Response answer;
        const char* problem;
    };
    // Each answer breaks one rule of a 206 answer to the range asked for. For example, "bytes
    // 100-199" answers the first range with a different one, and 2^60 is refused as a size.
    const Case cases[] = {
        {"no Content-Range", {206, file.left(100), {}}, "without a readable Content-Range"},
        {"words for numbers",
         {206, file.left(100), {{"Content-Range", "bytes zero-99/" + size}}},
         "without a readable Content-Range"},
        {"negative start",
         {206, file.left(100), {{"Content-Range", "bytes -1-99/" + size}}},
         "without a readable Content-Range"},
        {"body shorter than it says",
         {206, file.left(50), {{"Content-Range", "bytes 0-99/" + size}}},
         "does not match"},
        {"end before start",
         {206, file.left(100), {{"Content-Range", "bytes 99-0/" + size}}},
         "does not match"},
        {"end past the size it gives",
         {206, file.left(100), {{"Content-Range", "bytes 0-99/50"}}},
         "does not match"},
        {"another range than asked",
         {206, file.mid(100, 100), {{"Content-Range", "bytes 100-199/" + size}}},
         "another range"},
        {"a size of 2^60",
         {206, file.left(100), {{"Content-Range", "bytes 0-99/1152921504606846976"}}},
         "without a readable Content-Range"},
        {"a redirect without an address to follow",
         {302, {}, {{"Location", "ftp://example.com/file"}}},
         "redirected it"},
    };
    for (const Case& c : cases) {
        // A single queued answer per case; the read must fail on that answer.
        d.google.mediaAnswers = {c.answer};
        LoggedMessages log;

        const CloudTagResult got = d.read(track);

        EXPECT_FALSE(got.tags) << c.label;
        EXPECT_TRUE(got.problem.contains(QLatin1String(c.problem)))
            << c.label << ": " << got.problem.toStdString();
        EXPECT_TRUE(log.joined().contains(QLatin1String("keeps its file name"))) << c.label;
    }
}
