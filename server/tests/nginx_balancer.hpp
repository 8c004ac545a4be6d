#pragma once

#include <filesystem>
#include <vector>

#include "test_support.hpp"

namespace rizazo::test {

// Debian's nginx as the load balancer in front of server processes, run by the test on a
// loopback port with a configuration of its own (no root, nothing under /etc).
class nginx_balancer : public http_endpoint {
public:
    explicit nginx_balancer(const std::vector<unsigned short>& upstreams);
    ~nginx_balancer() override;
    nginx_balancer(const nginx_balancer&) = delete;
    nginx_balancer& operator=(const nginx_balancer&) = delete;

    unsigned short port() const override { return port_; }
    // Where Debian puts it; empty when it is not installed.
    static std::filesystem::path binary();

private:
    std::filesystem::path dir_;
    unsigned short port_ = 0;
    int pid_ = -1;
};

} // namespace rizazo::test
