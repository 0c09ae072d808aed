#pragma once
#include "RemoteCall/Archive.h"

#include <chrono>
#include <cstddef>

namespace rcall {

// What one server grants its peers, so that no peer can hold its memory: a cap on accepted
// connections, on replies waiting for one peer, and a deadline for a started frame.
struct ServerLimits
{
    // Accepted connections at once; one over the cap is closed as soon as it is accepted.
    std::size_t maxConnections = 3000;
    // Reply bytes that may wait for one peer; while that many wait, its further requests stay
    // unread. Above the largest reply, so that any single reply fits.
    std::size_t maxQueuedReplyBytes = 2 * Archive::maxMessageSize;
    // Time a frame has to arrive whole once its first bytes came; a peer that stalls in the
    // middle of a frame is closed. A silent connection between frames has no deadline.
    std::chrono::milliseconds frameTimeout { 5000 };
};

} // namespace rcall
