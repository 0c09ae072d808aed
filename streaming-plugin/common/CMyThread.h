#pragma once
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

// A named worker that runs posted tasks one at a time, in posting order, on its own thread.
// The owner starts it with startThread(priority); tasks posted earlier wait in the queue.
class CMyThread : public juce::Thread
{
public:
    // What the worker is doing (diagnostics).
    enum State : int32_t
    {
        kNotRun = 0,
        kWaiting = 1,
        kRunningTask = 2,
        kExitSync = 3,
        kExitAsync = 4,
        kEnded = 5
    };

    // Creates the worker with its name; the thread is not started.
    explicit CMyThread (const std::string& name);
    // Exits synchronously, then drops every task that never ran.
    ~CMyThread() override;

    // Queues a copy of `task` and wakes the worker. Callable from any thread.
    void RunAsync (const std::function<void()>& task);
    // Drops every queued task (not the one running) and frees the queue's storage.
    void Clear();
    // Asks the loop to end; with `sync` waits until the thread has ended. Never call with
    // `sync` true on the worker itself (it would wait for its own end).
    void Exit (bool sync);

    // Current state (a State value).
    int32_t GetState() const { return m_state.load(); }
    // State when an asynchronous exit was requested.
    int32_t GetStateBeforeExit() const { return m_stateBeforeExit.load(); }
    // True once an asynchronous exit was requested.
    bool IsAsyncExitRequested() const { return m_asyncExitRequested.load(); }
    // Number of queued tasks.
    size_t GetQueuedCount();
    // Turns logging of every state change and post on or off.
    void SetVerbose (bool verbose) { m_verbose = verbose; }

    // The worker loop (juce::Thread).
    void run() override;

private:
    void SetState (int32_t state);

    std::mutex m_tasksMutex;
    std::deque<std::function<void()>> m_tasks;
    std::atomic<int32_t> m_state { 0 };
    std::atomic<bool> m_asyncExitRequested { false };
    std::atomic<int32_t> m_stateBeforeExit { 0 };
    std::atomic<bool> m_verbose { false };
    const std::string m_name;
};
