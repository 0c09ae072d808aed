/*
 * A blocking client socket with deadlines, built on a non-blocking one. connect() bounds its own
 * wait and then switches the socket to non-blocking; from there writeAll() and readExact() move
 * what they can and call waitFor() when the kernel would block. A time-out, a lost connection or a
 * malformed frame closes the socket before the exception leaves, so a half-read stream is never
 * used again and the caller has to connect anew.
 */
#include "RemoteCall/SyncSocket.h"

#include "RemoteCall/Archive.h"
#include "RemoteCall/Wire.h"

#include <asio.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace rcall {

struct SyncSocket::Impl
{
    asio::io_context io;
    asio::local::stream_protocol::socket socket { io };
};

SyncSocket::SyncSocket() : impl (std::make_unique<Impl>()) {}

SyncSocket::~SyncSocket()
{
    close();
}

bool SyncSocket::isOpen() const
{
    return impl->socket.is_open();
}

int SyncSocket::nativeHandle() const
{
    return impl->socket.is_open() ? impl->socket.native_handle() : -1;
}

void SyncSocket::close()
{
    asio::error_code ignored;
    impl->socket.close (ignored);
}

int SyncSocket::release()
{
    if (! impl->socket.is_open())
        return -1;
    asio::error_code ec;
    // The caller owns the descriptor from here on; the socket no longer counts as open, so the
    // destructor leaves it alone.
    const int fd = impl->socket.release (ec);
    return ec ? -1 : fd;
}

void SyncSocket::connect (const std::string& path, std::chrono::milliseconds timeout)
{
    close();
    peerPath = path;
    asio::error_code ec;
    impl->socket.open (asio::local::stream_protocol(), ec);
    if (ec)
        throw Exception ("cannot create a socket: " + ec.message());

    // A Unix-domain connect blocks only while the server's backlog is full; the send
    // time-out bounds that wait.
    timeval limit {};
    // 1500 ms becomes 1 s and 500000 us. A zero timeval means no limit to the kernel, which is
    // also how the limit is lifted after connecting.
    limit.tv_sec = static_cast<time_t> (timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t> ((timeout.count() % 1000) * 1000);
    ::setsockopt (impl->socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit));
    impl->socket.connect (asio::local::stream_protocol::endpoint (path), ec);
    if (ec)
    {
        close();
        throw Exception ("cannot connect to " + path + ": " + ec.message());
    }
    limit = {};
    ::setsockopt (impl->socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit));
    // Reads and writes must report would_block from now on; on a blocking socket they would wait
    // inside the kernel and the deadlines would not be looked at.
    impl->socket.non_blocking (true, ec);
}

void SyncSocket::waitFor (short events, Clock::time_point deadline, const char* what)
{
    for (;;)
    {
        // Worked out anew each round, so a poll interrupted by a signal does not prolong the wait.
        // Less than a whole millisecond left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        if (left <= 0)
        {
            close();
            throw Exception (std::string ("time-out while ") + what + " " + peerPath);
        }
        pollfd entry { impl->socket.native_handle(), events, 0 };
        const int ready = ::poll (&entry, 1, static_cast<int> (left));
        // Also reached on a hang-up or socket error; the caller's next read or write then reports
        // it.
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
        {
            close();
            throw Exception (std::string ("poll failed while ") + what + " " + peerPath);
        }
    }
}

void SyncSocket::writeAll (const std::vector<std::uint8_t>& frame, Clock::time_point deadline)
{
    if (! isOpen())
        throw Exception ("not connected to " + peerPath);
    std::size_t done = 0;
    while (done < frame.size())
    {
        asio::error_code ec;
        // May take only part of the frame; `done` keeps the place for the next round.
        const auto n = impl->socket.write_some (asio::buffer (frame.data() + done, frame.size() - done), ec);
        done += n;
        if (ec == asio::error::would_block || ec == asio::error::try_again)
            waitFor (POLLOUT, deadline, "sending to");
        else if (ec)
        {
            close();
            throw Exception ("connection to " + peerPath + " lost: " + ec.message());
        }
    }
}

void SyncSocket::readExact (std::uint8_t* data, std::size_t size, Clock::time_point deadline)
{
    std::size_t done = 0;
    while (done < size)
    {
        asio::error_code ec;
        const auto n = impl->socket.read_some (asio::buffer (data + done, size - done), ec);
        done += n;
        if (ec == asio::error::would_block || ec == asio::error::try_again)
            waitFor (POLLIN, deadline, "waiting for an answer from");
        else if (ec)
        {
            close();
            throw Exception ("connection to " + peerPath + " lost: " + ec.message());
        }
    }
}

std::vector<std::uint8_t> SyncSocket::readFrame (Clock::time_point deadline)
{
    if (! isOpen())
        throw Exception ("not connected to " + peerPath);
    std::uint8_t header[frameHeaderSize];
    readExact (header, sizeof (header), deadline);
    std::uint32_t length = 0;
    // Low byte first: 0x10 0x02 0x00 0x00 gives 16 + 2 * 256 = 528.
    for (std::size_t i = 0; i < frameHeaderSize; ++i)
        length |= static_cast<std::uint32_t> (header[i]) << (8 * i);
    // Checked before the vector is made, so a corrupt header cannot ask for up to 4 GiB.
    if (length == 0 || length > Archive::maxMessageSize)
    {
        close();
        throw Exception ("malformed frame of " + std::to_string (length) + " bytes from " + peerPath);
    }
    std::vector<std::uint8_t> payload (length);
    // The deadline is the one the header had, so it bounds the frame as a whole.
    readExact (payload.data(), payload.size(), deadline);
    return payload;
}

} // namespace rcall
