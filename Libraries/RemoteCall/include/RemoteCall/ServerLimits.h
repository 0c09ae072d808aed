#pragma once
#include "RemoteCall/Archive.h"

#include <chrono>
#include <cstddef>

namespace rcall {

// What one server grants its peers, so that no peer can hold its memory or its connections: a
// cap on accepted connections, in all and per peer process, on replies waiting for one peer, a
// deadline for those replies to be read and one for a started frame.
struct ServerLimits
{
    // Accepted connections at once; one over the cap is closed as soon as it is accepted.
    std::size_t maxConnections = 3000;
    // Accepted connections of one peer process (by the pid of its credentials) at once, so that
    // one process cannot keep the others out; one over it is closed as soon as it is accepted.
    std::size_t maxConnectionsPerProcess = 1000;
    // Reply bytes that may wait for one peer; while that many wait, its further requests stay
    // unread. Above the largest reply, so that any single reply fits.
    std::size_t maxQueuedReplyBytes = 2 * Archive::maxMessageSize;
    // Time the replies waiting for one peer have to be read to the last once they have begun
    // to wait; a peer that leaves them longer is closed, so no peer holds their memory for ever.
    std::chrono::milliseconds replyDrainTimeout { 30000 };
    // Time a frame has to arrive whole once its first bytes came; a peer that stalls in the
    // middle of a frame is closed. A silent connection between frames has no deadline.
    std::chrono::milliseconds frameTimeout { 5000 };
};

} // namespace rcall
