/*
 * Runs the pass on one thread, woken by the semaphore or by a timeout. WaitForPass numbers its
 * request; Loop notes the latest number before a pass and publishes it afterwards, so a waiter is
 * released only by a pass that began after it asked, or by a stop.
 */
#include "CSendWorker.h"

#include "LogText.h"

#include <cerrno>
#include <ctime>

CSendWorker::CSendWorker (std::function<void()> pass) : m_pass (std::move (pass))
{
    sem_init (&m_wake, 0, 0);
}

CSendWorker::~CSendWorker()
{
    Stop();
    sem_destroy (&m_wake);
}

void CSendWorker::Start()
{
    if (m_running.exchange (true))
        return;
    m_thread.RunAsync ([this] { Loop(); });
    // Above the session's normal threads: a late pass delays every listener's audio.
    m_thread.startThread (juce::Thread::Priority::high);
}

void CSendWorker::Stop()
{
    m_stop = true;
    sem_post (&m_wake);
    m_thread.Exit (true);
    m_running = false;
    // Taking the mutex after setting m_stop closes the gap in which a waiter has tested its
    // condition but is not yet asleep and would miss the notification.
    std::lock_guard<std::mutex> lock (m_doneMutex);
    m_done.notify_all();
}

void CSendWorker::Wake()
{
    sem_post (&m_wake);
}

void CSendWorker::WaitForPass()
{
    if (! m_running || m_stop)
        return;
    const uint64_t target = ++m_requested;
    sem_post (&m_wake);
    std::unique_lock<std::mutex> lock (m_doneMutex);
    m_done.wait (lock, [&] { return m_completed >= target || m_stop; });
}

void CSendWorker::Loop()
{
    while (! m_stop)
    {
        // A wake comes once enough samples are queued; the timed pass sends a short tail that
        // waits when the host stops rendering, so no listener misses the last samples.
        timespec deadline {};
        clock_gettime (CLOCK_MONOTONIC, &deadline);
        // Carries into the seconds when needed: 995 ms plus 10 ms becomes one second more and 5
        // ms.
        deadline.tv_nsec += kIdlePassMs * 1000000L;
        if (deadline.tv_nsec >= 1000000000L)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        // The deadline is absolute, so a retry after a signal does not lengthen the wait. A
        // timeout also leaves the loop and leads to a pass.
        while (sem_clockwait (&m_wake, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR)
        {
        }
        if (m_stop)
            break;
        const uint64_t requested = m_requested.load();
        {
            std::lock_guard<std::mutex> lock (m_passLock);
            // An exception ends only this pass; the thread lives on and the completed count still
            // advances, so waiters do not hang.
            try
            {
                m_pass();
            }
            catch (const std::exception& e)
            {
                LogText ("Error", "Send pass failed: %s", e.what());
            }
            catch (...)
            {
                LogText ("Error", "Send pass failed");
            }
        }
        std::lock_guard<std::mutex> lock (m_doneMutex);
        if (requested > m_completed)
            m_completed = requested;
        m_done.notify_all();
    }
    std::lock_guard<std::mutex> lock (m_doneMutex);
    m_done.notify_all();
}
