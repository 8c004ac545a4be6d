#include "http_server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <list>
#include <thread>
#include <unordered_map>

#include "delta_stream.hpp"
#include "hosted_files.hpp"
#include "http_rules.hpp"
#include "send_file.hpp"

namespace rizazo {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t chunk_size = 64 * 1024;
// One part of a delta answer (one record can exceed it); an answer holds at most two in
// memory, the one going out and the next. Each part is one trip through the worker queue
// and back to its connection, which under load costs far more than reading the part, so
// fewer parts are better; but a part is written into memory and read out of it again by
// the socket write, and beyond about this size that no longer happens in the CPU's cache
// (parts of 1 MiB cut a full delta's requests/s by a third with few clients).
constexpr std::size_t delta_part_bytes = 512 * 1024;
// Bodies up to this size are read without asking the server-wide budget: each connection
// may hold one (the connection count is capped), and most requests are this small.
constexpr std::uint64_t small_body_bytes = 64 * 1024;

using tls_stream = beast::ssl_stream<beast::tcp_stream>;

// What the shutdown needs to know about a connection: whether it is between requests,
// and how to close it (only ever on the connection's own strand).
struct connection_base : std::enable_shared_from_this<connection_base> {
    virtual ~connection_base() = default;
    virtual void cancel_if_idle() = 0;
    // Ends whatever the connection waits for, from its own strand.
    virtual void cancel_now() = 0;
    bool idle = true;
    std::string peer;
    // Waiting for a request header (or the TLS handshake) since when: at the connection
    // cap, the one that has waited longest makes room for a new one.
    std::atomic<bool> awaiting_header{true};
    std::atomic<std::int64_t> waiting_since{0};
    std::atomic<bool> evicted{false};
    // Set when a request was refused before its body was read: closing at once would
    // reset the connection and the client might never read the refusal.
    bool drain_before_close = false;
};

// A connection over plain TCP or over TLS; everything above the stream is the same.
template <class Stream> struct connection final : connection_base {
    explicit connection(Stream s) : stream(std::move(s)) {}
    Stream stream;
    beast::tcp_stream& tcp() { return beast::get_lowest_layer(stream); }
    void cancel_if_idle() override {
        asio::post(tcp().get_executor(), [this, self = shared_from_this()] {
            if (idle)
                tcp().cancel();
        });
    }
    void cancel_now() override {
        asio::post(tcp().get_executor(), [this, self = shared_from_this()] { tcp().cancel(); });
    }
};

struct file_handle {
    int fd = -1;
    ~file_handle() {
        if (fd >= 0)
            ::close(fd);
    }
};

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct http_server::impl {
    explicit impl(app& a)
        : application(a), config(a.config()), ioc(config.io_threads),
          workers(static_cast<std::size_t>(config.worker_threads)),
          outside_workers(static_cast<std::size_t>(config.worker_threads)), acceptor(asio::make_strand(ioc)),
          signals(ioc, SIGINT, SIGTERM), grace(asio::make_strand(ioc)) {}

    app& application;
    const server_config& config;
    asio::io_context ioc;
    asio::thread_pool workers;
    // Requests that wait on another service (Google's keys and token endpoint): however
    // long that takes, the workers that serve everything else stay free.
    asio::thread_pool outside_workers;
    tcp::acceptor acceptor;
    asio::signal_set signals;
    asio::steady_timer grace;
    std::atomic<bool> stopping{false};
    std::optional<asio::ssl::context> tls;
    std::mutex connections_mutex;
    std::list<std::weak_ptr<connection_base>> connections;
    std::atomic<int> active{0};
    std::mutex clients_mutex;
    std::unordered_map<std::string, int> per_client;
    // Bytes of ordinary request bodies being read into memory, over all connections.
    std::atomic<std::uint64_t> buffered{0};

    // Holds room in the budget while a body is read and handled.
    struct buffered_share {
        std::atomic<std::uint64_t>* budget = nullptr;
        std::uint64_t bytes = 0;
        buffered_share() = default;
        buffered_share(const buffered_share&) = delete;
        buffered_share& operator=(const buffered_share&) = delete;
        ~buffered_share() {
            if (budget != nullptr)
                budget->fetch_sub(bytes);
        }
    };
    bool take_buffered(std::uint64_t bytes, buffered_share& share) {
        std::uint64_t now = buffered.load();
        do {
            if (now + bytes > config.max_buffered_bodies)
                return false;
        } while (!buffered.compare_exchange_weak(now, now + bytes));
        share.budget = &buffered;
        share.bytes = bytes;
        return true;
    }

    // At the cap, the connection that has waited longest for its header goes: a flood of
    // slow headers then only ever displaces itself, never a client that is being served.
    bool evict_oldest_waiting() {
        std::shared_ptr<connection_base> oldest;
        std::lock_guard lock(connections_mutex);
        for (auto& weak : connections) {
            auto conn = weak.lock();
            if (conn && conn->awaiting_header && !conn->evicted &&
                (!oldest || conn->waiting_since < oldest->waiting_since))
                oldest = conn;
        }
        if (!oldest)
            return false;
        oldest->evicted = true;
        oldest->cancel_now();
        return true;
    }

    // Counts the connection against its client's share; false when that is used up.
    // Our own proxies carry many clients and are not held to one client's share.
    bool admit(const std::string& peer) {
        std::lock_guard lock(clients_mutex);
        int& n = per_client[peer];
        if (n >= config.max_connections_per_client && !trusted_peer(peer, config.trusted_proxies)) {
            if (n == 0)
                per_client.erase(peer);
            return false;
        }
        ++n;
        return true;
    }

    void release(const std::string& peer) {
        std::lock_guard lock(clients_mutex);
        if (auto it = per_client.find(peer); it != per_client.end() && --it->second <= 0)
            per_client.erase(it);
    }

    // Runs blocking work (database, password hashing, file renames) on the worker pool
    // and resumes on the connection's strand with the result.
    template <class F> asio::awaitable<std::invoke_result_t<F>> on_worker(F f) {
        co_return co_await on_pool(workers, std::move(f));
    }
    template <class F> asio::awaitable<std::invoke_result_t<F>> on_pool(asio::thread_pool& pool, F f) {
        using result_t = std::invoke_result_t<F>;
        co_return co_await asio::co_spawn(
            pool, [f = std::move(f)]() mutable -> asio::awaitable<result_t> { co_return f(); },
            asio::use_awaitable);
    }

    asio::awaitable<void> accept_loop() {
        asio::steady_timer backoff(acceptor.get_executor());
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), nothrow);
            if (ec) {
                if (stopping || ec == asio::error::operation_aborted)
                    co_return;
                // Out of file descriptors or memory: accepting again at once fails the same
                // way and only burns the CPU the other connections need to finish.
                const bool exhausted = ec == asio::error::no_descriptors ||
                                       ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
                                       ec.value() == ENFILE;
                backoff.expires_after(exhausted ? std::chrono::milliseconds(100)
                                                : std::chrono::milliseconds(5));
                co_await backoff.async_wait(nothrow);
                continue;
            }
            std::string peer = socket.remote_endpoint(ec).address().to_string();
            if (ec || !admit(peer)) {
                socket.close(ec);
                continue;
            }
            if (active >= config.max_connections && !evict_oldest_waiting()) {
                release(peer);
                socket.close(ec);
                continue;
            }
            // Answers go out in one piece as soon as they are written; without this the
            // last segment of a large answer can wait for a delayed acknowledgement.
            socket.set_option(tcp::no_delay(true), ec);
            ++active;
            if (tls) {
                auto conn = std::make_shared<connection<tls_stream>>(
                    tls_stream(beast::tcp_stream(std::move(socket)), *tls));
                conn->peer = std::move(peer);
                conn->waiting_since = steady_ms();
                start(conn, serve_tls(conn));
            } else {
                auto conn =
                    std::make_shared<connection<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)));
                conn->peer = std::move(peer);
                conn->waiting_since = steady_ms();
                start(conn, serve(conn));
            }
        }
    }

    template <class Conn> void start(const std::shared_ptr<Conn>& conn, asio::awaitable<void> work) {
        {
            std::lock_guard lock(connections_mutex);
            connections.remove_if([](const auto& w) { return w.expired(); });
            connections.push_back(conn);
        }
        asio::co_spawn(conn->tcp().get_executor(), std::move(work),
                       [this, peer = conn->peer](std::exception_ptr e) {
                           release(peer);
                           if (e) {
                               try {
                                   std::rethrow_exception(e);
                               } catch (const std::exception& ex) {
                                   std::cerr << "connection error: " << ex.what() << std::endl;
                               }
                           }
                           if (--active == 0 && stopping)
                               asio::post(grace.get_executor(), [this] { grace.cancel(); });
                       });
    }

    asio::awaitable<void> serve_tls(std::shared_ptr<connection<tls_stream>> conn) {
        conn->tcp().expires_after(config.read_timeout);
        auto [ec] = co_await conn->stream.async_handshake(asio::ssl::stream_base::server, nothrow);
        if (ec)
            co_return; // not TLS, or gave up: nothing to answer in
        co_await serve(conn);
    }

    template <class Stream, class Response>
    asio::awaitable<bool> send(connection<Stream>& c, Response& res, unsigned version, bool keep_alive) {
        res.version(version);
        res.keep_alive(keep_alive && !stopping);
        c.tcp().expires_after(config.body_idle_timeout);
        auto [ec, n] = co_await http::async_write(c.stream, res, nothrow);
        co_return !ec && res.keep_alive();
    }

    template <class Stream>
    asio::awaitable<void> send_continue(connection<Stream>& c, const http::request_header<>& h) {
        auto expect = h.find(http::field::expect);
        if (expect == h.end() || !beast::iequals(expect->value(), "100-continue"))
            co_return;
        http::response<http::empty_body> cont{http::status::continue_, h.version()};
        c.tcp().expires_after(config.read_timeout);
        co_await http::async_write(c.stream, cont, nothrow);
    }

    template <class Stream> asio::awaitable<void> serve(std::shared_ptr<connection<Stream>> state) {
        auto& c = *state;
        beast::flat_buffer buffer;
        std::string remote;
        {
            boost::system::error_code ec;
            remote = c.tcp().socket().remote_endpoint(ec).address().to_string();
        }
        for (;;) {
            c.idle = true;
            c.waiting_since = steady_ms();
            c.awaiting_header = true;
            if (stopping || c.evicted)
                break;
            header_parser head;
            prepare_header_parser(head);
            c.tcp().expires_after(config.read_timeout);
            auto [ec, n] = co_await http::async_read_header(c.stream, buffer, head, nothrow);
            c.idle = false;
            c.awaiting_header = false;
            if (c.evicted)
                break;
            if (ec) {
                if (auto refused = read_refusal(ec, read_stage::header)) {
                    auto res = error_response(refused->status, refused->message);
                    co_await send(c, res, 11, false);
                }
                break;
            }
            const auto& header = head.get();
            unsigned version = header.version();
            bool keep_alive = header.keep_alive();
            const auto route = app::classify(header.method(), header.target());
            if (auto refused =
                    header_refusal_for(head, route == app::route::ordinary, config.max_json_body)) {
                // Where this body ends is unclear, or it is not going to be read: nothing
                // after it can be trusted either.
                auto res = error_response(refused->status, refused->message);
                c.drain_before_close = true;
                co_await send(c, res, version, false);
                break;
            }
            bool more = false;
            switch (route) {
            case app::route::upload:
                more = co_await serve_upload(c, buffer, head, version, keep_alive);
                break;
            case app::route::download:
                more = co_await serve_download(c, head, version, keep_alive);
                break;
            case app::route::delta:
                more = co_await serve_delta(c, head, version, keep_alive);
                break;
            case app::route::ordinary:
                more = co_await serve_ordinary(c, buffer, head, remote, version, keep_alive);
                break;
            }
            if (!more)
                break;
        }
        co_await close(c);
    }

    template <class Stream> asio::awaitable<void> close(connection<Stream>& c) {
        // Read and drop what the client still sends, within limits, so that its write
        // completes and it reads our answer.
        auto drain = [&]() -> asio::awaitable<void> {
            std::vector<char> sink(chunk_size);
            std::size_t drained = 0;
            while (drained < 64 * chunk_size) {
                c.tcp().expires_after(std::chrono::seconds(2));
                auto [ec, n] = co_await c.stream.async_read_some(asio::buffer(sink), nothrow);
                if (ec)
                    break;
                drained += n;
            }
        };
        boost::system::error_code ignored;
        if constexpr (std::is_same_v<Stream, tls_stream>) {
            if (c.drain_before_close)
                co_await drain();
            c.tcp().expires_after(std::chrono::seconds(2));
            co_await c.stream.async_shutdown(nothrow);
        } else {
            c.tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
            if (c.drain_before_close)
                co_await drain();
        }
        c.tcp().close();
    }

    template <class Stream>
    asio::awaitable<bool> serve_ordinary(connection<Stream>& c, beast::flat_buffer& buffer,
                                         http::request_parser<http::empty_body>& head,
                                         const std::string& remote, unsigned version, bool keep_alive) {
        // A body is held whole in memory until it is handled, so what the connections
        // together hold is bounded: a body past the small size takes its declared length
        // (the limit, when chunked) from a server-wide budget, or waits outside.
        buffered_share share;
        const std::uint64_t declared =
            head.chunked() ? config.max_json_body : head.content_length().value_or(0);
        if (declared > small_body_bytes && !take_buffered(declared, share)) {
            auto res = error_response(http::status::service_unavailable,
                                      "The server is busy receiving other requests; try again shortly");
            res.set(http::field::retry_after, "2");
            c.drain_before_close = true;
            co_await send(c, res, version, false);
            co_return false;
        }
        co_await send_continue(c, head.get());
        http::request_parser<http::string_body> parser{std::move(head)};
        parser.body_limit(config.max_json_body); // for chunked bodies
        buffer.reserve(chunk_size);
        c.tcp().expires_after(config.body_idle_timeout);
        auto [ec, n] = co_await http::async_read(c.stream, buffer, parser, nothrow);
        if (ec) {
            if (auto refused = read_refusal(ec, read_stage::body)) {
                auto res = error_response(refused->status, refused->message);
                c.drain_before_close = true;
                co_await send(c, res, version, false);
            }
            co_return false;
        }
        request req = parser.release();
        response res;
        try {
            res = co_await on_pool(app::waits_on_outside(req.target()) ? outside_workers : workers,
                                   [this, &req, &remote] { return application.handle(req, remote); });
        } catch (const std::exception& e) {
            std::cerr << "error: " << e.what() << std::endl;
            res = error_response(http::status::internal_server_error,
                                 "The server could not complete the request");
        }
        if (req.method() == http::verb::head)
            res.body().clear();
        co_return co_await send(c, res, version, keep_alive);
    }

    template <class Stream>
    asio::awaitable<bool> serve_upload(connection<Stream>& c, beast::flat_buffer& buffer,
                                       http::request_parser<http::empty_body>& head, unsigned version,
                                       bool keep_alive) {
        std::variant<std::unique_ptr<upload_job>, response> begun;
        try {
            begun = co_await on_worker([this, &head] { return application.begin_upload(head.get()); });
        } catch (const std::exception& e) {
            std::cerr << "upload error: " << e.what() << std::endl;
            begun =
                error_response(http::status::internal_server_error, "The server could not accept the upload");
        }
        if (auto* refused = std::get_if<response>(&begun)) {
            // The body stays unread, so the connection cannot carry another request.
            c.drain_before_close = true;
            co_await send(c, *refused, version, false);
            co_return false;
        }
        auto job = std::move(std::get<std::unique_ptr<upload_job>>(begun));
        const std::string reservation = job->reservation_id;
        bool more = co_await upload_body(c, buffer, head, version, keep_alive, job);
        job.reset();
        // However the upload ended, the room it held goes back.
        try {
            co_await on_worker([this, &reservation] { application.end_upload(reservation); });
        } catch (const std::exception& e) {
            std::cerr << "upload error: " << e.what() << std::endl;
        }
        co_return more;
    }

    template <class Stream>
    asio::awaitable<bool> upload_body(connection<Stream>& c, beast::flat_buffer& buffer,
                                      http::request_parser<http::empty_body>& head, unsigned version,
                                      bool keep_alive, std::unique_ptr<upload_job>& job) {
        co_await send_continue(c, head.get());
        auto renewed = std::chrono::steady_clock::now();
        http::request_parser<http::buffer_body> parser{std::move(head)};
        parser.body_limit(config.max_upload_body);
        // Socket reads are sized by the buffer's free capacity: give it room for whole
        // chunks instead of the few bytes left over from the header.
        buffer.reserve(chunk_size);
        std::vector<char> chunk(chunk_size);
        std::optional<response> failure;
        while (!parser.is_done()) {
            parser.get().body().data = chunk.data();
            parser.get().body().size = chunk.size();
            c.tcp().expires_after(config.body_idle_timeout);
            auto [ec, n] = co_await http::async_read(c.stream, buffer, parser, nothrow);
            if (ec == http::error::need_buffer)
                ec = {};
            if (ec) {
                if (auto refused = read_refusal(ec, read_stage::upload_body)) {
                    failure = error_response(refused->status, refused->message);
                    break;
                }
                co_return false; // the client went away mid-body; the job cleans up
            }
            std::size_t got = chunk.size() - parser.get().body().size;
            if (std::chrono::steady_clock::now() - renewed > std::chrono::minutes(1)) {
                renewed = std::chrono::steady_clock::now();
                try {
                    co_await on_worker([this, &job] { application.renew_upload(*job); });
                } catch (const std::exception& e) {
                    std::cerr << "upload error: " << e.what() << std::endl;
                }
            }
            try {
                job->feed(std::string_view(chunk.data(), got));
            } catch (const api_error& e) {
                failure = error_response(static_cast<http::status>(e.status), e.what());
                break;
            }
        }
        if (failure) {
            // The refused upload's partial file goes before the answer does: a client
            // that counts the storage after a refusal never sees it.
            job.reset();
            c.drain_before_close = !parser.is_done();
            co_await send(c, *failure, version, false);
            co_return false;
        }
        response res;
        try {
            res = co_await on_worker([this, &job] { return application.finish_upload(*job); });
        } catch (const std::exception& e) {
            std::cerr << "upload error: " << e.what() << std::endl;
            res =
                error_response(http::status::internal_server_error, "The server could not store the upload");
        }
        job.reset();
        co_return co_await send(c, res, version, keep_alive);
    }

    template <class Stream>
    asio::awaitable<bool> serve_download(connection<Stream>& c, http::request_parser<http::empty_body>& head,
                                         unsigned version, bool keep_alive) {
        if (!head.is_done()) {
            auto res = error_response(http::status::bad_request, "A download request has no body");
            co_await send(c, res, version, false);
            co_return false;
        }
        const bool head_only = head.get().method() == http::verb::head;
        std::variant<download_plan, response> opened;
        try {
            opened = co_await on_worker([this, &head] { return application.open_download(head.get()); });
        } catch (const std::exception& e) {
            std::cerr << "download error: " << e.what() << std::endl;
            opened =
                error_response(http::status::internal_server_error, "The server could not read the file");
        }
        if (auto* refused = std::get_if<response>(&opened)) {
            if (head_only)
                refused->body().clear();
            co_return co_await send(c, *refused, version, keep_alive);
        }
        const auto& plan = std::get<download_plan>(opened);
        file_handle file{::open(plan.file.c_str(), O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0) {
            std::cerr << "download error: hosted file missing: " << plan.file << std::endl;
            auto res = error_response(http::status::not_found, "No such file");
            co_return co_await send(c, res, version, keep_alive);
        }

        http::response<http::buffer_body> res{plan.partial ? http::status::partial_content : http::status::ok,
                                              version};
        res.set(http::field::content_type, plan.content_type);
        res.set(http::field::accept_ranges, "bytes");
        res.set(http::field::cache_control, "private, no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Content-Security-Policy", "sandbox");
        if (plan.partial)
            res.set(http::field::content_range, "bytes " + std::to_string(plan.offset) + "-" +
                                                    std::to_string(plan.offset + plan.length - 1) + "/" +
                                                    std::to_string(plan.total));
        res.content_length(plan.length);
        res.keep_alive(keep_alive && !stopping);
        res.body().data = nullptr;
        res.body().more = !head_only && plan.length > 0;

        http::response_serializer<http::buffer_body> sr{res};
        c.tcp().expires_after(config.body_idle_timeout);
        auto [ec, n] = co_await http::async_write_header(c.stream, sr, nothrow);
        if (ec)
            co_return false;
        if (head_only || plan.length == 0) {
            if (!sr.is_done()) {
                auto [ec2, n2] = co_await http::async_write(c.stream, sr, nothrow);
                if (ec2)
                    co_return false;
            }
            co_return res.keep_alive();
        }
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            // Plain TCP: the kernel moves the bytes from the page cache to the socket.
            const bool sent = co_await send_file_range(c.tcp().socket(), file.fd, plan.offset, plan.length,
                                                       config.body_idle_timeout);
            co_return sent&& res.keep_alive();
        }
        // TLS encrypts in user space, so the bytes pass through here.
        std::vector<char> chunk(chunk_size);
        std::uint64_t left = plan.length;
        auto position = static_cast<off_t>(plan.offset);
        while (left > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            ssize_t read = ::pread(file.fd, chunk.data(), want, position);
            if (read <= 0)
                co_return false; // the file shrank under us: the length is now a lie
            auto got = static_cast<std::size_t>(read);
            position += read;
            left -= got;
            res.body().data = chunk.data();
            res.body().size = got;
            res.body().more = left > 0;
            c.tcp().expires_after(config.body_idle_timeout);
            auto [wec, wn] = co_await http::async_write(c.stream, sr, nothrow);
            if (wec == http::error::need_buffer)
                wec = {};
            if (wec)
                co_return false;
        }
        co_return res.keep_alive();
    }

    // The library delta goes out a part at a time as it is read, chunked (HTTP/1.0: ended
    // by closing), so that a library of any size costs one part of memory.
    template <class Stream>
    asio::awaitable<bool> serve_delta(connection<Stream>& c, http::request_parser<http::empty_body>& head,
                                      unsigned version, bool keep_alive) {
        if (!head.is_done()) {
            auto res = error_response(http::status::bad_request, "A delta request has no body");
            c.drain_before_close = true;
            co_await send(c, res, version, false);
            co_return false;
        }
        const bool head_only = head.get().method() == http::verb::head;
        std::variant<std::unique_ptr<delta_stream>, response> opened;
        try {
            opened = co_await on_worker([this, &head] { return application.open_delta(head.get()); });
        } catch (const std::exception& e) {
            std::cerr << "error: GET /library/delta: " << e.what() << std::endl;
            opened = error_response(http::status::internal_server_error,
                                    "The server could not complete the request");
        }
        if (auto* refused = std::get_if<response>(&opened)) {
            if (head_only)
                refused->body().clear();
            co_return co_await send(c, *refused, version, keep_alive);
        }
        auto stream = std::move(std::get<std::unique_ptr<delta_stream>>(opened));
        // The answer goes out as the parts come; one part alone is the whole answer, sent
        // with its length like any other.
        auto next_part = [this, &stream](std::string& part) -> asio::awaitable<std::optional<bool>> {
            part.clear();
            try {
                co_return co_await on_worker(
                    [&stream, &part] { return stream->next(part, delta_part_bytes); });
            } catch (const std::exception& e) {
                std::cerr << "error: GET /library/delta: " << e.what() << std::endl;
                co_return std::nullopt;
            }
        };
        if (head_only) {
            // The length is not known without reading the whole answer, and need not be sent.
            http::response<http::empty_body> res{http::status::ok, version};
            res.set(http::field::content_type, "application/json; charset=utf-8");
            res.set(http::field::cache_control, "no-store");
            co_return co_await send(c, res, version, keep_alive);
        }
        std::string part;
        std::optional<bool> more = co_await next_part(part);
        if (!more) {
            auto res = error_response(http::status::internal_server_error,
                                      "The server could not complete the request");
            co_return co_await send(c, res, version, keep_alive);
        }
        if (!*more) {
            auto res = json_response(http::status::ok, std::move(part));
            co_return co_await send(c, res, version, keep_alive);
        }

        http::response<http::buffer_body> res{http::status::ok, version};
        res.set(http::field::content_type, "application/json; charset=utf-8");
        res.set(http::field::cache_control, "no-store");
        res.keep_alive(keep_alive && !stopping && version >= 11);
        if (version >= 11)
            res.chunked(true);
        http::response_serializer<http::buffer_body> sr{res};
        // While one part goes out, the worker pool reads the next: its wait in the worker
        // queue and the trip back to this connection then overlap the socket write instead
        // of following it, part after part. Two parts in memory at most. (The header goes
        // out with the first part.)
        std::string next;
        // Room for a part and its last record up front: grown by doubling it would take
        // twice the memory, copied over on the way.
        next.reserve(delta_part_bytes + 64 * 1024);
        for (;;) {
            res.body().data = part.data();
            res.body().size = part.size();
            res.body().more = *more;
            c.tcp().expires_after(config.body_idle_timeout);
            if (!*more) {
                auto [wec, wn] = co_await http::async_write(c.stream, sr, nothrow);
                co_return (!wec || wec == http::error::need_buffer) && res.keep_alive();
            }
            auto both = asio::experimental::make_parallel_group(
                            http::async_write(c.stream, sr, asio::deferred),
                            asio::co_spawn(
                                workers,
                                [&stream, &next]() -> asio::awaitable<bool> {
                                    next.clear();
                                    co_return stream->next(next, delta_part_bytes);
                                },
                                asio::deferred))
                            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
            auto [order, wec, wn, failure, next_more] = co_await std::move(both);
            if (wec == http::error::need_buffer)
                wec = {};
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    std::cerr << "error: GET /library/delta: " << e.what() << std::endl;
                } catch (...) {
                    std::cerr << "error: GET /library/delta: unknown failure" << std::endl;
                }
                // The status has gone out already: break off without the last chunk, so
                // that the client sees an unfinished answer rather than a short one.
                co_return false;
            }
            if (wec)
                co_return false;
            part.swap(next);
            more = next_more;
        }
    }

    void stop_from_anywhere() {
        asio::post(grace.get_executor(), [this] { begin_shutdown(); });
    }

    // Runs on the grace timer's strand.
    void begin_shutdown() {
        if (stopping.exchange(true))
            return;
        asio::post(acceptor.get_executor(), [this] {
            boost::system::error_code ignored;
            acceptor.close(ignored);
        });
        signals.cancel();
        // Connections waiting for their next request are closed now; the others finish
        // the request they are serving.
        std::lock_guard lock(connections_mutex);
        for (auto& weak : connections)
            if (auto conn = weak.lock())
                conn->cancel_if_idle();
        grace.expires_after(config.shutdown_grace);
        grace.async_wait([this](boost::system::error_code ec) {
            if (!ec)
                ioc.stop(); // the grace period ran out
        });
        if (active == 0)
            grace.cancel();
    }
};

