/*
 * Answers HTTP requests on a loopback port from one background thread, with the handler deciding
 * each response. Run accepts connections and Serve handles them one at a time, so a slow client
 * holds up the next. The paths seen are shared with other threads under the mutex, and a pipe
 * wakes Run when the server is destroyed.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

LoopbackHttpServer::LoopbackHttpServer (Handler h) : handler (std::move (h))
{
    listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one at bind and getsockname reads it back.
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t len = sizeof (addr);
    if (listenFd < 0 || ::bind (listenFd, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)) != 0
        || ::listen (listenFd, 16) != 0 || ::getsockname (listenFd, reinterpret_cast<sockaddr*> (&addr), &len) != 0
        || ::pipe (stopPipe) != 0)
        throw std::runtime_error ("loopback HTTP server could not listen");
    port = ntohs (addr.sin_port);
    // Started last, because Run uses the listening socket and the pipe straight away.
    thread = std::thread ([this] { Run(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    const char stop = 1;
    (void) ::write (stopPipe[1], &stop, 1);
    // After the join no other thread touches stalled or the descriptors, so they can be closed
    // without a lock.
    thread.join();
    for (int fd : stalled)
        ::close (fd);
    ::close (listenFd);
    ::close (stopPipe[0]);
    ::close (stopPipe[1]);
}

std::string LoopbackHttpServer::Url() const
{
    return "http://127.0.0.1:" + std::to_string (port) + "/";
}

std::vector<std::string> LoopbackHttpServer::Paths() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return paths;
}

void LoopbackHttpServer::Run()
{
    for (;;)
    {
        pollfd fds[2] { { listenFd, POLLIN, 0 }, { stopPipe[0], POLLIN, 0 } };
        if (::poll (fds, 2, -1) < 0)
            continue;
        // Looked at before the listening socket, so a stop wins over a waiting connection.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) != 0)
        {
            const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                Serve (fd);
        }
    }
}

void LoopbackHttpServer::Serve (int fd)
{
    // Read the request head (bounded: two seconds, 16 kB).
    std::string request;
    char buffer[2048];
    // The head may arrive in pieces, so the whole text is searched each time. The size is tested
    // before a read, so it can pass 16384 by up to 2047 bytes; the two seconds apply to each wait.
    while (request.find ("\r\n\r\n") == std::string::npos && request.size() < 16384)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, 2000) <= 0)
            break;
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n <= 0)
            break;
        request.append (buffer, static_cast<size_t> (n));
    }
    const auto firstSpace = request.find (' ');
    // "GET /hubs HTTP/1.1" has its spaces at 3 and 9, which gives the five characters "/hubs".
    // Without a first space, npos + 1 wraps to 0 and this search fails too, leaving the path
    // empty.
    const auto secondSpace = request.find (' ', firstSpace + 1);
    const auto path = firstSpace == std::string::npos || secondSpace == std::string::npos
                          ? std::string()
                          : request.substr (firstSpace + 1, secondSpace - firstSpace - 1);
    {
        std::lock_guard<std::mutex> lock (mutex);
        paths.push_back (path);
    }
    const auto response = handler (path);
    if (response.stall)
    {
        // Left open and unanswered, so the client waits until its own time-out.
        stalled.push_back (fd); // closed when the server stops
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string (response.status) + " X\r\nContent-Length: "
                      + std::to_string (response.body.size()) + "\r\nConnection: close\r\n";
    if (! response.location.empty())
        out += "Location: " + response.location + "\r\n";
    out += "\r\n" + response.body;
    size_t sent = 0;
    while (sent < out.size())
    {
        // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer
        // into an error instead of a signal that would end the process.
        const auto n = ::send (fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t> (n);
    }
    ::shutdown (fd, SHUT_WR);
    ::close (fd);
}
