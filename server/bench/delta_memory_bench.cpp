// Peak memory of the account server while it serves full library deltas of a very large
// library, one at a time and four at once.
//
//   delta_memory_bench path/to/rizazo-server [tracks] [runs]
//
// The library (1,000,000 tracks unless told otherwise) is written straight into the
// server's SQLite file: through the API it would take 100 requests of 10,000 tracks and
// several minutes, and what is measured here is the reading side only. Each body is the
// one the server itself would store for that track.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <sqlite3.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "records.hpp"
#include "timeutil.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using clock_type = std::chrono::steady_clock;

// The server under test, started on a free loopback port and stopped with SIGTERM.
struct server_process {
    // Stays -1 unless fork ran. The destructor does nothing while pid <= 0.
    pid_t pid = -1;
    unsigned short port = 0;

    // Forks and execs the binary with its stdout on a pipe, then reads that pipe until a newline
    // arrives and takes the port from the first line. Listening on port 0 lets the OS pick a free
    // port.
    server_process(const std::string& binary, const std::filesystem::path& data, long long max_tracks) {
        std::vector<std::string> args{binary,
                                      "--listen",
                                      "127.0.0.1:0",
                                      "--data",
                                      data.string(),
                                      "--max-tracks",
                                      std::to_string(max_tracks),
                                      "--pwhash-ops",
                                      "1",
                                      "--pwhash-mem-kib",
                                      "64"};
        // out[0] is the read end, kept by the parent; out[1] is the write end, given to the child
        // as stdout.
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        pid = ::fork();
        // Child branch: only stdout is redirected, so the server's stderr still reaches the
        // bench's terminal.
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            // Reached only when execv fails. _Exit ends the child without running the copied
            // process's exit handlers or flushing its stdio buffers.
            std::_Exit(127);
        }
        ::close(out[1]);
        std::string line;
        // A read may return part of a line, so bytes are appended until a newline is present.
        while (line.find('\n') == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            char buf[256];
            // Each wait lasts at most 30000 ms; a timeout or a poll error throws.
            if (::poll(&p, 1, 30000) <= 0)
                throw std::runtime_error("the server did not report its port");
            auto n = ::read(out[0], buf, sizeof buf);
            // A read of 0 bytes means every write end is closed, i.e. the child's stdout is gone.
            if (n <= 0)
                throw std::runtime_error("the server exited before listening");
            line.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        // For a line ending in ":41234\n", the text after the last ':' is "41234\n". stoi stops at
        // the newline and gives 41234.
        port = static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1)));
    }
    // SIGTERM asks the server to stop; waitpid blocks until it has exited and reaps it.
    ~server_process() {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    // /proc/PID/status fields in kB.
    long status_kib(const std::string& field) const {
        // For a line such as "VmHWM:   123456 kB", stol skips the spaces and stops at " kB",
        // giving 123456. The result is -1 when the field or the file is missing.
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(field + ":", 0) == 0)
                return std::stol(line.substr(field.size() + 1));
        return -1;
    }
    // Starts a new high-water mark of the resident set from what is resident now.
    void reset_peak() const { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }
};

