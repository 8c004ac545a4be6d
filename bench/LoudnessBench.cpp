// Loudness measurement: how fast, and whether it gets in the way of playback.
//
//  - MeasureSpeed/mp3, /flac: seconds of audio analysed per second of CPU by the
//    program's meter (libavcodec + libebur128, true peak on) on one minute of stereo
//    music-like audio, against ffmpeg's ebur128 filter (peak=true) on the same file,
//    alternately in the same run. ffmpeg's CPU time is its own "-benchmark" report.
//    min/median/max of each and the ratio of the medians (ours over ffmpeg's).
//  - PlayStartBesideMeasurement: from a play request to the first sample in libmpv's PCM
//    output, alone and while a measurement runs beside it on a thread at idle priority
//    (as the program runs them); min/median/max of each and the ratio of the medians.

#include "PlayerWait.h"
#include "playback/MpvEngine.h"
#include "playback/VidovaDodozaRazaruv.h"
#include "sources/LoudnessMeter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <sched.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kSeconds = 60;

QString makeMusic(const QString& path, const QStringList& codec) {
    QProcess ffmpeg;
    QStringList args{
        QStringLiteral("-nostdin"),
        QStringLiteral("-v"),
        QStringLiteral("error"),
        QStringLiteral("-y"),
        QStringLiteral("-f"),
        QStringLiteral("lavfi"),
        QStringLiteral("-i"),
        QStringLiteral("anoisesrc=color=pink:sample_rate=44100:duration=%1:seed=5").arg(kSeconds),
        QStringLiteral("-af"),
        QStringLiteral("pan=stereo|c0=c0|c1=0.8*c0,volume=-6dB")};
    args << codec << path;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        qFatal("ffmpeg could not make %s", qPrintable(path));
    }
    return path;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// ffmpeg's own account of its CPU time ("bench: utime=0.512s stime=0.020s rtime=...").
double ffmpegCpuSeconds(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-nostats"), QStringLiteral("-benchmark"),
                  QStringLiteral("-threads"), QStringLiteral("1"), QStringLiteral("-i"), path,
                  QStringLiteral("-af"), QStringLiteral("ebur128=peak=true"), QStringLiteral("-f"),
                  QStringLiteral("null"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        qFatal("ffmpeg could not measure %s", qPrintable(path));
    }
    const QString out = QString::fromUtf8(ffmpeg.readAllStandardOutput() + ffmpeg.readAllStandardError());
    const QRegularExpression bench(QStringLiteral("bench: utime=([0-9.]+)s stime=([0-9.]+)s"));
    const QRegularExpressionMatch m = bench.match(out);
    if (!m.hasMatch()) {
        qFatal("ffmpeg reported no CPU time");
    }
    return m.captured(1).toDouble() + m.captured(2).toDouble();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    state.counters[name + "_min"] = *low;
    state.counters[name + "_median"] = median(values);
    state.counters[name + "_max"] = *high;
}

void BM_MeasureSpeed(benchmark::State& state, bool mp3) {
    QTemporaryDir dir;
    const QString file = mp3 ? makeMusic(dir.filePath(QStringLiteral("music.mp3")),
                                         {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                          QStringLiteral("-b:a"), QStringLiteral("192k")})
                             : makeMusic(dir.filePath(QStringLiteral("music.flac")),
                                         {QStringLiteral("-c:a"), QStringLiteral("flac")});
    LoudnessMeter::measure(file); // libraries loaded and the file in the page cache
    std::vector<double> ours;
    std::vector<double> reference;
    for (auto _ : state) {
        const double before = threadCpuSeconds();
        const LoudnessMeasurement m = LoudnessMeter::measure(file);
        const double cpu = threadCpuSeconds() - before;
        benchmark::DoNotOptimize(m.integratedLufs);
        ours.push_back(m.seconds / cpu);
        reference.push_back(kSeconds / ffmpegCpuSeconds(file));
        state.SetIterationTime(cpu);
    }
    report(state, "ours_x_realtime", ours);
    report(state, "ffmpeg_x_realtime", reference);
    state.counters["ratio"] = median(ours) / median(reference);
}
BENCHMARK_CAPTURE(BM_MeasureSpeed, mp3, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(BM_MeasureSpeed, flac, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

void BM_PlayStartBesideMeasurement(benchmark::State& state) {
    QTemporaryDir dir;
    const QString song = makeMusic(dir.filePath(QStringLiteral("song.flac")),
                                   {QStringLiteral("-c:a"), QStringLiteral("flac")});
    const QString big = makeMusic(dir.filePath(QStringLiteral("album.mp3")),
                                  {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    const QString pcm = dir.filePath(QStringLiteral("out.pcm"));
    MpvEngine::Options options;
    options.mpvOptions = {{QStringLiteral("ao"), QStringLiteral("pcm")},
                          {QStringLiteral("ao-pcm-file"), pcm},
                          {QStringLiteral("ao-pcm-append"), QStringLiteral("yes")},
                          {QStringLiteral("ao-pcm-waveheader"), QStringLiteral("no")}};
    VidovaDodozaRazaruv handler(new MpvEngine(options));
    const auto timeStart = [&] {
        const qint64 before = QFileInfo(pcm).size();
        QElapsedTimer timer;
        timer.start();
        [[maybe_unused]] auto starting = handler.playTracks({fileTrack(QStringLiteral("song"), song)}, {}, 0);
        if (!waitUntil([&] { return QFileInfo(pcm).size() > before; }, 20s, pcm)) {
            qFatal("the player wrote no sound");
        }
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        // Only the start is timed: the rest of the song is not played.
        [[maybe_unused]] auto stopping = handler.audioEngineStop();
        waitUntil([&] { return handler.player()->processingState() == ProcessingState::Idle; });
        return seconds;
    };
    timeStart(); // warm

    std::vector<double> alone;
    std::vector<double> beside;
    for (auto _ : state) {
        alone.push_back(timeStart());
        std::atomic_bool stop{false};
        std::atomic_int measured{0};
        std::atomic_bool decoding{false};
        std::thread meter([&] {
            QThread::currentThread()->setPriority(QThread::IdlePriority);
            // What the figures rely on: the kernel runs this thread only when nothing else wants the core.
            if (sched_getscheduler(0) != SCHED_IDLE) {
                qFatal("the measuring thread did not get idle priority");
            }
            decoding = true;
            while (!stop) {
                try {
                    LoudnessMeter::measure(big, &stop);
                    ++measured;
                } catch (const LoudnessMeterError&) {
                }
            }
        });
        // The play starts once the measurement is running beside it.
        while (!decoding) {
            std::this_thread::yield();
        }
        beside.push_back(timeStart());
        stop = true;
        meter.join();
        state.SetIterationTime(beside.back());
    }
    report(state, "alone_ms", [&] {
        std::vector<double> ms;
        for (double s : alone) {
            ms.push_back(s * 1e3);
        }
        return ms;
    }());
    report(state, "beside_measurement_ms", [&] {
        std::vector<double> ms;
        for (double s : beside) {
            ms.push_back(s * 1e3);
        }
        return ms;
    }());
    state.counters["ratio"] = median(beside) / median(alone);
}
BENCHMARK(BM_PlayStartBesideMeasurement)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
