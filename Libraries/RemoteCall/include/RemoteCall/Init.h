#pragma once

namespace rcall {

// Keeps the remote-call layer initialised while at least one holder exists (one per library
// handle, one for the service). It changes no process-wide state: no signal handler is
// installed; sends use MSG_NOSIGNAL instead.
class Init
{
public:
    // Counts one more holder.
    Init();
    // Counts one holder less.
    ~Init();
    Init (const Init&) = delete;
    Init& operator= (const Init&) = delete;

    // Number of live holders.
    static int getInitCount();
};

} // namespace rcall
