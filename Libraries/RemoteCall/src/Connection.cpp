#include "Connection.h"

#include "PublisherCore.h"
#include "RemoteCall/Wire.h"

#include <cstdio>
#include <cstring>

namespace rcall {

namespace {
// Input room of a connection between frames; a larger frame gets room of its own size, which is
// given back once it has been handled.
constexpr std::size_t smallBuffer = 4 * 1024;
constexpr std::size_t largeBuffer = 256 * 1024;
} // namespace

Connection::Connection (ServerCore& owner, ServerCore::Socket s, Role r, pid_t peer)
    : server (owner), socket (std::move (s)), role (r), accepted (r == Role::Incoming), peerProcess (peer), inBuffer (smallBuffer),
      frameTimer (socket.get_executor()), drainTimer (socket.get_executor())
{
    asio::error_code ignored;
    socket.non_blocking (true, ignored);
    gather.reserve (maxGather);
}

void Connection::setSubscriptionTarget (std::shared_ptr<ServantBinding> binding, std::string interfaceName,
                                        std::function<void (Session&)> onDisconnect)
{
    subscriptionBinding = std::move (binding);
    subscriptionInterface = std::move (interfaceName);
    onSubscriptionDisconnect = std::move (onDisconnect);
}

void Connection::start()
{
    if (! server.running)
    {
        close (false);
        return;
    }
    server.connections.insert (shared_from_this());
    if (accepted)
    {
        ++server.acceptedConnections;
        server.countProcessConnection (peerProcess);
        counted = true;
    }
    readMore();
}

void Connection::readMore()
{
    if (closed || inputPaused)
        return;
    if (inFilled == inBuffer.size())
        inBuffer.resize (inBuffer.size() * 2);
    socket.async_read_some (asio::buffer (inBuffer.data() + inFilled, inBuffer.size() - inFilled),
                            [self = shared_from_this()] (const asio::error_code& error, std::size_t count) {
                                self->onRead (error, count);
                            });
}

void Connection::onRead (const asio::error_code& error, std::size_t count)
{
    if (closed)
        return;
    if (error)
    {
        close (true);   // end of stream or a broken connection: the peer is gone
        return;
    }
    inFilled += count;
    processInput();
}

bool Connection::repliesOverCap() const
{
    return role == Role::Incoming && queuedBytes >= server.limits.maxQueuedReplyBytes;
}

void Connection::processInput()
{
    std::size_t consumed = 0;
    while (! closed && inFilled - consumed >= frameHeaderSize)
    {
        if (repliesOverCap())
        {
            // The peer does not read its replies: take no more of its requests until it does.
            // Its unread input stays in the kernel, so it is held there, not here.
            if (! pauseLogged)
                std::fprintf (stderr, "rcall: a peer of %s stopped reading its replies (%zu bytes waiting); its further requests wait until it reads\n",
                              server.path.c_str(), queuedBytes);
            pauseLogged = true;
            inputPaused = true;
            break;
        }
        const auto* at = inBuffer.data() + consumed;
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < frameHeaderSize; ++i)
            length |= static_cast<std::uint32_t> (at[i]) << (8 * i);
        if (length == 0 || length > Archive::maxMessageSize)
        {
            ++server.malformedConnections;
            std::fprintf (stderr, "rcall: closing a connection that sent a frame of %u bytes\n", length);
            close (true);
            return;
        }
        if (inFilled - consumed < frameHeaderSize + length)
        {
            // Make room for the whole frame (bounded by the cap checked above).
            if (inBuffer.size() < frameHeaderSize + length)
            {
                std::memmove (inBuffer.data(), at, inFilled - consumed);
                inFilled -= consumed;
                consumed = 0;
                inBuffer.resize (frameHeaderSize + length);
            }
            break;
        }
        if (! handlePayload (at + frameHeaderSize, length))
        {
            ++server.malformedConnections;
            close (true);
            return;
        }
        consumed += frameHeaderSize + length;
    }
    if (closed)
        return;
    if (consumed > 0)
    {
        std::memmove (inBuffer.data(), inBuffer.data() + consumed, inFilled - consumed);
        inFilled -= consumed;
    }
    if (inBuffer.capacity() > largeBuffer && inFilled <= smallBuffer)
    {
        // Give back the room of a large frame (resize alone keeps the capacity).
        std::vector<std::uint8_t> small (inBuffer.begin(), inBuffer.begin() + static_cast<std::ptrdiff_t> (inFilled));
        small.resize (smallBuffer);
        inBuffer.swap (small);
    }
    updateFrameDeadline (consumed > 0);
    readMore();
}

void Connection::resumeInputWhenDrained()
{
    if (closed || ! inputPaused || repliesOverCap())
        return;
    inputPaused = false;
    processInput();
}

