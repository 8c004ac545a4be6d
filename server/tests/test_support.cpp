/*
 * Runs the real server binary as a child process for each test and talks to it over loopback. Each
 * server gets a fresh temporary data directory and, for PostgreSQL, its own schema, and reports
 * its kernel-chosen port on its first stdout line. Peer instances share the first one's schema,
 * and sharing instances share its data directory too, so the first instance must outlive them and
 * only owners delete anything. Requests go through either a one-shot Beast client or raw sockets
 * that frame answers by Content-Length. Account helpers register, log in and confirm addresses by
 * reading the mail files the server writes under its data directory.
 */
#include "test_support.hpp"

#include "timeutil.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <libpq-fe.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace rizazo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A body that fails to parse records a non-fatal test failure but still returns whatever parse
// produced, so the calling test keeps running.
json::value http_result::json() const {
    boost::system::error_code ec;
    auto v = json::parse(body, ec);
    if (ec)
        ADD_FAILURE() << "answer is not JSON (" << status << "): " << body.substr(0, 300);
    return v;
}

// request stores header names lowercased, so callers must ask in lowercase; an absent header gives
// empty text.
std::string http_result::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// Expects an object whose "error" member is a string. Anything else adds a failure and returns
// empty text.
std::string http_result::error() const {
    auto v = json();
    if (!v.is_object() || !v.as_object().contains("error") || !v.at("error").is_string()) {
        ADD_FAILURE() << "answer has no \"error\" text (" << status << "): " << body.substr(0, 300);
        return {};
    }
    return std::string(v.at("error").as_string());
}

std::string backend_name(backend b) {
    return b == backend::sqlite ? "sqlite" : "postgres";
}

// An empty variable counts as unset, which makes SetUp skip the PostgreSQL runs.
std::optional<std::string> postgres_url() {
    const char* url = std::getenv("RIZAZO_TEST_POSTGRES_URL");
    if (url == nullptr || *url == '\0')
        return std::nullopt;
    return std::string(url);
}

std::string param_name(const ::testing::TestParamInfo<backend>& info) {
    return backend_name(info.param);
}

// The skip happens before any process is started, so skipped runs leave no directory or schema
// behind.
void api_test::SetUp() {
    if (GetParam() == backend::postgres && !postgres_url())
        GTEST_SKIP() << "RIZAZO_TEST_POSTGRES_URL is not set; PostgreSQL runs are skipped";
    server = std::make_unique<server_process>(GetParam(), server_args(), server_open_files_limit());
}

namespace {

// The pid separates parallel test processes, the counter separates servers within one process, and
// the random part separates runs that reuse a pid.
std::string unique_suffix() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    return std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 100000);
}

// Bounds each blocking send and receive on the socket, so a silent server turns into a read error
// instead of a hung test.
void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

} // namespace

// The server is started at once; the schema name is derived from the same suffix as the data
// directory.
server_process::server_process(backend b, std::vector<std::string> extra_args, int open_files_limit)
    : backend_(b), extra_(std::move(extra_args)), open_files_limit_(open_files_limit) {
    std::string suffix = unique_suffix();
    data_dir_ = std::filesystem::temp_directory_path() / ("rizazo-server-test-" + suffix);
    std::filesystem::create_directories(data_dir_);
    if (b == backend::postgres)
        schema_ = "t_" + suffix;
    start();
}

// Uses the first server's backend and schema but a directory of its own. It clears owns_schema_,
// so its destructor removes only that directory.
server_process::server_process(peer_tag, const server_process& first, std::vector<std::string> extra_args)
    : backend_(first.backend_), extra_(std::move(extra_args)), owns_schema_(false), schema_(first.schema_) {
    data_dir_ = std::filesystem::temp_directory_path() / ("rizazo-server-test-" + unique_suffix());
    std::filesystem::create_directories(data_dir_);
    start();
}

