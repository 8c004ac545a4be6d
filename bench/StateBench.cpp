// The application state's start-up restore and its search, on a large library.

#include "BenchSupport.h"
#include "LibraryData.h"

#include "api/ApiClient.h"
#include "platform/PreferencesStore.h"
#include "state/AppState.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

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

// From the cache file to a library with its album and artist indexes in place.
void BM_RestoreCacheToReadyLibrary(benchmark::State& state) {
    harness(); // writes the cache file once, outside the measurement
    for (auto _ : state) {
        std::unique_ptr<AppState> app = harness().fresh();
        auto restore = app->_restoreLibraryCache();
        wait(restore);
        QEventLoop loop;
        while (app->groupingInFlight()) {
            loop.processEvents(QEventLoop::WaitForMoreEvents); // sleeps until the result comes
        }
        benchmark::DoNotOptimize(app->albums().size());
        if (app->tracks()->size() != kLibrarySize) {
            state.SkipWithError("cache did not restore");
        }
    }
}
BENCHMARK(BM_RestoreCacheToReadyLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

// A one-letter query, as typed: each iteration is a new query, so no memo helps.
void BM_FilteredTracksOneLetter(benchmark::State& state) {
    std::unique_ptr<AppState> app = harness().fresh();
    auto restore = app->_restoreLibraryCache();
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

// The first query after the library changed also builds the search text.
void BM_FilteredTracksFirstQuery(benchmark::State& state) {
    std::unique_ptr<AppState> app = harness().fresh();
    auto restore = app->_restoreLibraryCache();
    wait(restore);
    for (auto _ : state) {
        state.PauseTiming();
        app->_invalidateLibraryCaches();
        state.ResumeTiming();
        app->setSearch(QStringLiteral("a"));
        benchmark::DoNotOptimize(app->filteredTracks()->size());
    }
}
BENCHMARK(BM_FilteredTracksFirstQuery)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
