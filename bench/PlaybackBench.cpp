// Playback start-up and track transitions, measured on the sound the player writes:
// libmpv's PCM output to a file (not real time: it writes as fast as it decodes).
//
//  - StartToFirstSample: from a play request to the first samples of that song in the
//    output file, against the mpv player with the same output, measured alternately in
//    the same run (min/median/max of each, ratios of the medians, ours over mpv's).
//    Warm against warm: our handler that has played a song already (as in the program)
//    against an mpv that has too, idle and driven through its IPC socket (loadfile).
//    Cold against cold: making our handler and its player, then playing, against
//    starting the mpv command-line player.
//  - GapsBetweenTracks: three tracks through the handler, of three kinds (WAVs at the
//    output's rate, MP3s with encoder delay and padding, WAVs whose rate changes from
//    track to track). "gap" is the output's length minus what the same player writes
//    for each track alone (positive: inserted sound or silence, negative: lost sound);
//    "alone_minus_source" what the tracks alone lose or gain against their sources;
//    the silence and the largest sample step at each junction show a hole or a click.
//  - EqualizerBandWhilePlaying: one slider moved while a track plays (ao=null, real
//    time): from applyEqualizerBands to mpv's acceptance of the new filter list, the
//    time until the change is heard. A frame is about 16 ms.

#include "BenchSupport.h"
#include "PlayerWait.h"

#include "playback/MpvEngine.h"
#include "playback/VidovaDodozaRazaruv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;
constexpr int kToneAmplitude = 3000; // writeTone's