// Prepares the directory and schema name but does not launch, so the caller must call start before
// using the port.
server_process::server_process(deferred_tag, backend b, std::vector<std::string> extra_args)
    : backend_(b), extra_(std::move(extra_args)) {
    std::string suffix = unique_suffix();
    data_dir_ = std::filesystem::temp_directory_path() / ("rizazo-server-test-" + suffix);
    std::filesystem::create_directories(data_dir_);
    if (b == backend::postgres)
        schema_ = "t_" + suffix;
}

// Reuses the first server's directory, schema, arguments and file limit, and clears owns_data_, so
// its destructor cleans up nothing.
server_process::server_process(sharing_tag, const server_process& first)
    : backend_(first.backend_), extra_(first.extra_), open_files_limit_(first.open_files_limit_),
      owns_data_(false), data_dir_(first.data_dir_), schema_(first.schema_) {
    start();
}

// Listening on port 0 lets the kernel pick a free port, which the server prints and this method
// reads back.
void server_process::start() {
    std::vector<std::string> args = {
        RIZAZO_SERVER_BINARY, "--listen", "127.0.0.1:0", "--data", data_dir_.string(),
        // Cheap Argon2id parameters keep the suite fast; the algorithm is the same.
        "--pwhash-ops", "1", "--pwhash-mem-kib", "64"};
    if (backend_ == backend::postgres) {
        args.insert(args.end(),
                    {"--database", *postgres_url(), "--database-schema", schema_, "--db-connections", "3"});
    }
    args.insert(args.end(), extra_.begin(), extra_.end());
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    // The child lowers its open-file limit before exec so the server inherits it, and it routes
    // stdout into the pipe.
    pid_ = ::fork();
    if (pid_ == 0) {
        if (open_files_limit_ > 0) {
            rlimit files{static_cast<rlim_t>(open_files_limit_), static_cast<rlim_t>(open_files_limit_)};
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // This exit code is reached only if execv fails. _Exit keeps the forked copy from running
        // the test process's exit handlers.
        std::_Exit(127);
    }
    ::close(out[1]);
    // The parent closes its write end, so once the child exits a read returns 0, which the loop
    // reports as an early exit.
    stdout_fd_ = out[0];
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A single 30-second deadline covers all the polls, and the remaining time is recomputed on
    // each pass.
    while (line.find('\n') == std::string::npos) {
        pollfd p{stdout_fd_, POLLIN, 0};
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            throw std::runtime_error("server did not report its port in time");
        char buf[256];
        auto n = ::read(stdout_fd_, buf, sizeof buf);
        if (n <= 0)
            throw std::runtime_error("server exited before listening");
        line.append(buf, static_cast<std::size_t>(n));
    }
    const std::string prefix = "listening on 127.0.0.1:";
    auto at = line.find(prefix);
    if (at == std::string::npos)
        throw std::runtime_error("unexpected first line: " + line);
    port_ = static_cast<unsigned short>(std::stoi(line.substr(at + prefix.size())));
}

// Sends SIGTERM and polls for up to 300 × 50 ms = 15 s before resorting to SIGKILL. Returns the
// exit status, or -1 after a signal or forced kill, and returns 0 without acting when no child
// runs.
int server_process::terminate() {
    if (pid_ <= 0)
        return 0;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            ::close(stdout_fd_);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ::close(stdout_fd_);
    return -1;
}

// Skips the graceful shutdown entirely, so tests see what an abrupt crash leaves in the data
// directory and database.
void server_process::kill_hard() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ::close(stdout_fd_);
}

// The directory and schema are kept, so stored state survives the restart, though the port may
// change.
void server_process::restart() {
    terminate();
    start();
}

// A sharing instance returns right after stopping its process. Otherwise the directory is removed,
// and the schema is dropped when owned, with errors ignored either way.
server_process::~server_process() {
    terminate();
    if (!owns_data_)
        return;
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
    if (!schema_.empty() && owns_schema_) {
        if (PGconn* c = PQconnectdb(postgres_url()->c_str()); PQstatus(c) == CONNECTION_OK) {
            // The schema name is double-quoted because it is built from a pid and counter; CASCADE
            // removes every table inside it.
            PQclear(PQexec(c, ("DROP SCHEMA IF EXISTS \"" + schema_ + "\" CASCADE").c_str()));
            PQfinish(c);
        } else {
            PQfinish(c);
        }
    }
}

