// The application state's start-up restore and its search, on a large library.
//
// Restore is measured twice: in this process, iteration after iteration (memory the
// process already touched, the previous library freed outside the timing), and in a
// fresh process per sample, as a program start meets it (BM_RestoreInFreshProcess runs
// this program again with --restore-once and --decode-once).

#include "BenchSupport.h"
#include "LibraryData.h"

#include "api/ApiClient.h"
#include "core/HeapTuning.h"
#include "library/LibraryCache.h"
#include "platform/PreferencesStore.h"
#include "state/AppState.h"
#include "state/AppStateAccess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int kLibrarySize = 100'000;

struct Harness {
    Harness() : prefs(makeSettingsStore(dir.filePath(QStringLiteral("prefs.ini")))) {
        cachePath = dir.filePath(QStringLiteral("library_tracks_cache.json"));
        auto save = LibraryCache(cachePath).save(makeLibrary(kLibrarySize));
        wait(save);
    }
    std::unique_ptr<AppState> fresh() {
        api = std::make_unique<ApiClient>([] { return QStringLiteral("http://127.0.0.1:9"); });
        return std::make_unique<AppState>(*api, secure, *prefs, LibraryCache(cachePath),
                                          LocalImportSource(dir.path(), nullptr));
    }

    QTemporaryDir dir;
    QString cachePath;
    EmptySecureStore secure;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<ApiClient> api;
};

Harness& harness() {
    static Harness h;
    return h;
}

// Restores the cache into `app` and waits until the album and artist indexes are in place.
bool restoreToReadyLibrary(AppState& app) {
    auto restore = inside(app).restoreLibraryCache();
    wait(restore);
    QEventLoop loop;
    while (app.groupingInFlight()) {
        loop.processEvents(QEventLoop::WaitForMoreEvents); // sleeps until the result comes
    }
    benchmark::DoNotOptimize(app.albums().size());
    return app.tracks()->size() == kLibrarySize;
}

