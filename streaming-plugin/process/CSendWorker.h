#pragma once
#include "CMyThread.h"

#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// The thread that packs, encodes and sends what the audio thread queued: a "send" worker that
// runs one long task, a pass over the queues each time it is woken. The audio thread wakes it
// through a semaphore, which neither locks nor allocates.
class CSendWorker
{
public:
    // `pass` drains the queues; it runs on the worker, one pass at a time.
    explicit CSendWorker (std::function<void()> pass);
    // Stops the worker.
    ~CSendWorker();
    CSendWorker (const CSendWorker&) = delete;
    CSendWorker& operator= (const CSendWorker&) = delete;

    // Starts the worker thread (once).
    void Start();
    // Ends the worker thread after its current pass; later wakes do nothing.
    void Stop();
    // Asks for a pass. Any thread, the audio thread included: never blocks, never allocates.
    void Wake();
    // Returns once a pass that began after this call has ended (at once when the worker does
    // not run). Not on the worker, nor while paused.
    void WaitForPass();
    // Keeps the worker between passes while it lives, so what the passes use can be rebuilt.
    class ScopedPause
    {
    public:
        explicit ScopedPause (CSendWorker& worker) : m_lock (worker.m_passLock) {}

    private:
        std::lock_guard<std::mutex> m_lock;
    };
    // The worker's thread (its name, priority and id).
    juce::Thread& GetThread() { return m_thread; }

private:
    static constexpr long kIdlePassMs = 10; // a pass at least this often while queued samples wait
    void Loop();

    std::function<void()> m_pass;
    sem_t m_wake;
    std::mutex m_passLock;                   // held by a pass and by a pause
    std::mutex m_doneMutex;
    std::condition_variable m_done;
    std::atomic<uint64_t> m_requested { 0 }; // passes asked for by WaitForPass
    uint64_t m_completed = 0;                // under m_doneMutex
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_running { false };
    CMyThread m_thread { "send" };
};