// Opens a fresh connection for each call and reads exactly one HTTP/1.1 response; connect and read
// failures throw.
http_result http_endpoint::request(const std::string& method, const std::string& target,
                                   const std::string& body, const std::string& token,
                                   const std::map<std::string, std::string>& headers) const {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()));
    set_timeouts(socket.native_handle(), 60);
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!body.empty())
        req.set(http::field::content_type, "application/json");
    if (!token.empty())
        req.set(http::field::authorization, "Bearer " + token);
    // Extra headers are set after the defaults, so a caller can override Host, Content-Type or
    // Authorization.
    for (const auto& [k, v] : headers)
        req.set(k, v);
    req.body() = body;
    req.prepare_payload();
    // A server may refuse before reading the whole body; its answer still counts.
    boost::system::error_code write_error;
    http::write(socket, req, write_error);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raises Beast's default body limit to 2 GiB so large downloads parse.
    parser.body_limit(1ull << 31);
    // HEAD answers carry a Content-Length but no body, so the parser must not wait for one.
    if (method == "HEAD")
        parser.skip(true);
    http::read(socket, buffer, parser);
    auto& res = parser.get();
    http_result out;
    out.status = static_cast<int>(res.result_int());
    out.body = res.body();
    for (const auto& f : res) {
        std::string name(f.name_string());
        for (auto& ch : name)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Repeated fields (Set-Cookie) are kept one a line.
        auto& value = out.headers[name];
        value += (value.empty() ? "" : "\n") + std::string(f.value());
    }
    return out;
}

http_result http_endpoint::json_call(const std::string& method, const std::string& target,
                                     const json::value& body, const std::string& token) const {
    return request(method, target, json::serialize(body), token);
}

// Sends bytes verbatim and keeps reading until `answers` complete responses have arrived or the
// socket reports an error, end of stream included. Everything received is returned unparsed.
std::string server_process::raw(const std::string& bytes, bool half_close, int answers) const {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    set_timeouts(socket.native_handle(), 10);
    asio::write(socket, asio::buffer(bytes));
    if (half_close)
        socket.shutdown(tcp::socket::shutdown_send);
    std::string got;
    char buf[4096];
    // Counts the complete answers (header plus Content-Length bytes) read so far.
    auto complete = [&got] {
        int n = 0;
        std::size_t at = 0;
        for (;;) {
            auto end = got.find("\r\n\r\n", at);
            if (end == std::string::npos)
                return n;
            auto cl = got.find("Content-Length: ", at);
            // Only a Content-Length inside the current header counts, so a header with
            // "Content-Length: 5" is complete once 5 bytes follow the blank line. Without one, the
            // body is taken as empty.
            std::size_t len = cl != std::string::npos && cl < end ? std::stoul(got.substr(cl + 16)) : 0;
            if (got.size() < end + 4 + len)
                return n;
            ++n;
            at = end + 4 + len;
        }
    };
    for (;;) {
        boost::system::error_code ec;
        auto n = socket.read_some(asio::buffer(buf), ec);
        got.append(buf, n);
        if (ec || complete() >= answers)
            break;
    }
    return got;
}

// pending holds bytes received past the end of the last returned answer.
struct raw_connection::impl {
    asio::io_context ioc;
    tcp::socket socket{ioc};
    std::string pending;
};

// A small receive buffer lets tests stall the server's writes by not reading.
raw_connection::raw_connection(unsigned short port, int receive_buffer) : impl_(std::make_unique<impl>()) {
    if (receive_buffer > 0) {
        // Set before connecting: the window the server may fill follows from it.
        impl_->socket.open(tcp::v4());
        impl_->socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    }
    impl_->socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    set_timeouts(impl_->socket.native_handle(), 20);
}

