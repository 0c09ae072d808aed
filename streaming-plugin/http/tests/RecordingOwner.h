#pragma once
#include "HttpStreamResponseOwner.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// An owner that writes down every callback, with the thread it came on, for tests to inspect.
class RecordingOwner : public HttpStreamResponseOwner
{
public:
    // One callback as it arrived.
    struct Event
    {
        bool isResponse = false;
        bool busy = false, finished = false;   // onUpdate's flags
        juce::String text;                     // onResponse's text
        HttpStreamResponseContext* context = nullptr;
        std::thread::id thread;
    };

    // Runs inside every callback, before it is recorded (for tests that block a callback).
    std::function<void()> duringCallback;

    void onUpdate (const bool& busy, const bool& finished, std::shared_ptr<HttpStreamResponseContext> context) override
    {
        Event e;
        e.busy = busy;
        e.finished = finished;
        e.context = context.get();
        record (e);
    }

    void onResponse (const juce::String& text, std::shared_ptr<HttpStreamResponseContext> context) override
    {
        Event e;
        e.isResponse = true;
        e.text = text;
        e.context = context.get();
        record (e);
    }

    // Copies of the callbacks so far.
    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return recorded;
    }

    // Waits until at least count callbacks arrived.
    bool waitForEvents (size_t count, std::chrono::milliseconds timeout = std::chrono::seconds (10)) const
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, timeout, [&] { return recorded.size() >= count; });
    }

    // The texts of the onResponse callbacks so far.
    std::vector<juce::String> responses() const
    {
        std::vector<juce::String> texts;
        for (const auto& e : events())
            if (e.isResponse)
                texts.push_back (e.text);
        return texts;
    }

private:
    void record (Event e)
    {
        if (duringCallback)
            duringCallback();
        e.thread = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock (mutex);
            recorded.push_back (e);
        }
        changed.notify_all();
    }

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Event> recorded;
};
