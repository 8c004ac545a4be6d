#pragma once

#include <boost/json.hpp>

#include <chrono>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rizazo::test {

namespace json = boost::json;

struct http_result {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers; // lower-case names; repeated ones a line each

    json::value json() const;
    std::string header(const std::string& name) const;
    std::string error() const; // the "error" text of a JSON refusal
};

// Which store a server runs on. PostgreSQL runs only when RIZAZO_TEST_POSTGRES_URL is set.
enum class backend { sqlite, postgres };
std::string backend_name(backend b);
inline void PrintTo(backend b, std::ostream* os) {
    *os << backend_name(b);
}
std::optional<std::string> postgres_url();

// Whatever answers HTTP on a loopback port: one server process, or a balancer in front
// of several.
class http_endpoint {
public:
    virtual ~http_endpoint() = default;
    virtual unsigned short port() const = 0;

    http_result request(const std::string& method, const std::string& target, const std::string& body = {},
                        const std::string& token = {},
                        const std::map<std::string, std::string>& headers = {}) const;
    http_result json_call(const std::string& method, const std::string& target, const json::value& body,
                          const std::string& token = {}) const;
};

// A real rizazo-server process on a loopback port, with its own data folder (and its own
// PostgreSQL schema), stopped with SIGTERM when the object goes away.
class server_process : public http_endpoint {
public:
    // open_files_limit: the server process's RLIMIT_NOFILE (0: inherited).
    server_process(backend b, std::vector<std::string> extra_args = {}, int open_files_limit = 0);
    // A second process on the same data folder (and schema), as servers behind one
    // balancer share their store; the first one's owner cleans up.
    struct sharing_tag {};
    server_process(sharing_tag, const server_process& first);
    // Another process on the first one's database (and schema) with a data folder of its
    // own, as servers on separate machines have; extra_args name what they share beside
    // it (key, hosted files). The first one's owner drops the schema.
    struct peer_tag {};
    server_process(peer_tag, const server_process& first, std::vector<std::string> extra_args);
    // Set up but not started, so that the test can prepare its database first; launch()
    // starts it.
    struct deferred_tag {};
    server_process(deferred_tag, backend b, std::vector<std::string> extra_args = {});
    void launch() { start(); }
    ~server_process() override;
    server_process(const server_process&) = delete;
    server_process& operator=(const server_process&) = delete;

    unsigned short port() const override { return port_; }
    backend store_kind() const { return backend_; }
    int pid() const { return pid_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    const std::string& schema() const { return schema_; }
    // Sends SIGTERM and waits; answers the exit status (-1 when it had to be killed).
    int terminate();
    // SIGKILL, as a crash or a power cut would end it: no shutdown of any kind.
    void kill_hard();
    // Starts again on the same data (and schema); the port may change.
    void restart();

    // Writes these exact bytes and reads until the server closes or `answers` complete
    // answers have arrived.
    std::string raw(const std::string& bytes, bool half_close = false, int answers = 1) const;

private:
    void start();
    backend backend_;
    std::vector<std::string> extra_;
    int open_files_limit_ = 0;
    bool owns_data_ = true;
    bool owns_schema_ = true;
    std::filesystem::path data_dir_;
    std::string schema_;
    int pid_ = -1;
    int stdout_fd_ = -1;
    unsigned short port_ = 0;
};

// One client connection under the test's control: bytes go out when the test says so.
class raw_connection {
public:
    // receive_buffer: the socket's receive buffer in bytes (0: the system's), small to make
    // the server wait for the client to read.
    explicit raw_connection(unsigned short port, int receive_buffer = 0);
    ~raw_connection();
    void send(const std::string& bytes);
    // Reads until one complete answer (header and Content-Length bytes) or end of stream.
    std::string read_answer();
    // True when the server closed the connection (reads give end of stream).
    bool closed_by_server();
    // True when the server has sent something (or closed) within the time given.
    bool readable_within(std::chrono::milliseconds wait);
    // Reads at most `limit` bytes more (fewer when the server closes first).
    std::string read_some(std::size_t limit);
    // Reads until the server closes the connection.
    std::string read_to_end();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// A signed-in account as the tests use it.
struct session {
    std::string access;
    std::string refresh;
    std::string user_id;
    std::string device_id;
    std::string email;
};

session register_user(const http_endpoint& s, const std::string& email,
                      const std::string& password = "correct horse", const std::string& device = "Device A");
session login_user(const http_endpoint& s, const std::string& email,
                   const std::string& password = "correct horse", const std::string& device = "Device B");

// Mail the server wrote to its mail folder (no relay configured), oldest first, each as
// it would go on the wire.
std::vector<std::string> mails_to(const server_process& s, const std::string& email);
// The code in a proof mail (the text after "code: "); empty when there is none.
std::string code_in(const std::string& mail);
// Opens the newest proof mailed to the address, as its owner would.
void confirm_email(const server_process& s, const std::string& email);
// An account whose address is proven.
session register_proven(const server_process& s, const std::string& email,
                        const std::string& password = "correct horse");

// The portal's pages: the value of one cookie an answer sets (empty when it sets none),
// and the CSRF token of the first form of a page.
std::string set_cookie(const http_result& r, const std::string& name);
std::string form_token(const std::string& html);

json::object track(const std::string& id, const std::string& title, const std::string& source = "gdrive");

// Returns once the server's clock has left the current millisecond. A full delta also
// names what was deleted in its own first millisecond; a test that expects it to leave
// out earlier deletions waits for them to be earlier.
void wait_for_next_millisecond();

// Waits until `done` holds, asking again every few milliseconds, for at most `limit`:
// what the server does on threads or processes of its own shows only from outside.
// Answers whether it came true.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Builds a multipart body the way the desktop client does.
struct multipart_body {
    std::string boundary = "----rizazo-test-boundary-7d1f";
    std::string text;
    multipart_body& field(const std::string& name, const std::string& value);
    multipart_body& file(const std::string& name, const std::string& filename, const std::string& content);
    std::string finish() const { return text + "--" + boundary + "--\r\n"; }
    std::string content_type() const { return "multipart/form-data; boundary=" + boundary; }
};

// Parameterised over the stores; PostgreSQL cases skip when no server was provided.
class api_test : public ::testing::TestWithParam<backend> {
protected:
    void SetUp() override;
    std::unique_ptr<server_process> server;
    virtual std::vector<std::string> server_args() const { return {}; }
    virtual int server_open_files_limit() const { return 0; }
};

std::string param_name(const ::testing::TestParamInfo<backend>& info);

} // namespace rizazo::test

#define RIZAZO_INSTANTIATE_API_SUITE(suite)                                                                  \
    INSTANTIATE_TEST_SUITE_P(                                                                                \
        stores, suite,                                                                                       \
        ::testing::Values(::rizazo::test::backend::sqlite, ::rizazo::test::backend::postgres),               \
        ::rizazo::test::param_name)
