// The shared work queue: one thread runs due items in order; manual mode leaves them to drain().
#include "system/Dispatch.h"
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

struct TolDispatchQueue
{
    struct Item
    {
        void* context;
        dispatch_function_t work;
    };

    std::mutex lock;
    std::condition_variable changed;
    // The sequence number breaks ties: two items posted with due time 0 get keys (0, 0) and (0,
    // 1), so the earlier post sorts first.
    std::multimap<std::pair<dispatch_time_t, uint64_t>, Item> items;   // (due, sequence) -> work
    uint64_t sequence = 0;
    // Items taken from the map whose work has not yet returned, on whichever thread runs them.
    // Each successful takeDue() must be paired with one finished(), or a flush would wait for
    // ever.
    int running = 0;
    bool manual = false;
    bool threadStarted = false;

    void post (dispatch_time_t due, void* context, dispatch_function_t work)
    {
        std::lock_guard<std::mutex> g (lock);
        items.emplace (std::make_pair (due, sequence++), Item { context, work });
        if (! threadStarted)
        {
            // Set under the lock, so two threads posting at the same time cannot both start a
            // queue thread. The new thread then blocks on this lock until post() returns.
            threadStarted = true;
            std::thread ([this] { run(); }).detach();   // lives for the process
        }
        changed.notify_all();
    }

    // Takes the first item due at `now` (any item when `now` is the largest time), marking it running.
    bool takeDue (dispatch_time_t now, Item& out)
    {
        // The caller must hold the lock. The map is sorted by due time, so if its first item is
        // not due, no other item is.
        if (items.empty() || items.begin()->first.first > now)
            return false;
        out = items.begin()->second;
        items.erase (items.begin());
        ++running;
        return true;
    }

    void finished()
    {
        std::lock_guard<std::mutex> g (lock);
        --running;
        changed.notify_all();
    }

    void run()
    {
        std::unique_lock<std::mutex> g (lock);
        for (;;)
        {
            Item item {};
            if (! manual && takeDue (tolvane_hosttime_nanos(), item))
            {
                // The lock is released around the work because an item may post further items, and
                // post() takes the same non-recursive mutex.
                g.unlock();
                item.work (item.context);
                finished();
                g.lock();
                continue;
            }
            // The host clock may be a test clock that moves without telling us: look again soon.
            changed.wait_for (g, std::chrono::milliseconds (items.empty() ? 50 : 2));
        }
    }
};

namespace {
TolDispatchQueue& globalQueue()
{
    static auto* q = new TolDispatchQueue();   // never destroyed: its thread runs until exit
    return *q;
}
} // namespace

extern "C" {

dispatch_queue_t dispatch_get_global_queue (long, unsigned long) { return &globalQueue(); }

dispatch_time_t dispatch_time (dispatch_time_t when, int64_t delta)
{
    const uint64_t base = when == DISPATCH_TIME_NOW ? tolvane_hosttime_nanos() : when;
    // A step back past zero stops at 0 instead of wrapping: a base of 100 with a delta of -300
    // gives 0, while 500 with -300 gives 200.
    if (delta < 0)
        return base > (uint64_t) -delta ? base - (uint64_t) -delta : 0;
    return base + (uint64_t) delta;
}

void dispatch_async_f (dispatch_queue_t q, void* context, dispatch_function_t work)
{
    if (q != nullptr && work != nullptr)
        q->post (0, context, work);
}

void dispatch_after_f (dispatch_time_t when, dispatch_queue_t q, void* context, dispatch_function_t work)
{
    if (q != nullptr && work != nullptr)
        q->post (when, context, work);
}

void tolvane_dispatch_set_manual (bool manual)
{
    auto& q = globalQueue();
    std::lock_guard<std::mutex> g (q.lock);
    q.manual = manual;
    // Wakes the queue thread, so that work already due starts promptly when manual mode ends.
    q.changed.notify_all();
}

int tolvane_dispatch_drain()
{
    auto& q = globalQueue();
    int count = 0;
    for (;;)
    {
        TolDispatchQueue::Item item {};
        {
            std::lock_guard<std::mutex> g (q.lock);
            // The clock is read again for each item, so work that an earlier item posted, or that
            // became due meanwhile, still runs in this drain.
            if (! q.takeDue (tolvane_hosttime_nanos(), item))
                return count;
        }
        item.work (item.context);
        q.finished();
        ++count;
    }
}

// An empty queue is not enough to stop, because an item still running on another thread may post
// more; the loop sleeps until that item finishes and then looks again. Do not call this from a
// queued item: that item is itself counted in `running`, so the count could not reach 0.
int tolvane_dispatch_flush_all()
{
    auto& q = globalQueue();
    int count = 0;
    std::unique_lock<std::mutex> g (q.lock);
    for (;;)
    {
        TolDispatchQueue::Item item {};
        // No due time is greater than the largest time, so the first item is taken however far
        // ahead it lies.
        if (q.takeDue (DISPATCH_TIME_FOREVER, item))
        {
            g.unlock();
            item.work (item.context);
            q.finished();
            ++count;
            g.lock();
        }
        else if (q.running > 0)
            q.changed.wait (g);
        else
            return count;
    }
}

int tolvane_dispatch_pending()
{
    auto& q = globalQueue();
    std::lock_guard<std::mutex> g (q.lock);
    return (int) q.items.size();
}

} // extern "C"
