#pragma once
#include "ServerCore.h"

#include "RemoteCall/Session.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace rcall {

// One stream connection run by a server's dispatch thread: an accepted client (calls and
// subscription requests), a subscriber of one of the server's publishers, or this server's
// own subscription to another process's publisher. Every member function runs on the
// dispatch thread.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    using Frame = std::shared_ptr<const std::vector<std::uint8_t>>;

    // What the connection is for.
    enum class Role { Incoming, Subscriber, Subscription };

    // A connection of `server` on `socket`; an accepted one names its peer's process.
    Connection (ServerCore& server, ServerCore::Socket socket, Role role, pid_t peerProcess = 0);

    // Registers the connection with the server and starts reading.
    void start();
    // Queues a whole frame; a subscriber over its cap is dropped instead.
    void send (const Frame& frame, std::size_t maxQueuedBytes = 0);
    // Closes the connection once; `notify` runs the disconnect callback of its role.
    void close (bool notify);
    // True until closed.
    bool isOpen() const { return ! closed; }
    // The connection's session.
    Session& getSession() { return *session; }

    // Makes this connection the subscription carrying broadcasts to `binding`.
    void setSubscriptionTarget (std::shared_ptr<ServantBinding> binding, std::string interfaceName,
                                std::function<void (Session&)> onDisconnect);

private:
    void readMore();
    void onRead (const asio::error_code& error, std::size_t count);
    void processInput();
    bool repliesOverCap() const;
    void resumeInputWhenDrained();
    void updateFrameDeadline (bool frameCompleted);
    void onFrameDeadline (const asio::error_code& error);
    void armDrainDeadline();
    void onDrainDeadline (const asio::error_code& error);
    bool handlePayload (const std::uint8_t* data, std::size_t size);
    void handleCall (Archive& in, bool oneWay);
    void handleSubscribe (Archive& in);
    void handleBroadcast (Archive& in);
    void writeNext();
    void sendFault (const std::string& message);

    ServerCore& server;
    ServerCore::Socket socket;
    Role role;
    const bool accepted;                 // a peer connected to us: counted against the cap, given limits
    const pid_t peerProcess;             // accepted: the peer's process, counted against its own cap
    bool counted = false;
    std::shared_ptr<Session> session = std::make_shared<Session>();

    std::vector<std::uint8_t> inBuffer;
    std::size_t inFilled = 0;
    std::deque<Frame> outQueue;
    std::size_t queuedBytes = 0;
    std::size_t frontOffset = 0;
    static constexpr std::size_t maxGather = 64;
    std::vector<asio::const_buffer> gather;
    bool writing = false;
    bool closed = false;

    bool inputPaused = false;            // its replies are over the cap: its requests wait unread
    bool pauseLogged = false;
    asio::steady_timer frameTimer;
    bool frameTimerArmed = false;
    std::chrono::steady_clock::time_point frameDeadline;
    asio::steady_timer drainTimer;       // runs while replies wait for the peer to read them
    bool drainTimerArmed = false;
    std::chrono::steady_clock::time_point drainDeadline;

    std::shared_ptr<PublisherCore> publisher;          // Subscriber role
    std::shared_ptr<ServantBinding> subscriptionBinding; // Subscription role
    std::string subscriptionInterface;
    std::function<void (Session&)> onSubscriptionDisconnect;
};

} // namespace rcall
