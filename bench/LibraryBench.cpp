// Library hot paths: merging a sync answer, grouping, and the JSON forms of tracks.

#include "LibraryData.h"

#include "core/HeapTuning.h"
#include "library/GroupIndex.h"
#include "library/LibraryMerge.h"
#include "models/JsonFields.h"

#include <boost/json.hpp>

#include <benchmark/benchmark.h>

namespace {

// Sets the size of the shared library and scales every items-processed counter.
constexpr int kLibrarySize = 100'000;

// The function-local static is built once, on the first call. Each benchmark calls this before its
// timed loop, so building the library is never timed and every benchmark reads the same tracks.
const std::vector<Track>& library() {
    static const std::vector<Track> tracks = makeLibrary(kLibrarySize);
    return tracks;
}

// Copies every track without its localPath, which makeDelta also drops as device-only data. This
// gives a full-sync answer that has to be merged back onto the local copies.
std::vector<Track> serverCopy(const std::vector<Track>& tracks) {
    std::vector<Track> out;
    out.reserve(tracks.size());
    for (const Track& t : tracks) {
        TrackFields f = t.fields();
        f.localPath.reset();
        out.emplace_back(std::move(f));
    }
    return out;
}

void BM_MergeFullSync(benchmark::State& state) {
    const std::vector<Track>& existing = library();
    // The delta is built before the loop, so each iteration times only the merge of all 100,000
    // tracks with no deletions.
    const std::vector<Track> delta = serverCopy(existing);
    for (auto _ : state) {
        auto merged =
            mergeAndSortLibrary({existing, delta, {}, true, QStringLiteral("https://api.example.com")});
        benchmark::DoNotOptimize(merged.data());
    }
    state.SetItemsProcessed(state.iterations() * kLibrarySize);
}
BENCHMARK(BM_MergeFullSync)->Unit(benchmark::kMillisecond);

void BM_MergeDelta(benchmark::State& state) {
    const std::vector<Track>& existing = library();
    // 900 changed tracks (drawn with replacement) plus 100 new ones, 1,000 entries in all. The
    // three deleted ids at indexes 10, 2000 and 50000 all lie inside the 100,000-track library.
    const std::vector<Track> delta = makeDelta(existing, 900, 100);
    const QStringList deleted = {existing[10].id(), existing[2000].id(), existing[50000].id()};
    for (auto _ : state) {
        auto merged =
            mergeAndSortLibrary({existing, delta, deleted, false, QStringLiteral("https://api.example.com")});
        benchmark::DoNotOptimize(merged.data());
    }
    // Throughput is counted per library track, not per delta entry, so it compares directly with
    // the full sync.
    state.SetItemsProcessed(state.iterations() * kLibrarySize);
}
BENCHMARK(BM_MergeDelta)->Unit(benchmark::kMillisecond);

void BM_GroupAlbumsAndArtists(benchmark::State& state) {
    const std::vector<Track>& tracks = library();
    for (auto _ : state) {
        AlbumArtistIndexes indexes = buildAlbumArtistIndexes(tracks);
        benchmark::DoNotOptimize(indexes.albums.size());
    }
    state.SetItemsProcessed(state.iterations() * kLibrarySize);
}
BENCHMARK(BM_GroupAlbumsAndArtists)->Unit(benchmark::kMillisecond);

std::string encodeAll(const std::vector<Track>& tracks) {
    return encodeTrackList(tracks);
}

void BM_TrackEncode(benchmark::State& state) {
    const std::vector<Track>& tracks = library();
    // Holds the last iteration's length, which is used as the length of every iteration when the
    // bytes are reported.
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = encodeAll(tracks);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["tracks"] = kLibrarySize;
}
BENCHMARK(BM_TrackEncode)->Unit(benchmark::kMillisecond);

void BM_TrackDecode(benchmark::State& state) {
    // The text is encoded once outside the loop, so only decoding is timed.
    const std::string text = encodeAll(library());
    for (auto _ : state) {
        std::vector<Track> tracks = decodeTrackList(text);
        benchmark::DoNotOptimize(tracks.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TrackDecode)->Unit(benchmark::kMillisecond);

// The same list through a parsed document, the way single records are read.
void BM_TrackDecodeViaDocument(benchmark::State& state) {
    const std::string text = encodeAll(library());
    for (auto _ : state) {
        // Differs from BM_TrackDecode by parsing the whole text into a value first and then
        // reading the tracks from its array.
        const boost::json::value value = jsonfield::parse(text);
        std::vector<Track> tracks = tracksFromJsonList(value.as_array());
        benchmark::DoNotOptimize(tracks.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TrackDecodeViaDocument)->Unit(benchmark::kMillisecond);

// The share of decoding that is JSON parsing alone.
void BM_JsonParseOnly(benchmark::State& state) {
    const std::string text = encodeAll(library());
    for (auto _ : state) {
        const boost::json::value value = jsonfield::parse(text);
        benchmark::DoNotOptimize(value.as_array().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParseOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Runs before any benchmark allocates, so the allocations see the same heap settings as in the
    // program.
    prepareHeapForLargeLibraries(); // as the program does
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