raw_connection::~raw_connection() = default;

void raw_connection::send(const std::string& bytes) {
    asio::write(impl_->socket, asio::buffer(bytes));
}

// Returns one framed response and keeps any following bytes in pending for the next call. On a
// read error it returns whatever has accumulated, which may be empty.
std::string raw_connection::read_answer() {
    std::string& got = impl_->pending;
    char buf[4096];
    for (;;) {
        auto end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
            auto cl = got.find("Content-Length: ");
            std::size_t len = cl != std::string::npos && cl < end ? std::stoul(got.substr(cl + 16)) : 0;
            if (got.size() >= end + 4 + len) {
                std::string answer = got.substr(0, end + 4 + len);
                got.erase(0, end + 4 + len);
                return answer;
            }
        }
        boost::system::error_code ec;
        auto n = impl_->socket.read_some(asio::buffer(buf), ec);
        got.append(buf, n);
        if (ec) {
            std::string answer = std::move(got);
            got.clear();
            return answer;
        }
    }
}

// Buffered bytes count as readable without touching the socket.
bool raw_connection::readable_within(std::chrono::milliseconds wait) {
    if (!impl_->pending.empty())
        return true;
    pollfd p{impl_->socket.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

// Drains pending first, then reads until limit bytes or an error. A pending buffer larger than
// limit is returned whole.
std::string raw_connection::read_some(std::size_t limit) {
    std::string got = std::move(impl_->pending);
    impl_->pending.clear();
    char buf[4096];
    while (got.size() < limit) {
        boost::system::error_code ec;
        auto n = impl_->socket.read_some(asio::buffer(buf, std::min(sizeof buf, limit - got.size())), ec);
        got.append(buf, n);
        if (ec)
            break;
    }
    return got;
}

// With no limit this reads until end of stream, reset or timeout.
std::string raw_connection::read_to_end() {
    return read_some(std::string::npos);
}

// Reads one byte. Only end of stream or a reset counts as closed; a timeout gives false, and a
// byte that does arrive is discarded.
bool raw_connection::closed_by_server() {
    char c;
    boost::system::error_code ec;
    impl_->socket.read_some(asio::buffer(&c, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
}

// A status other than 201 is recorded as a failure, and a body without accessToken yields an empty
// session instead of throwing.
session register_user(const http_endpoint& s, const std::string& email, const std::string& password,
                      const std::string& device) {
    auto r = s.json_call("POST", "/auth/register",
                         json::object{{"email", email},
                                      {"password", password},
                                      {"displayName", "Tester"},
                                      {"deviceName", device},
                                      {"platform", "windows"}});
    EXPECT_EQ(r.status, 201) << r.body;
    session out;
    auto v = r.json();
    if (!v.is_object() || !v.as_object().contains("accessToken"))
        return out;
    out.access = std::string(v.at("accessToken").as_string());
    out.refresh = std::string(v.at("refreshToken").as_string());
    out.user_id = std::string(v.at("user").at("id").as_string());
    out.device_id = std::string(v.at("deviceId").as_string());
    out.email = std::string(v.at("user").at("email").as_string());
    return out;
}

session login_user(const http_endpoint& s, const std::string& email, const std::string& password,
                   const std::string& device) {
    auto r = s.json_call(
        "POST", "/auth/login",
        json::object{
            {"email", email}, {"password", password}, {"deviceName", device}, {"platform", "windows"}});
    EXPECT_EQ(r.status, 200) << r.body;
    session out;
    auto v = r.json();
    if (!v.is_object() || !v.as_object().contains("accessToken"))
        return out;
    out.access = std::string(v.at("accessToken").as_string());
    out.refresh = std::string(v.at("refreshToken").as_string());
    out.user_id = std::string(v.at("user").at("id").as_string());
    out.device_id = std::string(v.at("deviceId").as_string());
    out.email = std::string(v.at("user").at("email").as_string());
    return out;
}

// Matches the exact CRLF-framed To line, so a longer address containing this one does not match.
std::vector<std::string> mails_to(const server_process& s, const std::string& email) {
    std::vector<std::pair<std::filesystem::file_time_type, std::string>> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(s.data_dir() / "mail", ec)) {
        if (e.path().extension() != ".eml")
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("\r\nTo: <" + email + ">\r\n") != std::string::npos)
            found.emplace_back(e.last_write_time(), text.str());
    }
    // Sorting by write time puts the newest mail last; equal times fall back to comparing the
    // text.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found)
        out.push_back(std::move(f.second));
    return out;
}

// Returns the text after "code: " up to the line end, or the rest of the mail when no line end
// follows.
std::string code_in(const std::string& mail) {
    auto at = mail.find("code: ");
    if (at == std::string::npos)
        return {};
    auto end = mail.find_first_of("\r\n", at);
    return mail.substr(at + 6, end - at - 6);
}

void confirm_email(const server_process& s, const std::string& email) {
    auto mails = mails_to(s, email);
    ASSERT_FALSE(mails.empty()) << "no mail to " << email;
    // Uses the newest mail, so a re-sent confirmation wins over older ones.
    auto r = s.json_call("POST", "/auth/confirm-email", json::object{{"token", code_in(mails.back())}});
    ASSERT_EQ(r.status, 200) << r.body;
}

session register_proven(const server_process& s, const std::string& email, const std::string& password) {
    auto out = register_user(s, email, password);
    confirm_email(s, email);
    return out;
}

// Has 21 fields with no loudness fields, which decoding fills with defaults.
json::object track(const std::string& id, const std::string& title, const std::string& source) {
    return json::object{{"id", id},
                        {"storageAccountId", nullptr},
                        {"sourceType", source},
                        {"remoteId", "r-" + id},
                        {"title", title},
                        {"artist", "Artist"},
                        {"album", "Album"},
                        {"genre", nullptr},
                        {"durationMs", 183000},
                        {"pathOrUri", nullptr},
                        {"localPath", "C:/Users/me/offline/" + id + ".mp3"},
                        {"mimeType", "audio/mpeg"},
                        {"updatedAt", "2001-01-01T00:00:00Z"},
                        {"mediaKind", "audio"},
                        {"fileSizeBytes", 1234},
                        {"artworkUrl", nullptr},
                        {"isFavorite", false},
                        {"playCount", 0},
                        {"lastPlayedAt", nullptr},
                        {"bitrate", 320},
                        {"lyrics", nullptr}};
}

// Each part opens with "--" plus the boundary and ends with CRLF.
multipart_body& multipart_body::field(const std::string& name, const std::string& value) {
    text += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
            "\r\n";
    return *this;
}

multipart_body& multipart_body::file(const std::string& name, const std::string& filename,
                                     const std::string& content) {
    text += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
            filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    return *this;
}

// request joins repeated Set-Cookie lines with newlines, so a value ends at ';' or a newline:
// "sid=abc; Path=/" gives "abc".
std::string set_cookie(const http_result& r, const std::string& name) {
    std::string all = r.header("set-cookie");
    auto at = all.find(name + "=");
    if (at == std::string::npos)
        return {};
    auto end = all.find_first_of(";\n", at);
    return all.substr(at + name.size() + 1,
                      end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

// done is checked before the deadline, so it runs at least once even with a zero limit, then again
// every 10 ms.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Spins until now_ms advances, so timestamps taken afterwards differ from any taken before.
void wait_for_next_millisecond() {
    const epoch_ms start = now_ms();
    while (now_ms() <= start)
        std::this_thread::yield();
}

// Returns the csrf input's value attribute, or empty text when the form has none.
std::string form_token(const std::string& html) {
    auto at = html.find("name=\"csrf\" value=\"");
    if (at == std::string::npos)
        return {};
    at += std::string_view("name=\"csrf\" value=\"").size();
    return html.substr(at, html.find('"', at) - at);
}

} // namespace rizazo::test