// From the cache file to a library with its album and artist indexes in place, in this
// process. The previous iteration's library is freed before the clock starts.
void BM_RestoreCacheToReadyLibrary(benchmark::State& state) {
    harness(); // writes the cache file once, outside the measurement
    std::unique_ptr<AppState> previous;
    for (auto _ : state) {
        state.PauseTiming();
        previous.reset();
        state.ResumeTiming();
        std::unique_ptr<AppState> app = harness().fresh();
        if (!restoreToReadyLibrary(*app)) {
            state.SkipWithError("cache did not restore");
        }
        state.PauseTiming();
        previous = std::move(app);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RestoreCacheToReadyLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

void report(benchmark::State& state, const char* name, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    state.counters[std::string(name) + "_min"] = values.front();
    state.counters[std::string(name) + "_median"] = values[values.size() / 2];
    state.counters[std::string(name) + "_max"] = values.back();
}

// One child of this program; returns what it printed, or "" when it failed.
QByteArray runChild(const QStringList& arguments) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(120'000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        return {};
    }
    return child.readAllStandardOutput().trimmed();
}

// The same two measures in a fresh process per sample: restore to a ready library
// (the library's memory is new to the process, as at start-up), and the decoding of
// the cache file alone, in MB/s, as start-up decodes it (two halves side by side) and
// on one thread.
void BM_RestoreInFreshProcess(benchmark::State& state) {
    const QString cache = harness().cachePath;
    constexpr int kSamples = 7;
    std::vector<double> restoreMs;
    std::vector<double> decodeMBs;
    std::vector<double> decodeOneThreadMBs;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            const QByteArray restored = runChild({QStringLiteral("--restore-once"), cache});
            const QList<QByteArray> decoded = runChild({QStringLiteral("--decode-once"), cache}).split(' ');
            if (restored.isEmpty() || decoded.size() != 2) {
                state.SkipWithError("a child run failed");
                return;
            }
            restoreMs.push_back(restored.toDouble());
            decodeMBs.push_back(decoded[0].toDouble());
            decodeOneThreadMBs.push_back(decoded[1].toDouble());
        }
        state.SetIterationTime(0.001 * restoreMs[restoreMs.size() / 2]);
    }
    report(state, "restore_ms", restoreMs);
    report(state, "decode_MBps", decodeMBs);
    report(state, "decode_one_thread_MBps", decodeOneThreadMBs);
}
BENCHMARK(BM_RestoreInFreshProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// --restore-once CACHE (also --write-cache FILE, to profile a child by hand): prints the milliseconds from
// the restore call to a ready library.
int restoreOnce(const QString& cachePath) {
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> prefs = makeSettingsStore(dir.filePath(QStringLiteral("prefs.ini")));
    EmptySecureStore secure;
    ApiClient api([] { return QStringLiteral("http://127.0.0.1:9"); });
    AppState app(api, secure, *prefs, LibraryCache(cachePath), LocalImportSource(dir.path(), nullptr));
    QElapsedTimer clock;
    clock.start();
    if (!restoreToReadyLibrary(app)) {
        return 1;
    }
    std::printf("%.3f\n", static_cast<double>(clock.nsecsElapsed()) / 1e6);
    return 0;
}

// --decode-once CACHE: prints the MB/s of decoding the file as start-up does, then of
// decoding a second copy on one thread (also new memory: the first result is kept).
int decodeOnce(const QString& cachePath) {
    QFile file(cachePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return 1;
    }
    const QByteArray text = file.readAll();
    const std::string_view view(text.constData(), static_cast<size_t>(text.size()));
    QElapsedTimer clock;
    clock.start();
    const std::vector<Track> both = LibraryCache::decodeOnTwoThreads(view);
    const double twoSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    clock.restart();
    const std::vector<Track> one = decodeTrackList(view);
    const double oneSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (both.size() != kLibrarySize || one.size() != kLibrarySize) {
        return 1;
    }
    const double megabytes = static_cast<double>(text.size()) / 1e6;
    std::printf("%.1f %.1f\n", megabytes / twoSeconds, megabytes / oneSeconds);
    return 0;
}

// A one-letter query, as typed: each iteration is a new query, so no memo helps.
void BM_FilteredTracksOneLetter(benchmark::State& state) {
    std::unique_ptr<AppState> app = harness().fresh();
    auto restore = inside(*app).restoreLibraryCache();
    wait(restore);
    const QString letters[] = {QStringLiteral("a"), QStringLiteral("e")};
    app->setSearch(QStringLiteral("x"));
    benchmark::DoNotOptimize(app->filteredTracks()->size()); // builds the per-track search text once
    size_t i = 0;
    for (auto _ : state) {
        app->setSearch(letters[i++ % 2]);
        benchmark::DoNotOptimize(app->filteredTracks()->size());
    }
}
BENCHMARK(BM_FilteredTracksOneLetter)->Unit(benchmark::kMillisecond);

// A letter typed on the Audio tab: the search by kind, and the previous result let go
// as the list's model lets go of it when the new one arrives.
void BM_AudioTabKeystroke(benchmark::State& state) {
    std::unique_ptr<AppState> app = harness().fresh();
    auto restore = inside(*app).restoreLibraryCache();
    wait(restore);
    app->setSearch(QStringLiteral("x"));
    TrackRows shown = app->filteredRowsOfKind(false); // builds the search text once
    const QString letters[] = {QStringLiteral("a"), QStringLiteral("e")};
    size_t i = 0;
    for (auto _ : state) {
        app->setSearch(letters[i++ % 2]);
        shown = app->filteredRowsOfKind(false);
        benchmark::DoNotOptimize(shown.size());
    }
    state.counters["rows"] = static_cast<double>(shown.size());
}
BENCHMARK(BM_AudioTabKeystroke)->Unit(benchmark::kMillisecond);

// The first query after the library changed also builds the search text.
void BM_FilteredTracksFirstQuery(benchmark::State& state) {
    std::unique_ptr<AppState> app = harness().fresh();
    auto restore = inside(*app).restoreLibraryCache();
    wait(restore);
    for (auto _ : state) {
        state.PauseTiming();
        inside(*app).invalidateLibraryCaches();
        state.ResumeTiming();
        app->setSearch(QStringLiteral("a"));
        benchmark::DoNotOptimize(app->filteredTracks()->size());
    }
}
BENCHMARK(BM_FilteredTracksFirstQuery)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    prepareHeapForLargeLibraries(); // as the program does
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--restore-once") == 0) {
        return restoreOnce(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 3 && std::strcmp(argv[1], "--decode-once") == 0) {
        return decodeOnce(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 3 && std::strcmp(argv[1], "--write-cache") == 0) { // a file to profile the children on
        auto save = LibraryCache(QString::fromLocal8Bit(argv[2])).save(makeLibrary(kLibrarySize));
        wait(save);
        return QFile::exists(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
