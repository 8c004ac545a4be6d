/*
 * Runs nginx as a child process in front of server processes, each listening on one of the given
 * loopback ports, so tests can go through a real load balancer. The constructor writes a
 * configuration into a fresh temp directory, picks a free loopback port, forks and execs the
 * binary, then waits until the port accepts connections or the child exits. The destructor sends
 * SIGTERM, reaps the child and removes the directory. If binary() is empty, execv fails and the
 * child exits with 127, which the constructor sees as an early exit and reports with the error
 * log.
 */
#include "nginx_balancer.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace rizazo::test {
namespace {

// Binds a socket to loopback port 0 so the kernel assigns a port, reads it back with getsockname
// and closes the socket; the port is free again when nginx binds it later.
unsigned short free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// True when a TCP connection to the loopback port succeeds, meaning something is listening there.
bool accepts(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// The first of the two paths that exists.
std::filesystem::path nginx_balancer::binary() {
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
        if (std::filesystem::exists(p))
            return p;
    return {};
}

nginx_balancer::nginx_balancer(const std::vector<unsigned short>& upstreams) {
    std::random_device rd;
    // The pid and a random number keep directories of parallel test runs apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("rizazo-nginx-" + std::to_string(::getpid()) + "-" + std::to_string(rd() % 1000000));
    std::filesystem::create_directories(dir_);
    port_ = free_port();
    const std::string d = dir_.string();
    // Every path nginx writes to (pid file, error log, temp folders) points into dir_, so it needs
    // neither root nor system directories.
    std::ofstream conf(dir_ / "nginx.conf");
    // One process (no master) is enough for a test and ends with one signal. A server that
    // refuses connections is passed over at once; a request already sent to one that
    // died is not sent again unless it is idempotent (nginx's default), so the client
    // sees 502 for that one and tries again, as the program does.
    conf << "daemon off;\nmaster_process off;\npid " << d << "/nginx.pid;\nerror_log " << d
         << "/error.log warn;\n"
         << "events { worker_connections 512; }\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  upstream rizazo {\n";
    // max_fails=1 with fail_timeout=10s takes a server out of rotation for ten seconds after one
    // failed attempt.
    for (auto p : upstreams)
        conf << "    server 127.0.0.1:" << p << " max_fails=1 fail_timeout=10s;\n";
    // keepalive with proxy_http_version 1.1 and an empty Connection header keeps upstream
    // connections open; client_max_body_size 0 lifts the body limit, and the two buffering
    // settings stream uploads and downloads through instead of spooling them.
    conf << "    keepalive 16;\n  }\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    client_max_body_size 0;\n"
         << "    location / {\n      proxy_pass http://rizazo;\n      proxy_http_version 1.1;\n"
         << "      proxy_set_header Connection \"\";\n      proxy_set_header Host $http_host;\n"
         << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
         << "      proxy_request_buffering off;\n      proxy_buffering off;\n"
         << "      proxy_connect_timeout 2s;\n"
         << "      proxy_next_upstream error timeout http_502 http_503;\n    }\n  }\n}\n";
    conf.close();

    std::string bin = binary().string(), error_log = d + "/error.log", prefix = d + "/",
                file = (dir_ / "nginx.conf").string();
    // -e sets the error log before the configuration is read, so errors about the configuration
    // itself land in the log read on failure.
    std::vector<std::string> args = {bin, "-e", error_log, "-p", prefix, "-c", file};
    pid_ = ::fork();
    // The child builds argv from its copy of args; _Exit skips destructors and atexit handlers the
    // child shares with the test process.
    if (pid_ == 0) {
        // A test killed outright (a timeout) must not leave its balancer behind.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    // The predicate succeeds either when nginx has already exited (reaped here, pid_ set to -1) or
    // when the port accepts; a timeout or an early exit throws with the error log's text.
    if (!wait_until(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    return true;
                }
                return accepts(port_);
            },
            std::chrono::seconds(10)) ||
        pid_ < 0) {
        std::ifstream log(error_log);
        std::string text((std::istreambuf_iterator<char>(log)), {});
        throw std::runtime_error("nginx did not start: " + text);
    }
}

nginx_balancer::~nginx_balancer() {
    // pid_ stays positive only while the child runs; with master_process off the single process
    // ends on this one SIGTERM, and waitpid reaps it.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // The error_code overload keeps remove_all from throwing in a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

} // namespace rizazo::test
