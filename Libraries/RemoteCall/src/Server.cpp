/*
 * Runs the server side: a listener, its connections and its subscriptions to other publishers, all
 * driven by one dispatch thread in io.run(). Server is the owner's handle, and ServerCore the
 * shared state that pending handlers keep alive. Accepted sockets become Connection objects, which
 * find servants and publishers through the registry under registryMutex. lifecycleMutex orders
 * start, stop and work handed over by runOnDispatchThread. A subscription is agreed with blocking
 * calls on the caller's thread, and only then does its socket move to the dispatch thread.
 */
#include "RemoteCall/Server.h"

#include "Connection.h"
#include "PublisherCore.h"
#include "RemoteCall/SyncSocket.h"

#include <cstdio>
#include <future>
#include <sys/socket.h>
#include <unistd.h>

namespace rcall {

ServerCore::ServerCore (const std::string& endpointPath) : path (endpointPath) {}

ServerCore::~ServerCore() = default;

void ServerCore::openEndpoint()
{
    // Without a path there is no listener, but the server can still carry subscriptions of its
    // own.
    if (path.empty())
        return;
    // Kept local until every step has worked, so a failure closes it and leaves `acceptor` unset.
    // Each step is skipped after an error, so `ec` still holds the first one.
    auto listener = std::make_unique<asio::local::stream_protocol::acceptor> (io);
    asio::error_code ec;
    const asio::local::stream_protocol::endpoint endpoint (path);
    listener->open (endpoint.protocol(), ec);
    if (! ec)
        listener->bind (endpoint, ec);
    if (! ec)
        listener->listen (asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw Exception ("cannot listen at " + path + ": " + ec.message());
    acceptor = std::move (listener);
}

// Keeps one accept pending at a time: the handler asks for the next after dealing with each
// socket, or after a pause when accepting failed.
void ServerCore::accept()
{
    if (acceptor == nullptr || ! acceptor->is_open())
        return;
    acceptor->async_accept ([self = shared_from_this()] (const asio::error_code& error, Socket socket) {
        // The listener was closed by shutdown, so the chain of accepts ends here.
        if (error == asio::error::operation_aborted || self->acceptor == nullptr || ! self->acceptor->is_open())
            return;
        if (error)
        {
            // Out of descriptors or memory: the connection stays in the backlog, so accepting
            // again at once would spin. Try again a little later.
            if (! self->acceptFailureLogged)
                std::fprintf (stderr, "rcall: cannot accept connections at %s: %s\n", self->path.c_str(), error.message().c_str());
            self->acceptFailureLogged = true;
            if (self->acceptRetry == nullptr)
                self->acceptRetry = std::make_unique<asio::steady_timer> (self->io);
            self->acceptRetry->expires_after (std::chrono::milliseconds (100));
            self->acceptRetry->async_wait ([self] (const asio::error_code& waitError) {
                if (! waitError)
                    self->accept();
            });
            return;
        }
        self->acceptFailureLogged = false;
        ucred peer {};
        socklen_t size = sizeof (peer);
        // The kernel reports the peer's user and process, so the peer has no say in them. A failed
        // lookup is refused just like another user.
        const bool known = ::getsockopt (socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
        asio::error_code ignored;
        if (! known || peer.uid != ::geteuid())
        {
            ++self->refusedConnections;
            std::fprintf (stderr, "rcall: refused a connection to %s from user %d (process %d)\n",
                          self->path.c_str(), known ? static_cast<int> (peer.uid) : -1, known ? peer.pid : -1);
            socket.close (ignored);
        }
        else if (self->isProcessAtCap (peer.pid))
        {
            ++self->processCappedConnections;
            // isProcessAtCap found this entry, so the lookup does not create one. Its capLogged
            // flag limits the message to one until the process gets another connection counted.
            auto& process = self->processConnections[peer.pid];
            if (! process.capLogged)
                std::fprintf (stderr, "rcall: process %d holds %zu connections to %s, the most one process may; its further connections are closed until one ends\n",
                              static_cast<int> (peer.pid), process.count, self->path.c_str());
            process.capLogged = true;
            socket.close (ignored);
        }
        else if (self->acceptedConnections >= self->limits.maxConnections)
        {
            ++self->cappedConnections;
            if (! self->capLogged)
                std::fprintf (stderr, "rcall: %s is at its connection cap of %zu; further connections are closed until one ends\n",
                              self->path.c_str(), self->limits.maxConnections);
            self->capLogged = true;
            socket.close (ignored);
        }
        else
        {
            self->capLogged = false;
            // start() puts the connection into `connections` and counts it; that set then keeps it
            // alive.
            std::make_shared<Connection> (*self, std::move (socket), Connection::Role::Incoming, peer.pid)->start();
        }
        self->accept();
    });
}

bool ServerCore::isProcessAtCap (pid_t pid) const
{
    const auto it = processConnections.find (pid);
    return it != processConnections.end() && it->second.count >= limits.maxConnectionsPerProcess;
}

void ServerCore::countProcessConnection (pid_t pid)
{
    auto& process = processConnections[pid];
    ++process.count;
    process.capLogged = false;
}

// Drops the entry with the last connection: a count of 2 goes to 1 and stays, then to 0 and is
// erased. The map thus holds only processes that are connected.
void ServerCore::releaseProcessConnection (pid_t pid)
{
    const auto it = processConnections.find (pid);
    if (it != processConnections.end() && --it->second.count == 0)
        processConnections.erase (it);
}

// Runs on the dispatch thread, posted there by Server::stop.
void ServerCore::shutdown()
{
    // Cleared first, so a connection whose posted start() comes later closes itself instead of
    // registering.
    running = false;
    if (acceptor != nullptr)
    {
        asio::error_code ignored;
        acceptor->close (ignored);
    }
    if (acceptRetry != nullptr)
        acceptRetry->cancel();
    // Closing a connection erases it from `connections`, so the loop needs a copy.
    const auto open = connections;
    for (const auto& connection : open)
        connection->close (false);
    connections.clear();
    // With the work guard gone, io.run() returns once the remaining handlers are done.
    work.reset();
}

// Runs `task` where it cannot overlap the connection handlers, and returns only when it has
// finished. Tasks may therefore refer to the caller's local variables.
void ServerCore::runOnDispatchThread (const std::function<void()>& task)
{
    // Waiting here for our own thread would never end, so the task runs directly.
    if (dispatchThread.load() == std::this_thread::get_id())
    {
        task();
        return;
    }
    // Held until the task is done, so stop() cannot end the thread between the check and the task.
    // A task must not lock this mutex itself.
    std::lock_guard<std::mutex> lock (lifecycleMutex);
    if (! running)
    {
        task();   // no dispatch thread: nothing runs beside us
        return;
    }
    std::promise<void> done;
    asio::post (io, [&task, &done] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

std::shared_ptr<ServantBinding> ServerCore::findBinding (const std::string& name)
{
    std::lock_guard<std::mutex> lock (registryMutex);
    const auto it = bindings.find (name);
    return it != bindings.end() ? it->second : nullptr;
}

std::shared_ptr<PublisherCore> ServerCore::findPublisher (const std::string& topic)
{
    // The caller gets its own share of the publisher, or null when the topic is unknown or its
    // publisher is already destroyed.
    std::lock_guard<std::mutex> lock (registryMutex);
    const auto it = publishers.find (topic);
    return it != publishers.end() ? it->second.lock() : nullptr;
}

Server::Server() : Server (std::string()) {}

Server::Server (const std::string& path) : core (std::make_shared<ServerCore> (path)) {}

Server::~Server()
{
    stop();
}

// Takes effect at the next start(); a running server keeps the limits it started with.
void Server::setLimits (const ServerLimits& limits)
{
    std::lock_guard<std::mutex> lock (core->lifecycleMutex);
    core->pendingLimits = limits;
}

ServerLimits Server::getLimits() const
{
    std::lock_guard<std::mutex> lock (core->lifecycleMutex);
    return core->pendingLimits;
}

void Server::start()
{
    std::lock_guard<std::mutex> lock (core->lifecycleMutex);
    if (core->running)
        return;
    // An io_context whose run() has ended does nothing more until it is restarted.
    core->io.restart();
    core->limits = core->pendingLimits;
    // May throw, so it comes before the work guard, the running flag and the thread: a failed
    // start leaves the server stopped.
    core->openEndpoint();
    core->work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>> (core->io.get_executor());
    core->running = true;
    core->accept();
    std::promise<void> ready;
    thread = std::thread ([c = core, &ready] {
        c->dispatchThread = std::this_thread::get_id();
        ready.set_value();
        c->io.run();
        c->dispatchThread = std::thread::id();
    });
    // Waits until dispatchThread is set, so runOnDispatchThread can recognise the thread from the
    // first moment. It also keeps `ready` alive while the thread uses it.
    ready.get_future().wait();
}

// Joins the dispatch thread, so it must be called from another one. A second call finds no thread
// and returns.
void Server::stop()
{
    std::lock_guard<std::mutex> lock (core->lifecycleMutex);
    if (! thread.joinable())
        return;
    auto c = core;
    asio::post (core->io, [c] { c->shutdown(); });
    thread.join();
    core->running = false;
    // Released only after the join, when no handler can be using them.
    core->acceptor.reset();
    core->acceptRetry.reset();
}

bool Server::isStarted() const
{
    return core->running;
}

std::size_t Server::getRefusedConnectionCount() const
{
    return core->refusedConnections;
}

std::size_t Server::getMalformedConnectionCount() const
{
    return core->malformedConnections;
}

std::size_t Server::getCappedConnectionCount() const
{
    return core->cappedConnections;
}

std::size_t Server::getStalledConnectionCount() const
{
    return core->stalledConnections;
}

std::size_t Server::getProcessCappedConnectionCount() const
{
    return core->processCappedConnections;
}

std::size_t Server::getUndrainedConnectionCount() const
{
    return core->undrainedConnections;
}

void Server::addBinding (const std::string& name, std::shared_ptr<ServantBinding> binding)
{
    std::lock_guard<std::mutex> lock (core->registryMutex);
    // A second binding under the same name replaces the first; a call in progress keeps the old
    // one through its own shared_ptr.
    core->bindings[name] = std::move (binding);
}

std::shared_ptr<PublisherCore> Server::addPublisher (const PublisherParms& parms)
{
    auto publisher = std::make_shared<PublisherCore> (core, parms);
    std::lock_guard<std::mutex> lock (core->registryMutex);
    // The registry does not own the publisher: the returned pointer keeps it alive. A later
    // publisher for the same topic takes its place here.
    core->publishers[parms.getTopicName()] = publisher;
    return publisher;
}

std::shared_ptr<Subscription> Server::subscribe (const std::string& interfaceName, std::shared_ptr<ServantBinding> binding,
                                                 const SubscriptionParms& parms)
{
    if (! core->running)
        throw Exception ("the subscription's server is not started");

    SyncSocket socket;
    socket.connect (parms.getPublisherEndpoint(), parms.getConnectTimeout());
    const auto deadline = SyncSocket::Clock::now() + defaultCallTimeout;
    Archive request;
    beginFrame (request, MessageKind::Subscribe);
    auto topic = parms.getTopicName();
    request & topic;
    socket.writeAll (finishFrame (request), deadline);

    const auto payload = socket.readFrame (deadline);
    Archive answer (payload.data(), payload.size());
    const auto kind = readKind (answer);
    // Holds the connection identifier when accepted and the reason when refused.
    std::string text;
    answer & text;
    if (kind == MessageKind::SubscribeRefused)
        throw Exception ("subscription to " + parms.getPublisherEndpoint() + " refused: " + text);
    if (kind != MessageKind::SubscribeAccepted || text.empty())
        throw Exception ("unexpected answer to a subscription from " + parms.getPublisherEndpoint());

    // From here the descriptor is ours: until assign succeeds, no object would close it.
    const int fd = socket.release();
    ServerCore::Socket carried (core->io);
    asio::error_code ec;
    carried.assign (asio::local::stream_protocol(), fd, ec);
    if (ec)
    {
        ::close (fd);
        throw Exception ("cannot keep the subscription's connection: " + ec.message());
    }
    auto connection = std::make_shared<Connection> (*core, std::move (carried), Connection::Role::Subscription);
    connection->setSubscriptionTarget (std::move (binding), interfaceName, parms.getOnSubscriptionDisconnect());
    // A connection's state belongs to the dispatch thread, so reading begins there. The target is
    // set beforehand, so the first broadcast already finds its servant.
    asio::post (core->io, [connection] { connection->start(); });
    return std::make_shared<Subscription> (core, connection, text);
}

Subscription::Subscription (std::weak_ptr<ServerCore> owner, std::weak_ptr<Connection> carried, std::string id)
    : server (std::move (owner)), connection (std::move (carried)), connectionId (std::move (id))
{
}

Subscription::~Subscription()
{
    close();
}

bool Subscription::isConnected() const
{
    auto owner = server.lock();
    if (owner == nullptr)
        return false;
    bool open = false;
    // The open flag changes on the dispatch thread, so it is read there. A connection that no
    // longer exists counts as not connected.
    owner->runOnDispatchThread ([this, &open] {
        if (auto c = connection.lock())
            open = c->isOpen();
    });
    return open;
}

void Subscription::close()
{
    auto owner = server.lock();
    if (owner == nullptr)
        return;
    owner->runOnDispatchThread ([this] {
        // Passing false leaves out the disconnect callback, as this side chose to end the
        // subscription. Closing again does nothing.
        if (auto c = connection.lock())
            c->close (false);
    });
}

} // namespace rcall
