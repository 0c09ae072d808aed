#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A periodic task on a thread of its own. Stopping (Stop or destruction) is never lost and
// no task starts after it: the flag is cleared, then the mutex that the wait and the task
// hold is taken before the wake-up, and the loop tests the flag under that mutex.
class CMyTimer
{
public:
    CMyTimer() = default;
    // Stops the timer and joins its thread.
    ~CMyTimer();
    CMyTimer (const CMyTimer&) = delete;
    CMyTimer& operator= (const CMyTimer&) = delete;

    // Starts the thread: runs `task` every `intervalMs` (at once and repeatedly when 0).
    // Ignored while the timer's thread exists; a stop before it does not keep it from starting.
    void Start (unsigned intervalMs, std::function<void()> task);
    // Stops the timer and waits for its thread; callable more than once, never from the task.
    void Stop();
    // True from Start until Stop.
    bool IsRunning() const;

private:
    void Loop (unsigned intervalMs, const std::function<void()>& task);

    std::thread m_thread;
    std::condition_variable m_wake;
    std::mutex m_mutex;
    std::atomic<bool> m_running { true };
};
