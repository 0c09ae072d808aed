#pragma once
#include "RemoteCall/SyncSocket.h"
#include "RemoteCall/Wire.h"

#include <string>

namespace rcall {

// The client side of one interface on one endpoint. It connects on its first call and keeps
// the connection; after a failure the next call connects anew. Not thread-safe: one caller
// at a time. Failures raise rcall::Exception with a readable message.
class ClientStub
{
public:
    // A proxy for `interfaceName` at the Unix socket `path`; no connection is made yet.
    ClientStub (const std::string& path, const std::string& interfaceName);
    virtual ~ClientStub() = default;
    ClientStub (const ClientStub&) = delete;
    ClientStub& operator= (const ClientStub&) = delete;

    // Two-way call of method `id`; P... is the declared signature (non-const references come back).
    template <typename R, typename... P>
    R call (std::int32_t id, typename Identity<P>::type... args)
    {
        Archive out;
        beginFrame (out, MessageKind::Call);
        out & interfaceName & id;
        ((void) (out & const_cast<std::decay_t<P>&> (args)), ...);
        const auto reply = transact (finishFrame (out), true);

        Archive in (reply.data(), reply.size());
        readReplyHeader (in);
        R result {};
        in & result;
        (readBackOne<P> (in, args), ...);
        in.expectEnd();
        return result;
    }

    // One-way call of method `id`: sent, never answered.
    template <typename... P>
    void oneway (std::int32_t id, typename Identity<P>::type... args)
    {
        Archive out;
        beginFrame (out, MessageKind::OneWay);
        out & interfaceName & id;
        ((void) (out & const_cast<std::decay_t<P>&> (args)), ...);
        transact (finishFrame (out), false);
    }

    // Time allowed to connect (default 2 s).
    void setConnectTimeout (std::chrono::milliseconds timeout) { connectTimeout = timeout; }
    // Time allowed for an answer (default 10 s).
    void setCallTimeout (std::chrono::milliseconds timeout) { callTimeout = timeout; }
    // True while a connection is kept.
    bool isConnected() const { return socket.isOpen(); }
    // Drops the connection; the next call connects again.
    void disconnect() { socket.close(); }
    // The endpoint's socket path.
    const std::string& getPath() const { return path; }

private:
    template <typename P, typename T>
    static void readBackOne (Archive& in, T& value)
    {
        if constexpr (isInOut<P>)
            in & value;
        else
            (void) value;
    }

    std::vector<std::uint8_t> transact (const std::vector<std::uint8_t>& frame, bool expectReply);
    void readReplyHeader (Archive& in);

    std::string path;
    std::string interfaceName;
    std::chrono::milliseconds connectTimeout = defaultConnectTimeout;
    std::chrono::milliseconds callTimeout = defaultCallTimeout;
    SyncSocket socket;
};

} // namespace rcall