// Counts the elements of the answer's "tracks" list without building the document, so
// that the client side of the benchmark stays small and quick.
struct track_counter {
    // Boost.JSON's basic_parser reads these four limits from the handler. Setting them to the
    // largest size_t means no size of the delta is refused.
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);
    // Depth 1 is inside the top-level object; depth 2 is inside an array that is the value of a
    // top-level key.
    int depth = 0;
    std::string key;      // the top-level key being read
    std::string last_key; // the last complete one
    bool in_tracks = false;
    std::size_t tracks = 0;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    // The check runs before the increment, so only objects opened directly inside the tracks array
    // count. Objects nested within a track are deeper and are not counted.
    bool on_object_begin(boost::system::error_code&) {
        if (in_tracks && depth == 2)
            ++tracks;
        ++depth;
        return true;
    }
    bool on_object_end(std::size_t, boost::system::error_code&) {
        --depth;
        return true;
    }
    bool on_array_begin(boost::system::error_code&) {
        ++depth;
        // After the increment, depth 2 means this array is a top-level value. last_key tells
        // whether it is "tracks".
        if (depth == 2)
            in_tracks = last_key == "tracks";
        return true;
    }
    bool on_array_end(std::size_t, boost::system::error_code&) {
        // Only the closing of that top-level array leaves tracks mode; inner arrays close at
        // greater depth.
        if (depth == 2)
            in_tracks = false;
        --depth;
        return true;
    }
    // A key split across write calls arrives in parts. Parts are collected here, and on_key
    // delivers the last part.
    bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) {
        if (depth == 1)
            key.append(s);
        return true;
    }
    // Keys of nested objects are ignored, so a "tracks" key inside a track cannot switch modes.
    bool on_key(std::string_view s, std::size_t, boost::system::error_code&) {
        if (depth == 1) {
            key.append(s);
            last_key = key;
            key.clear();
        }
        return true;
    }
    // Values, comments and numbers are accepted and dropped, so no text is kept.
    bool on_string_part(std::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_string(std::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_int64(std::int64_t, std::string_view, boost::system::error_code&) { return true; }
    bool on_uint64(std::uint64_t, std::string_view, boost::system::error_code&) { return true; }
    bool on_double(double, std::string_view, boost::system::error_code&) { return true; }
    bool on_bool(bool, boost::system::error_code&) { return true; }
    bool on_null(boost::system::error_code&) { return true; }
    bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_comment(std::string_view, boost::system::error_code&) { return true; }
};

struct counting_parser {
    json::basic_parser<track_counter> p{json::parse_options{}};
    std::size_t write(const char* data, std::size_t size, bool more) {
        boost::system::error_code ec;
        // more=true tells the parser that further input may follow. Any error code becomes an
        // exception.
        std::size_t used = p.write_some(more, data, size, ec);
        if (ec)
            throw std::runtime_error("the delta is not well-formed JSON: " + ec.message());
        return used;
    }
};

struct delta_result {
    std::size_t bytes = 0;
    std::size_t tracks = 0;
    double seconds = 0;
};

// Sends an authenticated GET and reads the header first. The body is then read in 256 KiB chunks
// through buffer_body, each fed to the counter, so the client never holds the whole delta. The
// time includes connecting.
delta_result full_delta(unsigned short port, const std::string& token) {
    auto start = clock_type::now();
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    http::request<http::empty_body> req{http::verb::get, "/library/delta", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer " + token);
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    // Lifts Beast's default response body limit, which a delta of this size would exceed.
    parser.body_limit(boost::none);
    http::read_header(socket, buffer, parser);
    if (parser.get().result() != http::status::ok)
        throw std::runtime_error("the delta was refused: " + std::to_string(parser.get().result_int()));
    counting_parser counter;
    delta_result r;
    std::vector<char> chunk(256 * 1024);
    while (!parser.is_done()) {
        // Each pass points the body at the chunk again. After the read, body().size is the
        // unfilled remainder: 262144 - 100000 = 162144 bytes received.
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        boost::system::error_code ec;
        http::read(socket, buffer, parser, ec);
        // need_buffer only means the chunk filled up before the message ended.
        if (ec && ec != http::error::need_buffer)
            throw std::runtime_error("the delta broke off: " + ec.message());
        std::size_t got = chunk.size() - parser.get().body().size;
        r.bytes += got;
        counter.write(chunk.data(), got, true);
    }
    // The final call with more=false tells the parser the input has ended, so an unfinished
    // document can be detected.
    counter.write(nullptr, 0, false);
    // done() is false when the JSON stopped before its top-level value closed.
    if (!counter.p.done())
        throw std::runtime_error("the delta ended before its JSON did");
    r.tracks = counter.p.handler().tracks;
    r.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    return r;
}

// Uses one connection per request and accepts 200 or 201; any other status throws with the
// response body.
json::value post_json(unsigned short port, const std::string& target, const std::string& body) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> req{http::verb::post, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    if (res.result() != http::status::ok && res.result() != http::status::created)
        throw std::runtime_error(target + " failed: " + res.body());
    return json::parse(res.body());
}

// OK, DONE and ROW all count as success, so one helper can check open, exec, prepare and step.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// Writes the tracks the way PUT /library/tracks would store them, in one transaction.
void fill_library(const std::filesystem::path& file, const std::string& user_id, long long count) {
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db, "open");
    // Waits up to 10 s for a lock held by another connection, such as the running server's, before
    // failing.
    sqlite3_busy_timeout(db, 10000);
    // IMMEDIATE takes the write lock at the start, so all rows are committed as one transaction.
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO tracks (user_id, id, source_type, body, deleted, updated_at) "
                             "VALUES (?1, ?2, 'gdrive', ?3, 0, ?4)",
                             -1, &stmt, nullptr),
          db, "prepare");
    // Every row shares this updatedAt text, while the integer stamps below grow with n.
    rizazo::epoch_ms now = rizazo::now_ms();
    std::string stamp = rizazo::format_iso(now);
    for (long long n = 0; n < count; ++n) {
        std::string id = "track-" + std::to_string(n);
        // The row body is the track's decoded form, the form the server itself produces from these
        // client fields.
        json::object t = rizazo::decode_track(json::object{{"id", id},
                                                           {"sourceType", "gdrive"},
                                                           {"remoteId", "drive-file-" + std::to_string(n)},
                                                           {"title", "Song number " + std::to_string(n)},
                                                           {"artist", "Artist " + std::to_string(n % 300)},
                                                           {"album", "Album " + std::to_string(n % 900)},
                                                           {"genre", "Genre"},
                                                           {"durationMs", 120000 + n},
                                                           {"mimeType", "audio/mpeg"},
                                                           {"mediaKind", "audio"},
                                                           {"fileSizeBytes", 4000000 + n},
                                                           {"playCount", n % 17}});
        t["updatedAt"] = stamp;
        std::string body = json::serialize(t);
        sqlite3_bind_text(stmt, 1, user_id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, body.c_str(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
        // Tracks 0 to 999 get now, 1000 to 1999 get now + 1, and so on, so 1,000,000 tracks span
        // 1000 ms.
        sqlite3_bind_int64(stmt, 4, now + n / 1000); // a few stamps per millisecond, as batches would get
        check(sqlite3_step(stmt), db, "insert");
        // Resets the statement so it can run again; the next pass replaces all four bindings.
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

struct summary {
    std::vector<double> values;
    // Sorts a copy. The median is element size/2: for 5 runs that is index 2, and for an even
    // count the upper middle value.
    std::string text(const char* unit, int decimals = 0) const {
        auto v = values;
        std::sort(v.begin(), v.end());
        std::ostringstream out;
        out.setf(std::ios::fixed);
        out.precision(decimals);
        out << "min " << v.front() << " / median " << v[v.size() / 2] << " / max " << v.back() << " " << unit;
        return out.str();
    }
};

// Runs `parallel` full deltas at once, sampling the server's anonymous memory meanwhile.
void measure(const server_process& server, const std::string& token, int parallel, int runs,
             long long expected) {
    summary peak, anon, seconds;
    for (int run = 0; run < runs; ++run) {
        // Makes the next VmHWM reading cover this run only.
        server.reset_peak();
        std::atomic<bool> done{false};
        // Written only by the sampler thread and read after that thread is joined.
        long max_anon = 0;
        // Reads RssAnon every 5 ms until done; a peak shorter than that interval can be missed.
        std::thread sampler([&] {
            while (!done) {
                max_anon = std::max(max_anon, server.status_kib("RssAnon"));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::vector<delta_result> results(static_cast<std::size_t>(parallel));
        std::vector<std::exception_ptr> failures(results.size());
        std::vector<std::thread> clients;
        auto start = clock_type::now();
        for (std::size_t i = 0; i < results.size(); ++i)
            clients.emplace_back([&, i] {
                try {
                    results[i] = full_delta(server.port, token);
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            });
        for (auto& c : clients)
            c.join();
        double wall = std::chrono::duration<double>(clock_type::now() - start).count();
        // done is set only after every client has joined, so sampling covers the whole run.
        done = true;
        sampler.join();
        // Failures are rethrown only after the sampler has joined, so no joinable thread is
        // destroyed.
        for (auto& f : failures)
            if (f)
                std::rethrow_exception(f);
        // Each delta must count exactly the number of tracks written.
        for (const auto& r : results)
            if (static_cast<long long>(r.tracks) != expected)
                throw std::runtime_error("a delta held " + std::to_string(r.tracks) + " tracks, not " +
                                         std::to_string(expected));
        // VmHWM is in KiB; dividing by 1024 gives MiB.
        peak.values.push_back(static_cast<double>(server.status_kib("VmHWM")) / 1024.0);
        anon.values.push_back(static_cast<double>(max_anon) / 1024.0);
        seconds.values.push_back(wall);
        // The byte count shown is that of the first client, in whole MiB.
        std::cout << "  run " << run + 1 << ": " << results.front().bytes / (1024 * 1024) << " MiB each, "
                  << wall << " s, peak RSS " << peak.values.back() << " MiB, anonymous " << anon.values.back()
                  << " MiB" << std::endl;
    }
    std::cout << parallel << " at once: peak RSS " << peak.text("MiB") << "; peak anonymous "
              << anon.text("MiB") << "; time " << seconds.text("s", 2) << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: delta_memory_bench path/to/rizazo-server [tracks] [runs]\n";
        return 2;
    }
    // The defaults are 1,000,000 tracks and 5 runs.
    const long long tracks = argc > 2 ? std::stoll(argv[2]) : 1000000;
    const int runs = argc > 3 ? std::stoi(argv[3]) : 5;
    auto data =
        std::filesystem::temp_directory_path() / ("rizazo-delta-memory-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data);
    int rc = 0;
    try {
        // --max-tracks is passed one above the number of tracks written.
        server_process server(argv[1], data, tracks + 1);
        auto session = post_json(server.port, "/auth/register",
                                 R"({"email":"memory@example.com","password":"benchmark password",)"
                                 R"("deviceName":"bench","platform":"linux"})");
        std::string token(session.at("accessToken").as_string());
        std::string user_id(session.at("user").at("id").as_string());
        auto start = clock_type::now();
        // The tracks are written while the server runs, into the SQLite file inside its --data
        // directory.
        fill_library(data / "rizazo.sqlite3", user_id, tracks);
        std::cout << tracks << " tracks written into the database directly in "
                  << std::chrono::duration<double>(clock_type::now() - start).count() << " s; server RSS "
                  << server.status_kib("VmRSS") / 1024 << " MiB before the first delta" << std::endl;
        // Single-client runs come first, then four clients at once, against the same library.
        measure(server, token, 1, runs, tracks);
        measure(server, token, 4, runs, tracks);
    } catch (const std::exception& e) {
        std::cerr << "delta_memory_bench: " << e.what() << std::endl;
        rc = 1;
    }
    // Runs after the try block, so the server has already been stopped. The error_code keeps a
    // failed cleanup from throwing or changing rc.
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    return rc;
}
