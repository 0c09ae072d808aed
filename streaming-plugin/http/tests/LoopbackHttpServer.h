#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for tests: one request per connection, each answered by
// the test's handler on a thread of its own. Everything stops when the server is destroyed.
class LoopbackHttpServer
{
public:
    // One received request, headers in the order they arrived.
    struct Request
    {
        std::string method, target, body;
        std::vector<std::pair<std::string, std::string>> headers;

        // True when a header of that name (any case) arrived.
        bool hasHeader (const std::string& name) const;
        // The value of the first header of that name, or empty.
        std::string header (const std::string& name) const;
        // Position of that header among the headers, or -1.
        int headerIndex (const std::string& name) const;
        // How many headers of that name arrived.
        int headerCount (const std::string& name) const;
    };

    // How to answer one request.
    struct Reply
    {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool contentLength = true;      // false: the end of the body is the end of the connection
        bool holdBeforeHead = false;    // answer nothing until release() or the server stops
        size_t holdAfterBytes = 0;      // non-zero: send this much of the body, then wait for release()
    };

    using Handler = std::function<Reply (const Request&)>;

    // Starts listening on an ephemeral loopback port.
    explicit LoopbackHttpServer (Handler handler);
    // Stops accepting, ends every connection and joins every thread.
    ~LoopbackHttpServer();

    // The port this server listens on.
    int port() const { return listenPort; }
    // "http://127.0.0.1:<port>" + path.
    std::string url (const std::string& path) const;
    // Copies of the requests received so far.
    std::vector<Request> requests() const;
    // Waits until at least count requests arrived.
    bool waitForRequests (size_t count, std::chrono::milliseconds timeout) const;
    // Lets every held reply go on, now and later.
    void release();

    // A loopback port with nobody listening on it.
    static int closedPort();

private:
    void acceptLoop();
    void serve (int fd);

    Handler handler;
    int listenFd = -1;
    int listenPort = 0;
    std::atomic<bool> stopping { false };
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool released = false;
    std::vector<Request> received;
    std::vector<std::thread> connections;
    std::thread acceptor;
};
