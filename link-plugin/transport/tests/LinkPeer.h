#pragma once
// A link instance in a helper process (`link_transport_peer`), driven one command at a time.
#include <testkit/ChildProcess.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

namespace linktest {

// The link time stamp every process of a test reads when time stands still for it: no beat goes
// stale, however late a busy machine runs one of them. For tests whose subject is not the beat;
// the test process holds a ScopedFakeClock at the same stamp.
constexpr std::uint32_t kStillTime = 1000000;

// The link clock a helper runs on: the system's, or still at kStillTime.
enum class PeerClock { Real, Still };

class LinkPeer
{
public:
    // Starts the helper with the test's object-name prefix.
    explicit LinkPeer (const std::string& prefix, PeerClock clock = PeerClock::Real);
    // Asks it to quit (it detaches) and waits a little; a peer that does not go is killed.
    ~LinkPeer();

    // Sends one command and returns its answer line; empty when none came within `bound`.
    std::string call (const std::string& command, std::chrono::milliseconds bound = std::chrono::seconds (10));
    // Sends one command without waiting for its answer (see answer()).
    void send (const std::string& command);
    // The next answer line not yet handed out, waiting at most `bound`; empty when none came.
    std::string answer (std::chrono::milliseconds bound);
    // The helper's process id.
    int pid() const { return process.pid(); }
    // The state letter of the helper's process (R, S, T for stopped, Z for killed but not yet
    // waited for ...), or 0 once gone. Does not wait for it.
    char state();
    // The threads the helper's process still has, or -1 once it cannot be read. A killed
    // helper is dead only once its state is 'Z' and this is 1: its other threads may outlive
    // the first one.
    int threads();
    // Inode numbers of the shared-memory objects of that full name the helper has mapped now
    // (also one whose name has since been removed).
    std::set<unsigned long> mappedObjects (const std::string& fullName);
    // Everything the helper wrote to its standard error so far (its log lines).
    std::string log() { return process.readError(); }
    // How long the helper's last `command` (a command's first word, or "quit" for the quit's
    // detach) took by its own clock, from its start to its answer; -1 ms when it said none.
    std::chrono::milliseconds took (const std::string& command);
    // True when the helper's log holds `text`.
    bool logged (const std::string& text) { return log().find (text) != std::string::npos; }

    testkit::ChildProcess process;

private:
    std::size_t consumed = 0;   // bytes of standard output already handed out as answers
};

} // namespace linktest
