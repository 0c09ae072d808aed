/*
 * Sends call frames over one blocking connection, opened by the first call and kept for later
 * ones. A two-way call goes through transact, and the payload it returns is then checked by
 * readReplyHeader, which leaves the archive at the results. Any answer but a reply throws and
 * closes the socket, so the next transact connects again.
 */
#include "RemoteCall/ClientStub.h"

namespace rcall {

ClientStub::ClientStub (const std::string& socketPath, const std::string& name)
    : path (socketPath), interfaceName (name)
{
}

std::vector<std::uint8_t> ClientStub::transact (const std::vector<std::uint8_t>& frame, bool expectReply)
{
    if (! socket.isOpen())
        socket.connect (path, connectTimeout);
    // One deadline covers sending and receiving together; connecting has its own timeout before
    // it.
    const auto deadline = SyncSocket::Clock::now() + callTimeout;
    socket.writeAll (frame, deadline);
    if (! expectReply)
        return {};
    return socket.readFrame (deadline);
}

void ClientStub::readReplyHeader (Archive& in)
{
    try
    {
        const auto kind = readKind (in);
        if (kind == MessageKind::Reply)
            return;
        if (kind == MessageKind::Fault)
        {
            std::string message;
            in & message;
            throw Exception ("remote error: " + message);
        }
        throw Exception ("unexpected answer from " + path);
    }
    catch (const Exception&)
    {
        // The connection's state is unknown after a bad answer: start afresh next time.
        socket.close();
        throw;
    }
}

} // namespace rcall
