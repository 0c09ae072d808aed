/*
 * Calls a task periodically on a dedicated thread. Loop() owns m_mutex except while it sleeps on
 * m_wake, so the task runs with the mutex held and Stop() has to wait for a call in progress.
 */
#include "CMyTimer.h"

#include <chrono>

CMyTimer::~CMyTimer()
{
    Stop();
}

void CMyTimer::Start (unsigned intervalMs, std::function<void()> task)
{
    if (m_thread.joinable())
        return;
    m_running = true;
    m_thread = std::thread ([this, intervalMs, t = std::move (task)] { Loop (intervalMs, t); });
}

void CMyTimer::Stop()
{
    // Cleared before the lock is taken, so a task that runs back to back cannot starve the stop.
    m_running = false;
    {
        // Once this lock is obtained, the loop is either asleep or yet to test the flag. Without
        // it, the wake-up could fall between the test and the sleep and be missed.
        std::lock_guard<std::mutex> lock (m_mutex);
    }
    m_wake.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool CMyTimer::IsRunning() const
{
    // The flag is initially true, so before the first Start it is the joinable test that answers
    // false.
    return m_running && m_thread.joinable();
}

void CMyTimer::Loop (unsigned intervalMs, const std::function<void()>& task)
{
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds (intervalMs);
    std::unique_lock<std::mutex> lock (m_mutex);
    while (m_running)
    {
        if (intervalMs == 0)
        {
            task();
        }
        else
        {
            // Measured afresh after each call, so the task's own time adds to the period: a 10 ms
            // interval with a 4 ms task gives a call about every 14 ms.
            const auto start = Clock::now();
            m_wake.wait_for (lock, interval, [this] { return ! m_running; });
            if (m_running && Clock::now() - start >= interval)
                task();
        }
    }
}