void Connection::updateFrameDeadline (bool frameCompleted)
{
    if (! accepted)
        return;   // our own subscription: the publisher is trusted to finish its frames
    if (inFilled == 0 || inputPaused)
    {
        // Between frames, or waiting for the peer to read: no deadline runs.
        if (frameTimerArmed)
            frameTimer.cancel();
        frameTimerArmed = false;
        return;
    }
    if (frameTimerArmed && ! frameCompleted)
        return;   // the same frame is still arriving: its deadline stands
    frameTimerArmed = true;
    frameDeadline = std::chrono::steady_clock::now() + server.limits.frameTimeout;
    frameTimer.expires_at (frameDeadline);
    frameTimer.async_wait ([self = shared_from_this()] (const asio::error_code& error) { self->onFrameDeadline (error); });
}

void Connection::onFrameDeadline (const asio::error_code& error)
{
    if (error || closed || ! frameTimerArmed || std::chrono::steady_clock::now() < frameDeadline)
        return;   // cancelled, or a wait that a newer deadline replaced
    asio::error_code ignored;
    if (socket.available (ignored) > 0)
    {
        // Bytes are waiting that this thread has not read yet: the delay is ours, not the peer's.
        frameDeadline = std::chrono::steady_clock::now() + server.limits.frameTimeout;
        frameTimer.expires_at (frameDeadline);
        frameTimer.async_wait ([self = shared_from_this()] (const asio::error_code& e) { self->onFrameDeadline (e); });
        return;
    }
    ++server.stalledConnections;
    std::fprintf (stderr, "rcall: closing a connection to %s whose frame did not complete within %lld ms\n", server.path.c_str(),
                  static_cast<long long> (server.limits.frameTimeout.count()));
    close (true);
}

bool Connection::handlePayload (const std::uint8_t* data, std::size_t size)
{
    try
    {
        Archive in (data, size);
        const auto kind = readKind (in);
        switch (role)
        {
            case Role::Incoming:
                if (kind == MessageKind::Call || kind == MessageKind::OneWay)
                    handleCall (in, kind == MessageKind::OneWay);
                else if (kind == MessageKind::Subscribe)
                    handleSubscribe (in);
                else
                    return false;
                return true;
            case Role::Subscription:
                if (kind != MessageKind::OneWay)
                    return false;
                handleBroadcast (in);
                return true;
            case Role::Subscriber:
                return true;   // a subscriber has nothing to say; its frames are ignored
        }
    }
    catch (const Exception& e)
    {
        std::fprintf (stderr, "rcall: closing a connection that sent a malformed message: %s\n", e.what());
    }
    return false;
}

void Connection::handleCall (Archive& in, bool oneWay)
{
    std::string interfaceName;
    std::int32_t id = 0;
    in & interfaceName & id;

    const auto binding = server.findBinding (interfaceName);
    bool bindingIsOneWay = false;
    const auto* handler = binding != nullptr ? binding->find (id, bindingIsOneWay) : nullptr;
    if (handler == nullptr || bindingIsOneWay != oneWay)
    {
        if (! oneWay)
            sendFault (handler == nullptr ? "no method " + std::to_string (id) + " of interface \"" + interfaceName + "\""
                                          : "method " + std::to_string (id) + " called with the wrong kind of call");
        return;
    }

    CurrentSessionScope scope (session.get());
    try
    {
        if (oneWay)
        {
            (*handler) (in, nullptr);
            return;
        }
        Archive reply;
        beginFrame (reply, MessageKind::Reply);
        (*handler) (in, &reply);
        send (std::make_shared<const std::vector<std::uint8_t>> (finishFrame (reply)));
    }
    catch (const std::exception& e)
    {
        if (! oneWay)
            sendFault (e.what());
    }
    catch (...)
    {
        if (! oneWay)
            sendFault ("the servant failed");
    }
}

void Connection::handleSubscribe (Archive& in)
{
    std::string topic;
    in & topic;
    in.expectEnd();

    auto found = server.findPublisher (topic);
    Archive reply;
    std::string connectionId;
    if (found != nullptr && found->accept (shared_from_this(), connectionId))
    {
        role = Role::Subscriber;
        publisher = found;
        beginFrame (reply, MessageKind::SubscribeAccepted);
        reply & connectionId;
    }
    else
    {
        std::string reason = found != nullptr ? "the publisher refused the subscription" : "no publisher for topic \"" + topic + "\"";
        beginFrame (reply, MessageKind::SubscribeRefused);
        reply & reason;
    }
    // Broadcasts reach this connection only through later posts, so the answer goes first.
    send (std::make_shared<const std::vector<std::uint8_t>> (finishFrame (reply)));
}

void Connection::handleBroadcast (Archive& in)
{
    std::string interfaceName;
    std::int32_t id = 0;
    in & interfaceName & id;
    bool oneWay = false;
    const auto* handler = subscriptionBinding != nullptr && interfaceName == subscriptionInterface
                        ? subscriptionBinding->find (id, oneWay) : nullptr;
    if (handler == nullptr || ! oneWay)
        return;   // a method this servant does not have: skipped, like an unknown broadcast
    CurrentSessionScope scope (session.get());
    try
    {
        (*handler) (in, nullptr);
    }
    catch (const Exception&)
    {
        throw;   // malformed arguments: the connection is closed
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "rcall: a subscriber's servant failed: %s\n", e.what());
    }
}

