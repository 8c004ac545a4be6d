// Handler costs without the network: the full and incremental delta for a user with
// 10,000 tracks, a 500-track upsert, and decoding one track.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app.hpp"
#include "delta_stream.hpp"
#include "records.hpp"
#include "schema.hpp"

namespace rizazo {
namespace {

// Every field is derived from n, so the same n always yields the same id and record.
json::object sample_track(int n) {
    return json::object{{"id", "track-" + std::to_string(n)},
                        {"sourceType", "gdrive"},
                        {"remoteId", "drive-" + std::to_string(n)},
                        {"title", "Song number " + std::to_string(n)},
                        {"artist", "Artist " + std::to_string(n % 300)},
                        {"album", "Album " + std::to_string(n % 900)},
                        {"durationMs", 120000 + n},
                        {"mimeType", "audio/mpeg"},
                        {"mediaKind", "audio"},
                        {"fileSizeBytes", 4000000 + n},
                        {"playCount", n % 17}};
}

// One server state shared by the delta benchmarks: building 10,000 tracks is slow.
struct library_fixture {
    std::filesystem::path dir;
    std::unique_ptr<app> application;
    std::string token;
    // The serverTime of the full delta taken before the ten tracks are changed.
    std::string before_change;

    // Builds an app over a fresh SQLite file and registers one user. It then upserts track-0 to
    // track-9999 in ten batches of 1000 and notes the full delta's serverTime. Finally it upserts
    // again the ten tracks with n = 0, 997, ..., 8973, so a delta since that time holds those.
    library_fixture() {
        crypto::initialize();
        dir = std::filesystem::temp_directory_path() / ("rizazo-bench-" + crypto::random_id());
        std::filesystem::create_directories(dir);
        server_config config;
        config.data_dir = dir;
        config.pwhash_ops = 1;
        config.pwhash_mem_kib = 64;
        // The 2 is passed to open_sqlite, which opens the pool in the new directory.
        auto pool = db::open_sqlite((dir / "db.sqlite3").string(), 2);
        migrate(*pool);
        application = std::make_unique<app>(config, make_sql_store(std::move(pool)));
        auto reg = call(http::verb::post, "/auth/register",
                        R"({"email":"bench@example.com","password":"benchmark"})");
        token = std::string(json::parse(reg.body()).at("accessToken").as_string());
        for (int batch = 0; batch < 10; ++batch) {
            json::array tracks;
            for (int i = 0; i < 1000; ++i)
                tracks.push_back(sample_track(batch * 1000 + i));
            call(http::verb::put, "/library/tracks", json::serialize(json::object{{"tracks", tracks}}));
        }
        std::string first;
        delta("/library/delta", &first);
        before_change = std::string(json::parse(first).at("serverTime").as_string());
        json::array changed;
        for (int i = 0; i < 10; ++i)
            changed.push_back(sample_track(i * 997));
        call(http::verb::put, "/library/tracks", json::serialize(json::object{{"tracks", changed}}));
    }
    ~library_fixture() {
        // The app is destroyed before its directory is removed.
        application.reset();
        std::filesystem::remove_all(dir);
    }

    // Reads a delta part by part as the HTTP layer does; answers its size, and keeps the
    // whole text when asked to.
    std::size_t delta(const std::string& target, std::string* whole = nullptr) {
        http::request_header<> header;
        header.method(http::verb::get);
        header.target(target);
        header.set(http::field::authorization, "Bearer " + token);
        // Any alternative other than a delta stream is treated as a refusal.
        auto opened = application->open_delta(header);
        auto* stream = std::get_if<std::unique_ptr<delta_stream>>(&opened);
        if (stream == nullptr)
            throw std::runtime_error("delta refused");
        std::string part;
        std::size_t bytes = 0;
        // next fills part with up to 256 KiB and returns false with the last part. part is cleared
        // each pass, so every byte is counted once.
        for (bool more = true; more;) {
            part.clear();
            more = (*stream)->next(part, 256 * 1024);
            bytes += part.size();
            if (whole != nullptr)
                *whole += part;
        }
        return bytes;
    }

    // The token is empty during registration, so that request goes without an Authorization
    // header.
    response call(http::verb method, const std::string& target, const std::string& body = {}) {
        request req{method, target, 11};
        if (!token.empty())
            req.set(http::field::authorization, "Bearer " + token);
        req.body() = body;
        req.prepare_payload();
        return application->handle(req, "127.0.0.1");
    }
};

// Built on first use, then shared by every benchmark until the program exits.
library_fixture& fixture() {
    static library_fixture f;
    return f;
}

void full_delta_10k(benchmark::State& state) {
    auto& f = fixture();
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes += f.delta("/library/delta");
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(full_delta_10k)->Unit(benchmark::kMillisecond);

// Asks for changes since before_change, so the answer holds only the ten changed tracks.
void ten_track_delta_of_10k(benchmark::State& state) {
    auto& f = fixture();
    std::string target = "/library/delta?since=" + f.before_change;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.delta(target));
    }
}
BENCHMARK(ten_track_delta_of_10k)->Unit(benchmark::kMicrosecond);

// Uses ids track-20000 to track-20499. The first iteration inserts them; later iterations
// overwrite the same records.
void upsert_500_tracks(benchmark::State& state) {
    auto& f = fixture();
    json::array tracks;
    for (int i = 0; i < 500; ++i)
        tracks.push_back(sample_track(20000 + i));
    std::string body = json::serialize(json::object{{"tracks", tracks}});
    for (auto _ : state) {
        auto r = f.call(http::verb::put, "/library/tracks", body);
        if (r.result() != http::status::ok)
            state.SkipWithError("upsert failed");
    }
    // Each iteration counts as 500 items.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 500);
}
BENCHMARK(upsert_500_tracks)->Unit(benchmark::kMillisecond);

// Decoding only: no store or HTTP layer is involved.
void decode_one_track(benchmark::State& state) {
    json::value v = sample_track(42);
    for (auto _ : state)
        benchmark::DoNotOptimize(decode_track(v));
}
BENCHMARK(decode_one_track);

} // namespace
} // namespace rizazo

BENCHMARK_MAIN();
