/*
 * Answers HTTP requests on the loopback interface, with replies and pauses scripted by a test. An
 * acceptor thread gives each connection a thread of its own, which reads one request, asks the
 * handler for a reply, records the request and sends the reply, stopping on the way if the reply
 * asks to be held. A mutex guards the recorded requests and the released flag, and one condition
 * variable wakes both waiting tests and held replies. Waiting threads poll in short steps, so they
 * notice the stopping flag that the destructor sets before joining them.
 */
#include "LoopbackHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Counts connections over the server's whole life, since finished threads stay in the list until
// the destructor joins them.
constexpr size_t maxConnections = 64;
constexpr size_t maxHeadBytes = 64 * 1024;
constexpr size_t maxBodyBytes = 1024 * 1024;
// Also the longest time a thread waiting in poll takes to notice that the server is stopping.
constexpr auto pollStepMs = 20;

std::string lower (std::string s)
{
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    return s;
}

std::string trim (const std::string& s)
{
    const auto first = s.find_first_not_of (" \t");
    if (first == std::string::npos)
        return {};
    return s.substr (first, s.find_last_not_of (" \t\r") - first + 1);
}

// send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error; without it SIGPIPE would end the test process when a client cancels.
bool sendAll (int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size())
    {
        const auto n = ::send (fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t> (n);
    }
    return true;
}

} // namespace

bool LoopbackHttpServer::Request::hasHeader (const std::string& name) const
{
    return headerIndex (name) >= 0;
}

// An empty result can also mean a header with an empty value; hasHeader tells the two apart.
std::string LoopbackHttpServer::Request::header (const std::string& name) const
{
    const auto index = headerIndex (name);
    return index < 0 ? std::string() : headers[static_cast<size_t> (index)].second;
}

int LoopbackHttpServer::Request::headerIndex (const std::string& name) const
{
    for (size_t i = 0; i < headers.size(); ++i)
        if (lower (headers[i].first) == lower (name))
            return static_cast<int> (i);
    return -1;
}

int LoopbackHttpServer::Request::headerCount (const std::string& name) const
{
    return static_cast<int> (std::count_if (headers.begin(), headers.end(),
                                            [&] (const auto& h) { return lower (h.first) == lower (name); }));
}

LoopbackHttpServer::LoopbackHttpServer (Handler h) : handler (std::move (h))
{
    listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, and getsockname below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof (address);
    if (listenFd < 0 || ::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listenFd, 16) != 0 || ::getsockname (listenFd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        // The destructor does not run when the constructor throws, so the socket is closed here.
        if (listenFd >= 0)
            ::close (listenFd);
        throw std::runtime_error ("loopback server cannot listen");
    }
    listenPort = ntohs (address.sin_port);
    // Started last, because the thread uses the listening socket at once.
    acceptor = std::thread ([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        // Set under the mutex so that a held reply cannot check the flag, miss the notification
        // and then sleep on.
        stopping = true;
    }
    changed.notify_all();
    // Only the acceptor adds to connections, so once it has ended the list can be walked without
    // the lock.
    acceptor.join();
    for (auto& t : connections)
        t.join();
    ::close (listenFd);
}

std::string LoopbackHttpServer::url (const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string (listenPort) + path;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return received;
}

bool LoopbackHttpServer::waitForRequests (size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock (mutex);
    return changed.wait_for (lock, timeout, [&] { return received.size() >= count; });
}

void LoopbackHttpServer::release()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        // Never reset, so replies made after this call are not held either.
        released = true;
    }
    changed.notify_all();
}

int LoopbackHttpServer::closedPort()
{
    // The socket is bound to get a port number but never listens, and is closed again, so a
    // connection to that port is refused.
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    ::close (fd);
    return ntohs (address.sin_port);
}

