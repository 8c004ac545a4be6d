// ReplayGain and R128 tags read from real files that ffmpeg (and, for the tag kinds
// ffmpeg does not write, TagLib) makes in the test.

#include "sources/LoudnessTags.h"
#include "sources/MediaMetadataReader.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <taglib/apetag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>

#include "support/LoggedMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// A one-second tone encoded by ffmpeg with `metadata` as KEY=VALUE tags.
QString encode(const QTemporaryDir& dir, const QString& name, const QStringList& codec,
               const QStringList& metadata = {}) {
    // Output lands in the shared temporary directory, so cases must use distinct names unless they
    // mean to overwrite.
    const QString path = dir.filePath(name);
    // "-y" overwrites an existing file, which lets the bad-value test reuse one path. "-v error"
    // leaves only errors on stderr for the exception text.
    QStringList args{QStringLiteral("-v"),
                     QStringLiteral("error"),
                     QStringLiteral("-y"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:duration=1")};
    // The codec arguments go after the lavfi input and before the tags, each tag becoming its own
    // -metadata pair.
    args << codec;
    for (const QString& m : metadata) {
        args << QStringLiteral("-metadata") << m;
    }
    args << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // Waits up to 60 s. A timeout or a non-zero exit throws with ffmpeg's stderr, which aborts the
    // test case that called it.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    }
    return path;
}

// LAME MP3 encoding, used by three cases.
QStringList mp3() {
    return {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")};
}

// MP4 freeform atoms as iTunes-era taggers write them.
void addFreeform(const QString& path, const std::vector<std::pair<const char*, const char*>>& items) {
    // Reopens a file ffmpeg already wrote and adds tags that ffmpeg's -metadata does not produce.
    TagLib::MP4::File file(QFile::encodeName(path).constData());
    // An ASSERT inside a void helper returns only from the helper, so the caller still goes on and
    // reads whatever file exists.
    ASSERT_TRUE(file.isValid());
    for (const auto& [name, value] : items) {
        // Prefixing the name with "----:com.apple.iTunes:" makes TagLib store it as a freeform
        // atom rather than a standard MP4 item.
        file.tag()->setItem(TagLib::String("----:com.apple.iTunes:") + name,
                            TagLib::MP4::Item(TagLib::StringList(TagLib::String(value))));
    }
    ASSERT_TRUE(file.save());
}

void addApe(const QString& path, const std::vector<std::pair<const char*, const char*>>& items) {
    // Adds an APE tag to an MP3 that already has ffmpeg's ID3v2 tag.
    TagLib::MPEG::File file(QFile::encodeName(path).constData());
    ASSERT_TRUE(file.isValid());
    for (const auto& [name, value] : items) {
        // APETag(true) creates the APE tag when the file has none.
        file.APETag(true)->addValue(name, value);
    }
    // Saving with only the APE flag and StripNone writes the APE tag and leaves the ID3v2 tag in
    // place, so the file carries both kinds.
    ASSERT_TRUE(file.save(TagLib::MPEG::File::APE, TagLib::File::StripNone));
}

} // namespace

// Each case builds a real file and states the exact Loudness expected from it, or none.
TEST(LoudnessTags, ReadsEveryTagKindFromRealFiles) {
    QTemporaryDir dir;
    struct Case {
        const char* label;
        std::function<QString()> make;
        std::optional<Loudness> expected;
    };
    // make is a function so each file is written only when its case runs. expected lists track
    // gain, track peak, album gain and album peak.
    const Case cases[] = {
        {"MP3, ID3v2 TXXX",
         [&] {
             return encode(dir, QStringLiteral("id3.mp3"), mp3(),
                           {QStringLiteral("REPLAYGAIN_TRACK_GAIN=-6.20 dB"),
                            QStringLiteral("REPLAYGAIN_TRACK_PEAK=0.500000"),
                            QStringLiteral("REPLAYGAIN_ALBUM_GAIN=-5.10 dB"),
                            QStringLiteral("REPLAYGAIN_ALBUM_PEAK=0.610000")});
         },
         Loudness{-6.2, 0.5, -5.1, 0.61}},
        {"FLAC, Vorbis comments in lower case",
         [&] {
             return encode(dir, QStringLiteral("vorbis.flac"),
                           {QStringLiteral("-c:a"), QStringLiteral("flac")},
                           {QStringLiteral("replaygain_track_gain=+3.40 dB"),
                            QStringLiteral("replaygain_track_peak=0.25")});
         },
         Loudness{3.4, 0.25, std::nullopt, std::nullopt}},
        {"Opus, R128 gains (Q7.8 at -23 LUFS)",
         [&] {
             // R128 values are Q7.8 (value/256) relative to −23 LUFS, and the −18 LUFS reference
             // adds 5 dB. So −512 gives −2 + 5 = 3.0 and 256 gives 1 + 5 = 6.0.
             return encode(dir, QStringLiteral("r128.opus"),
                           {QStringLiteral("-c:a"), QStringLiteral("libopus")},
                           {QStringLiteral("R128_TRACK_GAIN=-512"), QStringLiteral("R128_ALBUM_GAIN=256")});
         },
         Loudness{3.0, std::nullopt, 6.0, std::nullopt}},
        {"MP4, freeform atoms",
         [&] {
             const QString path =
                 encode(dir, QStringLiteral("freeform.m4a"), {QStringLiteral("-c:a"), QStringLiteral("aac")});
             addFreeform(path, {{"replaygain_track_gain", "-9.00 dB"}, {"replaygain_track_peak", "0.9"}});
             return path;
         },
         Loudness{-9.0, 0.9, std::nullopt, std::nullopt}},
        {"MP3, APE tag beside an ID3v2 tag",
         [&] {
             const QString path =
                 encode(dir, QStringLiteral("ape.mp3"), mp3(), {QStringLiteral("title=Beside")});
             addApe(path, {{"REPLAYGAIN_TRACK_GAIN", "-1.50 dB"}, {"REPLAYGAIN_TRACK_PEAK", "1.020000"}});
             return path;
         },
         Loudness{-1.5, 1.02, std::nullopt, std::nullopt}},
        {"MP3 without tags", [&] { return encode(dir, QStringLiteral("plain.mp3"), mp3()); }, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString path = c.make();
        const std::optional<Loudness> got = LoudnessTags::read(path);
        // Presence is asserted before anything else, so the untagged MP3 is expected to give no
        // Loudness at all.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.label;
        if (!got) {
            continue;
        }
        // Compares optional fields: both absent passes, and both present must agree to 1e-9. The
        // ASSERT here leaves only this lambda, so the remaining fields are still checked.
        const auto near = [&](std::optional<double> a, std::optional<double> b, const char* what) {
            ASSERT_EQ(a.has_value(), b.has_value()) << c.label << ": " << what;
            if (a) {
                EXPECT_NEAR(*a, *b, 1e-9) << c.label << ": " << what;
            }
        };
        near(got->trackGainDb, c.expected->trackGainDb, "track gain");
        near(got->trackPeak, c.expected->trackPeak, "track peak");
        near(got->albumGainDb, c.expected->albumGainDb, "album gain");
        near(got->albumPeak, c.expected->albumPeak, "album peak");
        // Values parsed from tags must be marked as coming from a tag, not from measuring.
        EXPECT_EQ(got->source, Loudness::Source::Tag) << c.label;
        // Import reads them through the one TagLib pass that reads the other tags.
        EXPECT_EQ(
            MediaMetadataReader::read(path, QStringLiteral("x"), QStringLiteral("x"), dir.path()).loudness,
            got)
            << c.label;
    }
}

// One FLAC per case with a single faulty field. The faulty value must be dropped, any valid
// neighbour kept, and the log must name the field.
TEST(LoudnessTags, BadValuesAreIgnoredWithALogLine) {
    QTemporaryDir dir;
    struct Case {
        const char* label;
        QStringList metadata;
        std::optional<double> trackGain;
        std::optional<double> trackPeak;
        const char* logged; // the field named in the log, or nothing when nothing is wrong
    };
    // Gains of ±100 dB, non-numeric text and NaN are rejected. A NaN, infinite or negative peak is
    // dropped while the gain beside it stays. The last case has a comma as the decimal separator;
    // it is accepted as −4.5 and must log nothing.
    const Case cases[] = {
        {"absurd gain",
         {QStringLiteral("REPLAYGAIN_TRACK_GAIN=+100.00 dB")},
         std::nullopt,
         std::nullopt,
         "REPLAYGAIN_TRACK_GAIN"},
        {"absurd cut",
         {QStringLiteral("REPLAYGAIN_TRACK_GAIN=-100 dB")},
         std::nullopt,
         std::nullopt,
         "REPLAYGAIN_TRACK_GAIN"},
        {"text",
         {QStringLiteral("REPLAYGAIN_TRACK_GAIN=loud")},
         std::nullopt,
         std::nullopt,
         "REPLAYGAIN_TRACK_GAIN"},
        {"NaN gain",
         {QStringLiteral("REPLAYGAIN_TRACK_GAIN=nan dB")},
         std::nullopt,
         std::nullopt,
         "REPLAYGAIN_TRACK_GAIN"},
        {"NaN peak",
         {QStringLiteral("REPLAYGAIN_TRACK_GAIN=-3 dB"), QStringLiteral("REPLAYGAIN_TRACK_PEAK=nan")},
         -3.0,
         std::nullopt,
         "REPLAYGAIN_TRACK_PEAK"},
        {"infinite peak",
         {QStringLiteral("REPLAYGAIN_TRACK_GAIN=-3 dB"), QStringLiteral("REPLAYGAIN_TRACK_PEAK=inf")},
         -3.0,
         std::nullopt,
         "REPLAYGAIN_TRACK_PEAK"},
        {"negative peak",
         {QStringLiteral("REPLAYGAIN_TRACK_GAIN=-3 dB"), QStringLiteral("REPLAYGAIN_TRACK_PEAK=-0.5")},
         -3.0,
         std::nullopt,
         "REPLAYGAIN_TRACK_PEAK"},
        {"R128 out of its range",
         {QStringLiteral("R128_TRACK_GAIN=99999")},
         std::nullopt,
         std::nullopt,
         "R128_TRACK_GAIN"},
        {"R128 not an integer",
         {QStringLiteral("R128_TRACK_GAIN=-5.5")},
         std::nullopt,
         std::nullopt,
         "R128_TRACK_GAIN"},
        {"comma as the decimal separator",
         {QStringLiteral("REPLAYGAIN_TRACK_GAIN=-4,5 dB")},
         -4.5,
         std::nullopt,
         nullptr},
    };
    for (const Case& c : cases) {
        // Every case rewrites the same bad.flac, relying on encode's "-y".
        const QString path = encode(dir, QStringLiteral("bad.flac"),
                                    {QStringLiteral("-c:a"), QStringLiteral("flac")}, c.metadata);
        // Declared per case, just before the read, so each log check sees only this case's
        // messages.
        LoggedMessages log;
        const std::optional<Loudness> got = LoudnessTags::read(path);
        // A missing Loudness counts as both fields absent, so these checks do not care whether
        // read returns nothing or returns empty fields.
        EXPECT_EQ(got ? got->trackGainDb : std::nullopt, c.trackGain) << c.label;
        EXPECT_EQ(got ? got->trackPeak : std::nullopt, c.trackPeak) << c.label;
        // A null `logged` means nothing is wrong, so the log must then be empty.
        if (c.logged) {
            EXPECT_TRUE(log.joined().contains(QLatin1String(c.logged)))
                << c.label << ": " << log.joined().toStdString();
        } else {
            EXPECT_TRUE(log.joined().isEmpty()) << c.label << ": " << log.joined().toStdString();
        }
    }
}

TEST(LoudnessTags, DamagedFilesGiveNothing) {
    QTemporaryDir dir;
    // Each file has a real container's extension but holds bytes that no encoder wrote.
    const std::pair<const char*, QByteArray> files[] = {
        {"empty.mp3", QByteArray()},
        {"noise.flac", QByteArray("fLaC\0\0\0\x22garbage", 16).repeated(40)},
        {"truncated.opus", QByteArray("OggS\0\x02", 6) + QByteArray(30, '\xff')},
        {"header.m4a", QByteArray("\0\0\0\x18"
                                  "ftypM4A ",
                                  12) +
                           QByteArray(64, '\x7f')},
    };
    for (const auto& [name, bytes] : files) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // read must return nothing; an exception would also fail the test.
        EXPECT_FALSE(LoudnessTags::read(f.fileName())) << name;
    }
    // A path that does not exist is handled the same way.
    EXPECT_FALSE(LoudnessTags::read(dir.filePath(QStringLiteral("missing.mp3"))));
}

TEST(LoudnessTags, TextForms) {
    // Surrounding spaces are trimmed. The unit is optional and matched in any case, with or
    // without a space before it.
    EXPECT_EQ(LoudnessTags::parseGainDb(u" -6.54 dB "), -6.54);
    EXPECT_EQ(LoudnessTags::parseGainDb(u"+2.1dB"), 2.1);
    EXPECT_EQ(LoudnessTags::parseGainDb(u"-6.54 DB"), -6.54);
    EXPECT_EQ(LoudnessTags::parseGainDb(u"-6.54"), -6.54);
    // A unit without a number, an empty string, a value that overflows a double, and a space
    // between sign and digits are all rejected.
    EXPECT_FALSE(LoudnessTags::parseGainDb(u"dB"));
    EXPECT_FALSE(LoudnessTags::parseGainDb(u""));
    EXPECT_FALSE(LoudnessTags::parseGainDb(u"1e999"));
    EXPECT_FALSE(LoudnessTags::parseGainDb(u"- 6 dB"));
    // R128 text becomes value/256 + 5: "0" gives 5.0, and "−1280" gives −5 + 5 = 0.0.
    EXPECT_EQ(LoudnessTags::parseR128GainDb(u"0"), 5.0);
    EXPECT_EQ(LoudnessTags::parseR128GainDb(u"-1280"), 0.0);
    // 32767 is the largest accepted value and 32768 is refused, matching a signed 16-bit range.
    // Hex text such as "0x10" is refused as well.
    EXPECT_EQ(LoudnessTags::parseR128GainDb(u"32767"), 32767 / 256.0 + 5.0);
    EXPECT_FALSE(LoudnessTags::parseR128GainDb(u"32768"));
    EXPECT_FALSE(LoudnessTags::parseR128GainDb(u"0x10"));
}
