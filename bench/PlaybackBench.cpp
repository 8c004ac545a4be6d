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
//  - GapsBetweenTracks: three tracks through the handler; "gap_samples" is the
//    output's length minus the tracks' lengths (positive: inserted silence,
//    negative: lost sound), "longest_silence" the longest run of zero samples inside.
//  - EqualizerBandWhilePlaying: one slider moved while a track plays (ao=null, real
//    time): from applyEqualizerBands to mpv's acceptance of the new filter list, the
//    time until the change is heard. A frame is about 16 ms.

#include "BenchSupport.h"

#include "playback/MpvEngine.h"
#include "playback/VidovaDodozaRazaruv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;

void writeTone(const QString& path, int frames, double hz) {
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
    put(kRate, 4);
    put(kRate * 2, 4);
    put(2, 2);
    put(16, 2);
    out.append("data");
    put(dataBytes, 4);
    for (int i = 0; i < frames; ++i) {
        const auto sample = static_cast<qint16>(std::lround(3000.0 * std::sin(2.0 * M_PI * hz * i / kRate)));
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

// Spins the event loop until the condition holds; false after the limit.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(50us);
    }
    return true;
}

bool hasSound(const QString& pcm) { return QFileInfo(pcm).size() > 0; }

Track fileTrack(const QString& id, const QString& path) {
    TrackFields f;
    f.id = id;
    f.title = id;
    f.pathOrUri = path;
    return Track(f);
}

double secondsOf(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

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
    if (!spinUntil([&] { return hasSound(pcm); })) {
        qFatal("our player wrote no sound");
    }
    const double seconds = secondsOf(timer);
    spinUntil([&] { return handler->player()->processingState() == ProcessingState::Completed; });
    return seconds;
}

// Our handler as the program keeps it: made once, it has played before.
double timeOursWarm(VidovaDodozaRazaruv& handler, WarmOutput& output, const QString& song) {
    const QString& pcm = output.pcm;
    const qint64 before = output.songsBytes;
    QElapsedTimer timer;
    timer.start();
    [[maybe_unused]] auto starting = handler.playTracks({fileTrack(QFileInfo(song).baseName(), song)}, {}, 0);
    if (!spinUntil([&] { return grewPast(pcm, before); })) {
        qFatal("our player wrote no sound");
    }
    const double seconds = secondsOf(timer);
    spinUntil([&] { return handler.player()->processingState() == ProcessingState::Completed; });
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
    if (!spinUntil([&] { return hasSound(pcm); })) {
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
        if (!spinUntil([&] {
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
        spinUntil([&] {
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
    if (!spinUntil([&] { return grewPast(pcm, before); })) {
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

void BM_GapsBetweenTracks(benchmark::State& state) {
    // Long tracks, so that the neighbours arrive (400 ms after the start) while the
    // first one still plays even though the output runs far faster than real time.
    const int frames = static_cast<int>(state.range(0)) * kRate;
    QTemporaryDir dir;
    std::vector<Track> tracks;
    const double tones[] = {440, 550, 660};
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("t%1.wav").arg(i));
        writeTone(path, frames, tones[i]);
        tracks.push_back(fileTrack(QStringLiteral("t%1").arg(i), path));
    }
    const QString pcm = dir.filePath(QStringLiteral("out.pcm"));
    double gap = 0;
    double silence = 0;
    for (auto _ : state) {
        QFile::remove(pcm);
        {
            VidovaDodozaRazaruv handler(new MpvEngine(pcmOptions(pcm)));
            [[maybe_unused]] auto starting = handler.playTracks(tracks, {}, 0);
            if (!spinUntil([&] { return handler.currentAbsoluteIndex() == 2 &&
                                        handler.player()->processingState() == ProcessingState::Completed; },
                           120s)) {
                state.SkipWithError("the last track never completed");
                return;
            }
        }
        QFile file(pcm);
        file.open(QIODevice::ReadOnly);
        const QByteArray data = file.readAll();
        const auto* samples = reinterpret_cast<const qint16*>(data.constData());
        const qsizetype count = data.size() / 2;
        qsizetype first = -1;
        qsizetype last = -1;
        qsizetype run = 0;
        qsizetype longest = 0;
        for (qsizetype i = 0; i < count; ++i) {
            if (samples[i] == 0) {
                ++run;
                continue;
            }
            if (first < 0) {
                first = i;
            } else {
                longest = std::max(longest, run);
            }
            run = 0;
            last = i;
        }
        // Each tone starts on a zero sample and the last one ends off zero, so three
        // tracks back to back sound for 3 × frames − 1 samples.
        gap += static_cast<double>((last - first + 1) - (3 * static_cast<qsizetype>(frames) - 1));
        silence = std::max(silence, static_cast<double>(longest));
    }
    state.counters["gap_samples"] = gap / static_cast<double>(state.iterations());
    state.counters["longest_silence"] = silence;
}
BENCHMARK(BM_GapsBetweenTracks)->Arg(150)->Unit(benchmark::kMillisecond)->Iterations(3);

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
