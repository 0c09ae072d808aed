#pragma once
#include "RemoteCall/PublisherParms.h"
#include "RemoteCall/ServantBinding.h"
#include "RemoteCall/ServerLimits.h"

#include <asio.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/types.h>
#include <string>
#include <thread>

namespace rcall {

class Connection;
class PublisherCore;

// The state of one Server shared with its connections, publishers and subscriptions. The
// dispatch thread runs `io`; `connections` is touched only there.
class ServerCore : public std::enable_shared_from_this<ServerCore>
{
public:
    using Socket = asio::local::stream_protocol::socket;

    // A core that will listen at `path` (none when empty).
    explicit ServerCore (const std::string& path);
    ~ServerCore();

    // Binds and listens; raises rcall::Exception.
    void openEndpoint();
    // Starts accepting (dispatch thread).
    void accept();
    // Closes the endpoint and every connection without callbacks (dispatch thread).
    void shutdown();
    // Runs `task` on the dispatch thread and waits for it; inline when already there or stopped.
    void runOnDispatchThread (const std::function<void()>& task);

    // The binding registered under `name`, or null.
    std::shared_ptr<ServantBinding> findBinding (const std::string& name);
    // The publisher of `topic`, or null.
    std::shared_ptr<PublisherCore> findPublisher (const std::string& topic);

    asio::io_context io;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::unique_ptr<asio::local::stream_protocol::acceptor> acceptor;
    const std::string path;

    std::mutex registryMutex;
    std::map<std::string, std::shared_ptr<ServantBinding>> bindings;
    std::map<std::string, std::weak_ptr<PublisherCore>> publishers;

    // True when peer process `pid` holds as many connections as one process may (dispatch thread).
    bool isProcessAtCap (pid_t pid) const;
    // Counts an accepted connection of `pid` against its cap (dispatch thread).
    void countProcessConnection (pid_t pid);
    // Gives back a connection of `pid` (dispatch thread).
    void releaseProcessConnection (pid_t pid);

    std::set<std::shared_ptr<Connection>> connections;
    ServerLimits limits;                    // copied from pendingLimits at start; read on the dispatch thread
    std::size_t acceptedConnections = 0;    // dispatch thread
    bool capLogged = false;                 // dispatch thread: the cap is logged once per stretch at it
    struct ProcessConnections
    {
        std::size_t count = 0;
        bool capLogged = false;             // its cap is logged once per stretch at it
    };
    std::map<pid_t, ProcessConnections> processConnections;   // dispatch thread: accepted, by peer process
    bool acceptFailureLogged = false;       // dispatch thread
    std::unique_ptr<asio::steady_timer> acceptRetry;

    std::mutex lifecycleMutex;
    ServerLimits pendingLimits;             // under lifecycleMutex
    std::atomic<bool> running { false };
    std::atomic<std::thread::id> dispatchThread {};
    std::atomic<std::size_t> refusedConnections { 0 };
    std::atomic<std::size_t> malformedConnections { 0 };
    std::atomic<std::size_t> cappedConnections { 0 };
    std::atomic<std::size_t> stalledConnections { 0 };
    std::atomic<std::size_t> processCappedConnections { 0 };
    std::atomic<std::size_t> undrainedConnections { 0 };
};

} // namespace rcall
