/*
 * Runs queued tasks one after another on a worker thread, using the wait and notify of
 * juce::Thread. RunAsync() appends under m_tasksMutex and then notifies; run() moves the front
 * task out under the same mutex and calls it with the mutex free, so a task may post more. Exit()
 * raises the thread's exit flag, which the loop tests before taking a task, so work still queued
 * at that point is not run. The atomic state only reports progress and does not steer the loop.
 */
#include "CMyThread.h"

#include "LogText.h"

#include <chrono>
#include <thread>

namespace
{
const char* stateText (int32_t state)
{
    switch (state)
    {
        case CMyThread::kWaiting: return "running pedning";
        case CMyThread::kRunningTask: return "in function";
        case CMyThread::kExitSync: return "exit requested synched";
        case CMyThread::kExitAsync: return "exit requested async";
        case CMyThread::kEnded: return "thread exit";
        default: return "not run";
    }
}
} // namespace

CMyThread::CMyThread (const std::string& name)
    : juce::Thread (juce::String::fromUTF8 (name.c_str())), m_name (name)
{
}

CMyThread::~CMyThread()
{
    // The worker uses the mutex, queue and name of this object, so it has to end before they are
    // destroyed.
    Exit (true);
    std::lock_guard<std::mutex> lock (m_tasksMutex);
    m_tasks.clear();
}

void CMyThread::SetState (int32_t state)
{
    m_state = state;
    if (m_verbose)
        LogText ("CMyThread", "(\"%s\") SetState: %s", m_name.c_str(), stateText (state));
}

void CMyThread::RunAsync (const std::function<void()>& task)
{
    if (m_verbose)
        LogText ("CMyThread", "(\"%s\") RunAsync()", m_name.c_str());
    {
        std::lock_guard<std::mutex> lock (m_tasksMutex);
        m_tasks.push_back (task);
    }
    notify();
}

void CMyThread::Clear()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock (m_tasksMutex);
        dropped.swap (m_tasks);
    }
    // Destroyed outside the lock: a task's captures may post again from their destructors.
}

size_t CMyThread::GetQueuedCount()
{
    std::lock_guard<std::mutex> lock (m_tasksMutex);
    return m_tasks.size();
}

void CMyThread::Exit (bool sync)
{
    const bool onWorker = isThreadRunning() && getCurrentThreadId() == getThreadId();
    // A synchronous exit on the worker itself would wait for its own end.
    jassert (! (sync && onWorker));
    // Where jassert compiles to nothing, this turns the request into an asynchronous one instead
    // of a deadlock.
    if (onWorker)
        sync = false;

    // The state is written before the worker is woken, so that its final "loop ended"
    // state is never overwritten by the request.
    if (sync)
        SetState (kExitSync);
    else
    {
        // Read before SetState() replaces it with kExitAsync.
        m_stateBeforeExit = m_state.load();
        m_asyncExitRequested = true;
        SetState (kExitAsync);
    }
    signalThreadShouldExit();
    notify();
    if (sync)
    {
        // Has no time limit: a task in progress runs to its end first. A thread that was never
        // started passes straight through.
        while (isThreadRunning())
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        LogText ("CMyThread", "(\"%s\") Exit - wait over", m_name.c_str());
    }
}

void CMyThread::run()
{
    LogText ("CMyThread", "(\"%s\") run()", m_name.c_str());
    for (;;)
    {
        if (threadShouldExit())
            break;
        SetState (kWaiting);
        bool queueEmpty;
        {
            std::lock_guard<std::mutex> lock (m_tasksMutex);
            queueEmpty = m_tasks.empty();
        }
        // -1 sleeps until notified; 0 only polls, as work is already there. A post arriving
        // between the check and the wait is not lost, because its notification stays signalled and
        // ends the wait at once.
        wait (queueEmpty ? -1 : 0);
        if (threadShouldExit())
            break;

        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock (m_tasksMutex);
            // The queue can be empty here if Clear() ran since the check, or if the wait ended on
            // the notification of a task already taken.
            if (m_tasks.empty())
                continue;
            task = std::move (m_tasks.front());
            m_tasks.pop_front();
        }
        SetState (kRunningTask);
        task();
        // Captures are destroyed on the worker with the mutex free, so their destructors may post
        // again.
        task = nullptr;
    }
    SetState (kEnded);
}
