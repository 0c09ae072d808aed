#pragma once
#include <cstddef>
#include <deque>
#include <mutex>

// A locked queue through which other threads hand items to one consumer thread. Each
// operation holds the lock only for itself.
template <typename Item>
class SafeQueue
{
public:
    SafeQueue() = default;
    virtual ~SafeQueue() = default;
    SafeQueue (const SafeQueue&) = delete;
    SafeQueue& operator= (const SafeQueue&) = delete;

    // Appends a copy of the item.
    void push (const Item& item)
    {
        std::lock_guard<std::mutex> lock (mutex);
        items.push_back (item);
    }

    // A copy of the first item; the caller makes sure the queue is not empty.
    Item front()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return items.front();
    }

    // Removes the first item (nothing when empty).
    void pop()
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (! items.empty())
            items.pop_front();
    }

    // Number of queued items.
    std::size_t size()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return items.size();
    }

private:
    std::mutex mutex;
    std::deque<Item> items;
};