void Connection::sendFault (const std::string& message)
{
    Archive fault;
    beginFrame (fault, MessageKind::Fault);
    auto text = message;
    fault & text;
    send (std::make_shared<const std::vector<std::uint8_t>> (finishFrame (fault)));
}

void Connection::send (const Frame& frame, std::size_t maxQueuedBytes)
{
    if (closed)
        return;
    if (maxQueuedBytes > 0 && queuedBytes + frame->size() > maxQueuedBytes)
    {
        std::fprintf (stderr, "rcall: dropping a subscriber that stopped reading (%zu bytes waiting)\n", queuedBytes);
        close (true);
        return;
    }
    outQueue.push_back (frame);
    queuedBytes += frame->size();
    // Try at once even while a wait for room is pending: that wait's completion can sit
    // behind a long run of posted broadcasts.
    writeNext();
}

void Connection::writeNext()
{
    // Writes straight from the dispatch thread while the socket takes data, gathering
    // several queued frames per call; waits for room only when the kernel buffer is full.
    while (! closed && ! outQueue.empty())
    {
        gather.clear();
        for (std::size_t i = 0; i < outQueue.size() && gather.size() < maxGather; ++i)
        {
            const auto& frame = *outQueue[i];
            gather.emplace_back (i == 0 ? asio::buffer (frame.data() + frontOffset, frame.size() - frontOffset) : asio::buffer (frame));
        }
        asio::error_code error;
        auto written = socket.write_some (gather, error);
        if (error == asio::error::would_block || error == asio::error::try_again)
        {
            armDrainDeadline();
            if (writing)
                return;   // a wait for room is pending already
            writing = true;
            socket.async_wait (asio::socket_base::wait_write, [self = shared_from_this()] (const asio::error_code& waitError) {
                self->writing = false;
                if (self->closed)
                    return;
                if (waitError)
                {
                    self->close (true);
                    return;
                }
                self->writeNext();
                self->resumeInputWhenDrained();
            });
            return;
        }
        if (error)
        {
            close (true);
            return;
        }
        while (written > 0)
        {
            const auto left = outQueue.front()->size() - frontOffset;
            if (written < left)
            {
                frontOffset += written;
                break;
            }
            written -= left;
            queuedBytes -= outQueue.front()->size();
            outQueue.pop_front();
            frontOffset = 0;
        }
    }
    if (outQueue.empty() && drainTimerArmed)
    {
        drainTimer.cancel();   // all read: the peer keeps up
        drainTimerArmed = false;
    }
}

void Connection::armDrainDeadline()
{
    // Replies only: a subscriber that stops reading is dropped at its publisher's cap.
    if (drainTimerArmed || role != Role::Incoming)
        return;
    drainTimerArmed = true;
    drainDeadline = std::chrono::steady_clock::now() + server.limits.replyDrainTimeout;
    drainTimer.expires_at (drainDeadline);
    drainTimer.async_wait ([self = shared_from_this()] (const asio::error_code& error) { self->onDrainDeadline (error); });
}

void Connection::onDrainDeadline (const asio::error_code& error)
{
    if (error || closed || ! drainTimerArmed || role != Role::Incoming || std::chrono::steady_clock::now() < drainDeadline)
        return;   // cancelled, or a wait that a newer deadline replaced
    // Room the peer made may not have been seen yet on this thread: write once more first.
    writeNext();
    if (closed || outQueue.empty())
        return;
    ++server.undrainedConnections;
    std::fprintf (stderr, "rcall: closing a connection to %s that left %zu bytes of replies unread for %lld ms\n", server.path.c_str(),
                  queuedBytes, static_cast<long long> (server.limits.replyDrainTimeout.count()));
    close (true);
}

void Connection::close (bool notify)
{
    if (closed)
        return;
    closed = true;
    auto self = shared_from_this();
    asio::error_code ignored;
    socket.shutdown (asio::socket_base::shutdown_both, ignored);
    socket.close (ignored);
    server.connections.erase (self);
    if (counted)
    {
        --server.acceptedConnections;
        server.releaseProcessConnection (peerProcess);
    }
    counted = false;
    frameTimer.cancel();
    frameTimerArmed = false;
    drainTimer.cancel();
    drainTimerArmed = false;
    outQueue.clear();
    queuedBytes = 0;
    frontOffset = 0;

    if (publisher != nullptr)
    {
        auto owner = std::move (publisher);
        owner->removeSubscriber (*this, notify);
    }
    if (role == Role::Subscription && notify && onSubscriptionDisconnect)
    {
        auto callback = std::move (onSubscriptionDisconnect);
        callback (*session);
    }
}

} // namespace rcall
