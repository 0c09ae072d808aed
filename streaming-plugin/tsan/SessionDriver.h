#pragma once
#include "JobTransport.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// The relay side of the concurrency job, on a thread of its own as a transport's receive thread
// is: for every connection handed to it, it opens the connection, reports the session as
// connected with the relay's status and audio configuration, streams main and talkback packets,
// and then ends the session one of three ways in turn: the connection drops, the relay says the
// owner left, or it waits for the user to disconnect on the message thread.
class SessionDriver
{
public:
    // How a session driven here ends.
    enum class Ending
    {
        connectionLost,   // the transport reports a failed connection
        ownerLeft,        // the relay's "disconnect" with reason 2
        userDisconnects   // the message thread disconnects; the driver waits for it
    };

    SessionDriver();
    // Stops the thread; sessions still open are left as they are.
    ~SessionDriver();

    // Hands over a connection the session has just started on (message thread).
    void Drive (std::shared_ptr<JobTransport> transport);
    // True while a connection is queued or being driven.
    bool IsBusy() const { return m_busy.load(); }
    // Sessions reported connected so far.
    int ConnectedReports() const { return m_connected.load(); }
    // Audio packets delivered so far.
    int PacketsDelivered() const { return m_packets.load(); }

    // The ending of the `index`th session.
    static Ending EndingOf (int index) { return static_cast<Ending> (index % 3); }

private:
    void Run();
    void DriveOne (JobTransport& transport, int index);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<JobTransport>> m_queue;
    bool m_stop = false;
    std::atomic<bool> m_busy { false };
    std::atomic<int> m_connected { 0 };
    std::atomic<int> m_packets { 0 };
    std::thread m_thread;
};
