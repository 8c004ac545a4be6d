// The program's loudness measurement against ffmpeg's own EBU R128 meter, on files of
// every kind ffmpeg makes in the test, and on files that are not audio at all.

#include "sources/LoudnessMeter.h"
#include "sources/LoudnessTags.h"

#include "support/MediaFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Four seconds of stereo programme: pink noise, shaped like music, louder on the left, so
// the K-weighting and both channels matter.
QString programme(const QTemporaryDir& dir, const QString& name, double levelDb, const QStringList& output) {
    // Pink noise from a fixed seed, so every run and every format start from the same samples. The
    // pan makes the right channel 0.7 of the left, about 3.1 dB quieter (20·log10 0.7 ≈ −3.1). The
    // volume filter then moves both channels by levelDb, and `output` picks the encoder and its
    // options.
    return makeAudio(dir.filePath(name),
                     QStringLiteral("anoisesrc=color=pink:sample_rate=44100:duration=4:seed=7"),
                     QStringLiteral("pan=stereo|c0=c0|c1=0.7*c0,volume=%1dB").arg(levelDb), output);
}

// Builds ffmpeg's audio-codec option with any extra arguments after it; codec("flac") gives
// {"-c:a", "flac"}.
QStringList codec(const char* name, QStringList more = {}) {
    return QStringList{QStringLiteral("-c:a"), QString::fromLatin1(name)} + more;
}

// Converts a linear amplitude to decibels: 0.5 gives about −6.02 dB and 1.0 gives 0. Peaks are
// compared in this form so that the tolerance is relative.
double db(double amplitude) {
    return 20.0 * std::log10(amplitude);
}

} // namespace

TEST(LoudnessMeter, AgreesWithFfmpegsMeterOnEveryFormat) {
    // Asserted first, so a missing meter fails once here rather than once per format.
    ASSERT_TRUE(LoudnessMeter::available());
    QTemporaryDir dir;
    struct Case {
        const char* name;
        double levelDb;
        QStringList output;
    };
    // Levels run from −30 to +6 dB. The MP3 and Opus files carry gain tags far from their true
    // loudness, so a result taken from those tags would miss the reference.
    const Case cases[] = {
        {"tagged.mp3", -3.0,
         codec("libmp3lame", {QStringLiteral("-b:a"), QStringLiteral("192k"), QStringLiteral("-metadata"),
                              QStringLiteral("REPLAYGAIN_TRACK_GAIN=+40.00 dB")})},
        {"plain.flac", -12.0, codec("flac")},
        {"r128.opus", 0.0,
         codec("libopus", {QStringLiteral("-metadata"), QStringLiteral("R128_TRACK_GAIN=-1000")})},
        {"plain.m4a", -20.0, codec("aac")},
        {"loud.wav", 6.0, codec("pcm_s16le")},
        {"quiet.wav", -30.0, codec("pcm_f32le")},
    };
    for (const Case& c : cases) {
        const QString path = programme(dir, QString::fromLatin1(c.name), c.levelDb, c.output);
        const ReferenceLoudness reference = ffmpegLoudness(path);
        const LoudnessMeasurement measured = LoudnessMeter::measure(path);
        const Loudness l = measured.toLoudness();
        ASSERT_TRUE(l.trackGainDb) << c.name;
        // Track gain is the −18 LUFS reference minus the measured loudness. A reference of −14.2
        // LUFS, for example, must give −3.8 dB within 0.1.
        EXPECT_NEAR(*l.trackGainDb, -18.0 - reference.integratedLufs, 0.1) << c.name;
        EXPECT_EQ(l.source, Loudness::Source::Measured);
        ASSERT_TRUE(l.trackPeak) << c.name;
        // A 0.5 dB window is roughly 6% in amplitude (10^(0.5/20) ≈ 1.059).
        EXPECT_NEAR(db(*l.trackPeak), db(reference.truePeak), 0.5) << c.name;
        // The source filter makes 4 seconds, so duration must survive every encoder within 0.1 s.
        EXPECT_NEAR(measured.seconds, 4.0, 0.1) << c.name;
    }
}

TEST(LoudnessMeter, LevelsFarApartMeasureFarApart) {
    QTemporaryDir dir;
    const auto a = LoudnessMeter::measure(programme(dir, QStringLiteral("a.flac"), 0.0, codec("flac")));
    const auto b = LoudnessMeter::measure(programme(dir, QStringLiteral("b.flac"), -14.0, codec("flac")));
    // The two files differ only by a 14 dB volume, so their integrated loudness must differ by 14
    // LU within 0.05.
    EXPECT_NEAR(a.integratedLufs - b.integratedLufs, 14.0, 0.05);
    // An album of both: between them, nearer the louder.
    const std::optional<double> album = LoudnessMeter::albumLufs({a, b});
    ASSERT_TRUE(album);
    EXPECT_LT(*album, a.integratedLufs);
    // Two equal-length tracks 14 LU apart average by energy to 10·log10((1 + 10^−1.4)/2) ≈ −2.84
    // LU below the louder one, which sits inside this 3.1 bound.
    EXPECT_GT(*album, a.integratedLufs - 3.1);
    // An empty album has no loudness at all, rather than some number.
    EXPECT_FALSE(LoudnessMeter::albumLufs({}));
}

TEST(LoudnessMeter, RefusesWhatIsNotAudio) {
    QTemporaryDir dir;
    // Writes raw bytes under the temporary directory and returns the path. The QFile closes when
    // it goes out of scope.
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    // Digital silence has no loudness to measure, and it is expected to be refused like the files
    // that are not audio.
    const QString silent =
        makeAudio(dir.filePath(QStringLiteral("silence.flac")),
                  QStringLiteral("anullsrc=sample_rate=44100:duration=2"), QString(), codec("flac"));
    // A file with a video stream only, so there is no audio to measure.
    const QString video = makeAudio(dir.filePath(QStringLiteral("picture.mp4")),
                                    QStringLiteral("testsrc=size=64x48:rate=5:duration=1"), QString(),
                                    {QStringLiteral("-c:v"), QStringLiteral("mpeg4")});
    const QString paths[] = {
        write("empty.mp3", QByteArray()),
        write("noise.flac", QByteArray("fLaC\0\0\0\x22garbage", 16).repeated(64)),
        write("text.opus", QByteArray("this is not a song\n").repeated(100)),
        silent,
        video,
        dir.filePath(QStringLiteral("missing.mp3")),
    };
    // Every path must throw LoudnessMeterError; returning any measurement counts as a failure.
    for (const QString& path : paths) {
        EXPECT_THROW(LoudnessMeter::measure(path), LoudnessMeterError) << path.toStdString();
    }
    // Cut short, a file measures as far as it goes.
    const QString whole = programme(dir, QStringLiteral("whole.mp3"), -6.0, codec("libmp3lame"));
    QFile full(whole);
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    // Only the first half of the encoded bytes, so about 2 of the 4 seconds remain.
    const QString half = write("half.mp3", full.read(full.size() / 2));
    EXPECT_NEAR(LoudnessMeter::measure(half).seconds, 2.0, 0.2);
    // Asked to stop, it stops.
    std::atomic_bool cancel{true};
    // The flag is already set when measure starts, so a measurement that finishes normally fails
    // the test.
    EXPECT_THROW(LoudnessMeter::measure(whole, &cancel), LoudnessMeterError);
}
