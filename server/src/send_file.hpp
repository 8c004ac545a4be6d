#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>

namespace rizazo {

// Sends `length` bytes of the open file `fd`, from `offset`, over a plain TCP socket with
// sendfile(2): the bytes go from the page cache to the socket without a copy through the
// server. False when the socket stays unwritable for `idle` (the client stopped reading),
// fails, or the file ends early (it shrank: the announced length would be a lie).
boost::asio::awaitable<bool> send_file_range(boost::asio::ip::tcp::socket& socket, int fd,
                                             std::uint64_t offset, std::uint64_t length,
                                             std::chrono::steady_clock::duration idle);

} // namespace rizazo