void LoopbackHttpServer::acceptLoop()
{
    while (! stopping)
    {
        pollfd p { listenFd, POLLIN, 0 };
        if (::poll (&p, 1, pollStepMs) <= 0)
            continue;
        const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock (mutex);
        if (connections.size() >= maxConnections)
        {
            ::close (fd);
            continue;
        }
        // serve returns from many places; closing here covers them all.
        connections.emplace_back ([this, fd] { serve (fd); ::close (fd); });
    }
}

void LoopbackHttpServer::serve (int fd)
{
    // Reads until the head is complete (and later the body), giving up when the server stops.
    std::string data;
    // True once at least one byte was added; false when the peer closed, the read failed or the
    // server is stopping.
    auto readMore = [&]() -> bool {
        while (! stopping)
        {
            pollfd p { fd, POLLIN, 0 };
            const int ready = ::poll (&p, 1, pollStepMs);
            if (ready == 0)
                continue;
            if (ready < 0)
                return false;
            char buffer[4096];
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
            if (n <= 0)
                return false;
            data.append (buffer, static_cast<size_t> (n));
            return true;
        }
        return false;
    };

    size_t headEnd;
    // One read may bring part of the body along with the head; those bytes stay in data and are
    // counted below.
    while ((headEnd = data.find ("\r\n\r\n")) == std::string::npos)
        if (data.size() > maxHeadBytes || ! readMore())
            return;

    Request request;
    {
        size_t lineStart = 0;
        bool first = true;
        while (lineStart < headEnd)
        {
            auto lineEnd = data.find ("\r\n", lineStart);
            const auto line = data.substr (lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 2;
            if (first)
            {
                // For "POST /folders HTTP/1.1" the spaces are at 4 and 13, so the target is the 8
                // characters from index 5.
                const auto a = line.find (' ');
                const auto b = line.find (' ', a + 1);
                request.method = line.substr (0, a);
                request.target = line.substr (a + 1, b - a - 1);
                first = false;
                continue;
            }
            const auto colon = line.find (':');
            if (colon != std::string::npos)
                request.headers.emplace_back (line.substr (0, colon), trim (line.substr (colon + 1)));
        }
    }

    const size_t bodyLength = request.hasHeader ("Content-Length")
                                  ? static_cast<size_t> (std::stoul (request.header ("Content-Length"))) : 0;
    if (bodyLength > maxBodyBytes)
        return;
    // A client that sends this header holds its body back until it gets the interim reply, so
    // reading on without it would stall.
    if (lower (request.header ("Expect")) == "100-continue")
        sendAll (fd, "HTTP/1.1 100 Continue\r\n\r\n");
    while (data.size() - (headEnd + 4) < bodyLength)
        if (! readMore())
            return;
    request.body = data.substr (headEnd + 4, bodyLength);

    // Called without the lock on the connection's thread, so calls can overlap and a handler must
    // guard any state it shares.
    const Reply reply = handler (request);
    {
        std::lock_guard<std::mutex> lock (mutex);
        // Recorded before any hold, so waitForRequests can return while the reply is still held
        // back.
        received.push_back (request);
    }
    changed.notify_all();

    auto waitForRelease = [this] {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return released || stopping; });
        return ! stopping;
    };

    if (reply.holdBeforeHead && ! waitForRelease())
        return;

    std::string head = "HTTP/1.1 " + std::to_string (reply.status) + " Reply\r\n";
    for (const auto& h : reply.headers)
        head += h.first + ": " + h.second + "\r\n";
    if (reply.contentLength)
        head += "Content-Length: " + std::to_string (reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";

    // With 100 of 5000 bytes, 100 go out now and 4900 after release(). A hold at or beyond the
    // body's size sends everything without waiting.
    const size_t firstPart = reply.holdAfterBytes > 0 ? std::min (reply.holdAfterBytes, reply.body.size()) : reply.body.size();
    if (! sendAll (fd, head + reply.body.substr (0, firstPart)))
        return;
    if (firstPart < reply.body.size())
    {
        if (! waitForRelease())
            return;
        sendAll (fd, reply.body.substr (firstPart));
    }
    ::shutdown (fd, SHUT_WR);
}
