#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A plain-HTTP server on 127.0.0.1 (ephemeral port) for hub lookup tests: one request per
// connection, answered by a handler on the server's own thread.
class LoopbackHttpServer
{
public:
    // One answer.
    struct Response
    {
        Response() = default;
        Response (int s, std::string b, std::string l = {}) : status (s), body (std::move (b)), location (std::move (l)) {}

        int status = 200;
        std::string body;
        std::string location; // a Location header when not empty
        bool stall = false;   // accept the request and never answer
    };
    using Handler = std::function<Response (const std::string& path)>;

    // Starts serving with `handler`.
    explicit LoopbackHttpServer (Handler handler);
    // Stops and closes every connection.
    ~LoopbackHttpServer();
    LoopbackHttpServer (const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator= (const LoopbackHttpServer&) = delete;

    // "http://127.0.0.1:<port>/".
    std::string Url() const;
    // Request paths received so far, in order.
    std::vector<std::string> Paths() const;

private:
    void Run();
    void Serve (int fd);

    Handler handler;
    int listenFd = -1;
    int stopPipe[2] { -1, -1 };
    uint16_t port = 0;
    mutable std::mutex mutex;
    std::vector<std::string> paths;
    std::vector<int> stalled;
    std::thread thread;
};
