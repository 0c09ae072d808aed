#pragma once
#include <cstdint>

namespace rcall { class Session; }

// How the service refers to a connection or a client: a unique id (the key; addresses can be
// reused) and an address for log lines only. A connection's id is the layer's session id; a
// client's registry key is numbered by the link server when it authenticates.
struct LinkSession
{
    std::uint64_t id = 0;          // unique for the service's life; 0 for none
    const void* address = nullptr; // printed with %p, never dereferenced

    // The session of the call being dispatched on this thread (none outside a call).
    static LinkSession current();
    // The given layer session.
    static LinkSession of (const rcall::Session& session);

    // True for a real session.
    explicit operator bool() const { return id != 0; }
    bool operator== (const LinkSession& other) const { return id == other.id; }
    bool operator!= (const LinkSession& other) const { return id != other.id; }
    bool operator< (const LinkSession& other) const { return id < other.id; }
};