void writeTone(const QString& path, int frames, double hz, int rate = kRate) {
    QByteArray out;
    const auto put = [&out](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.append(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    };
    const quint32 dataBytes = static_cast<quint32>(frames) * 2;
    out.append("RIFF");
    put(36 + dataBytes, 4);
    out.append("WAVEfmt ");
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(static_cast<quint32>(rate), 4);
    put(static_cast<quint32>(rate) * 2, 4);
    put(2, 2);
    put(16, 2);
    out.append("data");
    put(dataBytes, 4);
    for (int i = 0; i < frames; ++i) {
        const auto sample =
            static_cast<qint16>(std::lround(kToneAmplitude * std::sin(2.0 * M_PI * hz * i / rate)));
        put(static_cast<quint16>(sample), 2);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

QStringList pcmArguments(const QString& pcm) {
    return {QStringLiteral("--ao=pcm"), QStringLiteral("--ao-pcm-file=") + pcm,
            QStringLiteral("--ao-pcm-waveheader=no"), QStringLiteral("--audio-format=s16"),
            QStringLiteral("--audio-channels=mono"), QStringLiteral("--audio-samplerate=48000")};
}

MpvEngine::Options pcmOptions(const QString& pcm) {
    MpvEngine::Options options;
    options.mpvOptions = {{QStringLiteral("ao"), QStringLiteral("pcm")},
                          {QStringLiteral("ao-pcm-file"), pcm},
                          {QStringLiteral("ao-pcm-append"), QStringLiteral("yes")},
                          {QStringLiteral("ao-pcm-waveheader"), QStringLiteral("no")},
                          {QStringLiteral("audio-format"), QStringLiteral("s16")},
                          {QStringLiteral("audio-channels"), QStringLiteral("mono")},
                          {QStringLiteral("audio-samplerate"), QString::number(kRate)}};
    return options;
}

bool hasSound(const QString& pcm) { return QFileInfo(pcm).size() > 0; }

double secondsOf(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// The output grew past `from` bytes: the song's first samples are out.
bool grewPast(const QString& pcm, qint64 from) {
    return QFileInfo(pcm).size() > from;
}

// A warm player's output file: every song played into it adds its samples. A player
// may still hold the last buffer of one song when it reports the end and write it out
// only as the next one starts, so the next song has begun only once the file is longer
// than all the songs before it together, not merely longer than it was.
struct WarmOutput {
    QString pcm;
    qint64 songsBytes = 0; // the samples of every song played so far

    void played(const QString& song) { songsBytes += QFileInfo(song).size() - 44; }
};

double timeOursCold(const QString& pcm, const QString& song) {
    QFile::remove(pcm);
    QElapsedTimer timer;
    timer.start();
    auto handler = std::make_unique<VidovaDodozaRazaruv>(new MpvEngine(pcmOptions(pcm)));
    [[maybe_unused]] auto starting = handler->playTracks({fileTrack(QStringLiteral("song"), song)}, {}, 0);
    if (!waitUntil([&] { return hasSound(pcm); }, 20s, pcm)) {
        qFatal("our player wrote no sound");
    }
    const double seconds = secondsOf(timer);
    waitUntil([&] { return handler->player()->processingState() == ProcessingState::Completed; });
    return seconds;
}

// Our handler as the program keeps it: made once, it has played before.
double timeOursWarm(VidovaDodozaRazaruv& handler, WarmOutput& output, const QString& song) {
    const QString& pcm = output.pcm;
    const qint64 before = output.songsBytes;
    QElapsedTimer timer;
    timer.start();
    [[maybe_unused]] auto starting = handler.playTracks({fileTrack(QFileInfo(song).baseName(), song)}, {}, 0);
    if (!waitUntil([&] { return grewPast(pcm, before); }, 20s, pcm)) {
        qFatal("our player wrote no sound");
    }
    const double seconds = secondsOf(timer);
    waitUntil([&] { return handler.player()->processingState() == ProcessingState::Completed; });
    output.played(song);
    return seconds;
}

double timeMpvCold(const QString& mpv, const QString& pcm, const QString& song) {
    QFile::remove(pcm);
    QProcess process;
    QStringList args{QStringLiteral("--no-config"), QStringLiteral("--vid=no"), QStringLiteral("--really-quiet")};
    args << pcmArguments(pcm) << song;
    QElapsedTimer timer;
    timer.start();
    process.start(mpv, args);
    if (!waitUntil([&] { return hasSound(pcm); }, 20s, pcm)) {
        qFatal("mpv wrote no sound");
    }
    const double seconds = secondsOf(timer);
    process.waitForFinished(20000);
    return seconds;
}

// An mpv that stays up between songs, told what to play through its IPC socket, the
// way a front end drives it.
class WarmMpv {
public:
    WarmMpv(const QString& mpv, const QString& pcm, const QString& socket) : m_socketPath(socket) {
        QStringList args{
            QStringLiteral("--no-config"),         QStringLiteral("--vid=no"),
            QStringLiteral("--really-quiet"),      QStringLiteral("--idle=yes"),
            QStringLiteral("--ao-pcm-append=yes"), QStringLiteral("--input-ipc-server=") + socket};
        args << pcmArguments(pcm);
        m_process.start(mpv, args);
        if (!waitUntil([&] {
                m_socket.connectToServer(m_socketPath);
                return m_socket.waitForConnected(50);
            })) {
            qFatal("mpv's IPC socket did not open");
        }
    }
    ~WarmMpv() {
        send(QByteArrayLiteral(R"({"command":["quit"]})"));
        m_process.waitForFinished(5000);
    }
    void load(const QString& song) {
        QByteArray path = song.toUtf8();
        path.replace("\\", "\\\\").replace("\"", "\\\"");
        send(QByteArrayLiteral(R"({"command":["loadfile",")") + path + QByteArrayLiteral(R"("]})"));
    }
    // Waits until mpv says the song played to its end and it went idle again (the idle
    // of its start-up comes before any end).
    void waitUntilIdle() {
        QByteArray seen;
        waitUntil([&] {
            m_socket.waitForReadyRead(1);
            seen += m_socket.readAll();
            const qsizetype end = seen.indexOf(R"("event":"end-file")");
            return end >= 0 && seen.indexOf(R"("event":"idle")", end) > end;
        });
    }

private:
    void send(const QByteArray& line) {
        m_socket.write(line + '\n');
        m_socket.flush();
    }

    QString m_socketPath;
    QProcess m_process;
    QLocalSocket m_socket;
};

double timeMpvWarm(WarmMpv& mpv, WarmOutput& output, const QString& song) {
    const QString& pcm = output.pcm;
    const qint64 before = output.songsBytes;
    QElapsedTimer timer;
    timer.start();
    mpv.load(song);
    if (!waitUntil([&] { return grewPast(pcm, before); }, 20s, pcm)) {
        qFatal("mpv wrote no sound");
    }
    const double seconds = secondsOf(timer);
    mpv.waitUntilIdle();
    output.played(song);
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(benchmark::State& state, const char* name, const std::vector<double>& seconds) {
    const auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
    state.counters[std::string(name) + "_min_ms"] = *low * 1e3;
    state.counters[std::string(name) + "_median_ms"] = median(seconds) * 1e3;
    state.counters[std::string(name) + "_max_ms"] = *high * 1e3;
}

void BM_StartToFirstSample(benchmark::State& state) {
    const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (mpv.isEmpty()) {
        state.SkipWithError("the mpv command-line player is not installed (scripts/install-deps.sh)");
        return;
    }
    QTemporaryDir dir;
    // Two songs played in turn: every request opens a file the player does not have open.
    const QString song = dir.filePath(QStringLiteral("song.wav"));
    writeTone(song, kRate / 2, 440);
    const QString other = dir.filePath(QStringLiteral("other.wav"));
    writeTone(other, kRate / 2, 660);
    const QString ourPcm = dir.filePath(QStringLiteral("ours.pcm"));
    const QString theirPcm = dir.filePath(QStringLiteral("theirs.pcm"));
    const QString coldPcm = dir.filePath(QStringLiteral("cold.pcm"));

    // Both warm players play the song once before any timing.
    VidovaDodozaRazaruv handler(new MpvEngine(pcmOptions(ourPcm)));
    WarmOutput ourOutput{ourPcm};
    timeOursWarm(handler, ourOutput, song);
    WarmMpv warmMpv(mpv, theirPcm, dir.filePath(QStringLiteral("mpv.sock")));
    WarmOutput theirOutput{theirPcm};
    timeMpvWarm(warmMpv, theirOutput, song);

    std::vector<double> oursWarm;
    std::vector<double> mpvWarm;
    std::vector<double> oursCold;
    std::vector<double> mpvCold;
    bool turn = false;
    for (auto _ : state) {
        turn = !turn;
        const QString& next = turn ? other : song;
        oursWarm.push_back(timeOursWarm(handler, ourOutput, next));
        mpvWarm.push_back(timeMpvWarm(warmMpv, theirOutput, next));
        oursCold.push_back(timeOursCold(coldPcm, song));
        mpvCold.push_back(timeMpvCold(mpv, coldPcm, song));
        state.SetIterationTime(oursWarm.back());
    }
    report(state, "ours_warm", oursWarm);
    report(state, "mpv_warm", mpvWarm);
    report(state, "ours_cold", oursCold);
    report(state, "mpv_cold", mpvCold);
    state.counters["ratio_warm"] = median(oursWarm) / median(mpvWarm);
    state.counters["ratio_cold"] = median(oursCold) / median(mpvCold);
}
BENCHMARK(BM_StartToFirstSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The kinds of gapless sequence measured: plain WAVs at the output's rate; MP3s, whose
// encoder delay and padding the decoder must trim (LAME's header says how much); WAVs
// at 44.1, 48 and 44.1 kHz. And, to show what no player can mend, MP3s written without
// that header: nothing in them tells the delay and padding from the sound.
enum class GapKind { SameRateWav, Mp3, RateChange, Mp3WithoutHeader };

// A sample this close to zero counts as silence: a steady tone passes through it for at
// most one sample (it moves by over 150 a sample there), lossy coding noise stays under it.
constexpr int kQuiet = kToneAmplitude / 100;

// The output takes the rate of the first track when the rate changes, as a sound server
// that accepts any rate does: mpv keeps it open for the tracks after it (gapless-audio)
// and resamples those. Otherwise the output is at 48 kHz like the sources.
int outputRate(GapKind kind) {
    return kind == GapKind::RateChange ? 44100 : kRate;
}

MpvEngine::Options gapOptions(GapKind kind, const QString& pcm) {
    MpvEngine::Options options = pcmOptions(pcm);
    if (kind == GapKind::RateChange) {
        options.mpvOptions.remove(QStringLiteral("audio-samplerate"));
    }
    return options;
}

struct GapSource {
    QString path;
    int rate;               // the source's own rate: the output's when the track plays alone
    qint64 expectedSamples; // the source's length at the output's rate
};

std::vector<GapSource> makeGapSources(const QDir& dir, GapKind kind, int seconds) {
    // Whole seconds of whole-hertz tones: every tone ends one step before a zero
    // crossing and the next starts on one, so the tracks join smoothly and a click or a
    // hole at a junction stands out.
    const double tones[] = {440, 550, 660};
    const int rates[] = {kind == GapKind::RateChange ? 44100 : kRate, kRate,
                         kind == GapKind::RateChange ? 44100 : kRate};
    std::vector<GapSource> sources;
    for (int i = 0; i < 3; ++i) {
        const QString wav = dir.filePath(QStringLiteral("t%1.wav").arg(i));
        writeTone(wav, seconds * rates[i], tones[i], rates[i]);
        GapSource source{wav, kind == GapKind::RateChange ? rates[i] : kRate,
                         static_cast<qint64>(seconds) * outputRate(kind)};
        if (kind == GapKind::Mp3 || kind == GapKind::Mp3WithoutHeader) {
            // ffmpeg's libmp3lame writes the LAME/Xing header that carries the encoder
            // delay and padding, unless told not to.
            source.path = dir.filePath(QStringLiteral("t%1.mp3").arg(i));
            QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"),
                             QStringLiteral("error"),    QStringLiteral("-y"),
                             QStringLiteral("-i"),       wav,
                             QStringLiteral("-c:a"),     QStringLiteral("libmp3lame"),
                             QStringLiteral("-b:a"),     QStringLiteral("128k")};
            if (kind == GapKind::Mp3WithoutHeader) {
                args << QStringLiteral("-write_xing") << QStringLiteral("0");
            }
            args << source.path;
            QProcess ffmpeg;
            ffmpeg.start(QStringLiteral("ffmpeg"), args);
            if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
                ffmpeg.exitCode() != 0) {
                return {};
            }
        }
        sources.push_back(source);
    }
    return sources;
}

// The output of one run, and how often the player came to a stop on its way.
struct PlayedThrough {
    std::vector<qint16> samples;
    int stops = 0;
};

// Plays the tracks through a new handler into a new output file, to the end of the last
// one; nothing if the last track never completed.
std::optional<PlayedThrough> playThrough(const std::vector<Track>& tracks,
                                         const MpvEngine::Options& options) {
    const QString pcm = options.mpvOptions.value(QStringLiteral("ao-pcm-file"));
    QFile::remove(pcm);
    PlayedThrough played;
    {
        // The output runs some thousand times faster than real time: a 150-second track
        // is over in about 100 ms, before the program's usual 400 ms wait to queue the
        // neighbours. Queued at once, they are there before the first track ends, as
        // they are in real time.
        VidovaDodozaRazaruv::Options handlerOptions;
        handlerOptions.expansionDelay = 0ms;
        VidovaDodozaRazaruv handler(new MpvEngine(options), handlerOptions);
        // A gapless player stops once, at the end of the last track; a stop before
        // means the next track was not queued in time, and that junction was no test
        // of gapless playback.
        QObject::connect(handler.player(), &PlayerEngine::processingStateChanged, [&](ProcessingState state) {
            played.stops += state == ProcessingState::Completed ? 1 : 0;
        });
        [[maybe_unused]] auto starting = handler.playTracks(tracks, {}, 0);
        const int last = static_cast<int>(tracks.size()) - 1;
        if (!waitUntil(
                [&] {
                    return handler.currentAbsoluteIndex() == last &&
                           handler.player()->processingState() == ProcessingState::Completed;
                },
                120s)) {
            return std::nullopt;
        }
    } // the output file is complete once the player is gone
    QFile file(pcm);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    played.samples.resize(static_cast<std::size_t>(data.size() / 2));
    std::memcpy(played.samples.data(), data.constData(), played.samples.size() * 2);
    return played;
}

// What the output looks like around one place: the longest run of silence, and the
// largest step between neighbouring samples (a click).
struct Around {
    qsizetype longestQuiet = 0;
    int largestStep = 0;
};

Around around(const std::vector<qint16>& samples, qsizetype from, qsizetype to) {
    Around found;
    qsizetype run = 0;
    from = std::max<qsizetype>(from, 0);
    to = std::min<qsizetype>(to, static_cast<qsizetype>(samples.size()));
    for (qsizetype i = from; i < to; ++i) {
        const int sample = samples[static_cast<std::size_t>(i)];
        run = std::abs(sample) < kQuiet ? run + 1 : 0;
        found.longestQuiet = std::max(found.longestQuiet, run);
        if (i > from) {
            found.largestStep =
                std::max(found.largestStep, std::abs(sample - samples[static_cast<std::size_t>(i - 1)]));
        }
    }
    return found;
}

void BM_GapsBetweenTracks(benchmark::State& state, GapKind kind) {
    // Long tracks, so that the neighbours are queued while the first one still plays
    // even though the output runs far faster than real time (`stops_between_tracks`
    // shows when they were not).
    const int seconds = static_cast<int>(state.range(0));
    if ((kind == GapKind::Mp3 || kind == GapKind::Mp3WithoutHeader) &&
        QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        state.SkipWithError("ffmpeg is not installed (scripts/install-deps.sh)");
        return;
    }
    QTemporaryDir dir;
    const std::vector<GapSource> sources = makeGapSources(QDir(dir.path()), kind, seconds);
    if (sources.size() != 3) {
        state.SkipWithError("ffmpeg could not encode the tracks");
        return;
    }
    std::vector<Track> tracks;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        tracks.push_back(fileTrack(QStringLiteral("t%1").arg(i), sources[i].path));
    }
    const MpvEngine::Options options = gapOptions(kind, dir.filePath(QStringLiteral("out.pcm")));

    // The reference: what the same player writes for each track alone, at the rate of the
    // output of the three (a track alone sets the output to its own rate). Against it
    // the junctions alone are measured, whatever the decoder or resampler does at a
    // track's edges; against the sources' lengths, everything.
    std::vector<qsizetype> alone;
    qint64 aloneMinusSource = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto played = playThrough({tracks[i]}, options);
        if (!played) {
            state.SkipWithError("a track alone never completed");
            return;
        }
        // Whole seconds: exact at either rate.
        alone.push_back(static_cast<qsizetype>(played->samples.size()) * outputRate(kind) / sources[i].rate);
        aloneMinusSource += alone.back() - sources[i].expectedSamples;
    }

    // 50 ms either side of where a junction should be.
    const qsizetype reach = outputRate(kind) / 20;
    std::vector<double> gaps;
    std::vector<double> junctionQuiet[2];
    double junctionStep = 0;
    double stepElsewhere = 0;
    double longestQuiet = 0;
    int stopsBetween = 0;
    for (auto _ : state) {
        const auto played = playThrough(tracks, options);
        if (!played) {
            state.SkipWithError("the last track never completed");
            return;
        }
        stopsBetween = std::max(stopsBetween, played->stops - 1);
        const std::vector<qint16>& samples = played->samples;
        const qsizetype total = static_cast<qsizetype>(samples.size());
        gaps.push_back(static_cast<double>(total - (alone[0] + alone[1] + alone[2])));
        const qsizetype junctions[] = {alone[0], alone[0] + alone[1]};
        qsizetype from = 0;
        for (int j = 0; j < 2; ++j) {
            const Around at = around(samples, junctions[j] - reach, junctions[j] + reach);
            junctionQuiet[j].push_back(static_cast<double>(at.longestQuiet));
            junctionStep = std::max(junctionStep, static_cast<double>(at.largestStep));
            const Around before = around(samples, from, junctions[j] - reach);
            stepElsewhere = std::max(stepElsewhere, static_cast<double>(before.largestStep));
            longestQuiet = std::max(longestQuiet, static_cast<double>(before.longestQuiet));
            from = junctions[j] + reach;
        }
        const Around rest = around(samples, from, total);
        stepElsewhere = std::max(stepElsewhere, static_cast<double>(rest.largestStep));
        longestQuiet = std::max(longestQuiet, static_cast<double>(rest.longestQuiet));
    }
    const auto [low, high] = std::minmax_element(gaps.begin(), gaps.end());
    state.counters["gap_min"] = *low;
    state.counters["gap_median"] = median(gaps);
    state.counters["gap_max"] = *high;
    state.counters["alone_minus_source"] = static_cast<double>(aloneMinusSource);
    state.counters["stops_between_tracks"] = stopsBetween;
    for (int j = 0; j < 2; ++j) {
        const std::string name = "junction" + std::to_string(j + 1) + "_silence_";
        state.counters[name + "median"] = median(junctionQuiet[j]);
        state.counters[name + "max"] = *std::max_element(junctionQuiet[j].begin(), junctionQuiet[j].end());
    }
    state.counters["silence_elsewhere_max"] = longestQuiet;
    state.counters["junction_step_max"] = junctionStep;
    state.counters["step_elsewhere_max"] = stepElsewhere;
}
BENCHMARK_CAPTURE(BM_GapsBetweenTracks, wav_same_rate, GapKind::SameRateWav)
    ->Arg(150)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_GapsBetweenTracks, mp3, GapKind::Mp3)
    ->Arg(150)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_GapsBetweenTracks, rate_change, GapKind::RateChange)
    ->Arg(150)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_GapsBetweenTracks, mp3_without_lame_header, GapKind::Mp3WithoutHeader)
    ->Arg(150)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_EqualizerBandWhilePlaying(benchmark::State& state) {
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("long.wav"));
    writeTone(tone, kRate * 120, 1000);
    MpvEngine::Options options;
    options.mpvOptions = {{QStringLiteral("ao"), QStringLiteral("null")}};
    VidovaDodozaRazaruv handler(new MpvEngine(options));
    QCoro::Task<> enable = handler.setEqualizerEnabled(true);
    wait(enable);
    TrackFields fields;
    fields.id = QStringLiteral("long");
    fields.title = QStringLiteral("long");
    fields.pathOrUri = tone;
    QCoro::Task<> start = handler.playTracks({Track(fields)}, {}, 0);
    wait(start);
    handler.player()->play();
    int step = 0;
    for (auto _ : state) {
        std::vector<double> bands(10, 0.0);
        bands[5] = (++step % 2) ? 6.0 : -6.0; // the 1 kHz slider, back and forth
        QCoro::Task<> apply = handler.applyEqualizerBands(bands);
        wait(apply);
    }
    if (!handler.player()->playing()) {
        state.SkipWithError("the track stopped playing");
    }
}
BENCHMARK(BM_EqualizerBandWhilePlaying)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
