#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "app.hpp"

namespace rizazo {

// The network side: accepts connections, reads requests with limits and timeouts,
// hands ordinary requests to the app on the worker pool, streams uploads and
// downloads, and shuts down gracefully on SIGINT/SIGTERM or stop().
class http_server {
public:
    explicit http_server(app& application);
    ~http_server();

    // Binds and listens; answers the bound endpoint (the real port when 0 was asked).
    boost::asio::ip::tcp::endpoint listen();
    // Serves until shutdown; requests in flight finish first (up to the grace period).
    void run();
    // Starts a graceful shutdown from any thread.
    void stop();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace rizazo
