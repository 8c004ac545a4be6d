/*
 * Streams a file range to a TCP socket by looping sendfile on a non-blocking socket. When the
 * socket buffer is full, it races a writability wait against the idle timer and gives up if the
 * timer wins. Only a range sent in full answers true.
 */
#include "send_file.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>

namespace rizazo {

namespace asio = boost::asio;

asio::awaitable<bool> send_file_range(asio::ip::tcp::socket& socket, int fd, std::uint64_t offset,
                                      std::uint64_t length, std::chrono::steady_clock::duration idle) {
    using namespace asio::experimental::awaitable_operators;
    constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
    boost::system::error_code ec;
    // Non-blocking makes a full buffer come back as EAGAIN instead of stalling the executor thread
    // inside sendfile.
    socket.native_non_blocking(true, ec);
    if (ec)
        co_return false;
    asio::steady_timer timer(socket.get_executor());
    off_t position = static_cast<off_t>(offset);
    std::uint64_t left = length;
    while (left > 0) {
        // sendfile moves at most a little under 2 GiB per call.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t{1} << 30));
        const ssize_t sent = ::sendfile(socket.native_handle(), fd, &position, want);
        if (sent > 0) {
            left -= static_cast<std::uint64_t>(sent);
            continue;
        }
        // Zero while bytes are still owed means the file ended before offset + length.
        if (sent == 0)
            co_return false;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            co_return false;
        // The socket's buffer is full: wait until it drains, or give up on a client that
        // stopped reading.
        timer.expires_after(idle);
        auto woken = co_await (socket.async_wait(asio::ip::tcp::socket::wait_write, nothrow) ||
                               timer.async_wait(nothrow));
        // Index 1 is the timer; an error code on the socket wait also ends the send.
        if (woken.index() != 0 || std::get<0>(std::get<0>(woken)))
            co_return false;
    }
    co_return true;
}

} // namespace rizazo
