/*
 * Runs a worker loop on a thread of its own: start resets the flags, launches the thread and waits
 * until it reports itself, while stop raises a flag, joins and resets again. Both flags are read
 * and written under the mutex.
 */
#include "ThreadBase.h"

void threadBaseEntry (ThreadBase* self)
{
    self->setStarted (true);
    self->threadMainLoop();
}

ThreadBase::~ThreadBase()
{
    ThreadBase::stop();
}

bool ThreadBase::start()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (started)
            return true;
    }
    clear();
    thread = std::thread (threadBaseEntry, this);
    std::unique_lock<std::mutex> lock (mutex);
    condition.wait (lock, [this] { return started; });
    return started;
}

bool ThreadBase::stop()
{
    if (! thread.joinable())
        return false;
    {
        std::lock_guard<std::mutex> lock (mutex);
        stopRequested = true;
    }
    // Wakes a loop that sleeps on the condition, so that it can see the request before the join
    // waits for it.
    condition.notify_all();
    thread.join();
    clear();
    return true;
}

void ThreadBase::clear()
{
    std::lock_guard<std::mutex> lock (mutex);
    started = false;
    stopRequested = false;
}

void ThreadBase::setStarted (bool value)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        started = value;
    }
    condition.notify_all();
}

bool ThreadBase::isStopRequested()
{
    std::lock_guard<std::mutex> lock (mutex);
    return stopRequested;
}