http_server::http_server(app& application) : impl_(std::make_unique<impl>(application)) {}

http_server::~http_server() = default;

tcp::endpoint http_server::listen() {
    auto& i = *impl_;
    if (i.config.tls_certificate) {
        i.tls.emplace(asio::ssl::context::tls_server);
        i.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
        i.tls->use_certificate_chain_file(i.config.tls_certificate->string());
        i.tls->use_private_key_file(i.config.tls_private_key.value_or(*i.config.tls_certificate).string(),
                                    asio::ssl::context::pem);
    }
    tcp::endpoint ep{asio::ip::make_address(i.config.listen_address), i.config.listen_port};
    i.acceptor.open(ep.protocol());
    i.acceptor.set_option(asio::socket_base::reuse_address(true));
    i.acceptor.bind(ep);
    i.acceptor.listen(asio::socket_base::max_listen_connections);
    return i.acceptor.local_endpoint();
}

void http_server::run() {
    auto& i = *impl_;
    i.signals.async_wait([this](boost::system::error_code ec, int) {
        if (!ec)
            impl_->stop_from_anywhere();
    });
    asio::co_spawn(i.acceptor.get_executor(), i.accept_loop(), asio::detached);
    std::vector<std::thread> threads;
    for (int t = 1; t < i.config.io_threads; ++t)
        threads.emplace_back([&i] { i.ioc.run(); });
    i.ioc.run();
    for (auto& t : threads)
        t.join();
    i.workers.join();
    i.outside_workers.join();
}

void http_server::stop() {
    impl_->stop_from_anywhere();
}

} // namespace rizazo
