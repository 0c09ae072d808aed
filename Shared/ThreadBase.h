#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

// A worker object that owns its thread: start waits until the thread runs, stop asks the
// worker's loop to end and joins it. Derived classes supply the loop.
class ThreadBase
{
public:
    // Stops a thread that still runs (the base's own stop; derived parts must stop first).
    virtual ~ThreadBase();

    // Starts the worker thread and returns once it runs; true when a run already stands.
    virtual bool start();
    // Requests the loop's end and joins the thread; false when no thread ran.
    virtual bool stop();
    // The worker's body, run on the worker thread.
    virtual void threadMainLoop() = 0;
    // Resets the flags for a fresh run.
    virtual void clear();

    // Marks the thread as started and wakes the waiter in start().
    void setStarted (bool value);

protected:
    // True once stop() has asked the loop to end (read under `mutex`).
    bool isStopRequested();

    std::thread thread;
    std::mutex mutex;
    std::condition_variable condition;
    bool started = false;
    bool stopRequested = false;

private:
    friend void threadBaseEntry (ThreadBase*);
};
