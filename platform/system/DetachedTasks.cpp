// Detached threads, counted so that code can be unloaded only after they finish.
#include "system/DetachedTasks.h"
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
struct Tracker
{
    std::mutex lock;
    std::condition_variable done;
    int running = 0;
};

Tracker& tracker()
{
    // Allocated once and left undeleted, so a task that ends while static objects are being
    // destroyed at exit still finds a live mutex and counter.
    static auto* t = new Tracker();
    return *t;
}
} // namespace

extern "C" {

bool tolvane_task_detach (void (*work) (void*), void* context)
{
    if (work == nullptr)
        return false;
    auto& t = tracker();
    {
        std::lock_guard<std::mutex> g (t.lock);
        // Counted before the thread is created. If the new thread did the counting, a wait
        // straight after this call could see 0 and return before the work had begun.
        ++t.running;
    }
    try
    {
        std::thread ([work, context] {
            work (context);
            auto& tr = tracker();
            std::lock_guard<std::mutex> g (tr.lock);
            --tr.running;
            tr.done.notify_all();
        }).detach();
        return true;
    }
    catch (...)
    {
        // Creating the thread threw, so no task exists to undo the increment; it is taken back
        // here and waiters test the count again.
        std::lock_guard<std::mutex> g (t.lock);
        --t.running;
        t.done.notify_all();
        return false;
    }
}

int tolvane_tasks_running()
{
    auto& t = tracker();
    std::lock_guard<std::mutex> g (t.lock);
    return t.running;
}

bool tolvane_tasks_wait (int timeoutMillis)
{
    auto& t = tracker();
    std::unique_lock<std::mutex> g (t.lock);
    return t.done.wait_for (g, std::chrono::milliseconds (timeoutMillis), [&] { return t.running == 0; });
}

} // extern "C"
