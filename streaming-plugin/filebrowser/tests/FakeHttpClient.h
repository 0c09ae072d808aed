#pragma once
#include <HttpStreamClient.h>

#include <mutex>
#include <thread>
#include <vector>

// An HTTP client that sends nothing: it records every run, reports the start on the caller's
// thread as the real client does, and finishes a request on a worker thread when told to.
class FakeHttpClient : public HttpStreamClient
{
public:
    // One recorded run.
    struct Run
    {
        juce::String url, body;
        int timeoutMs = -1;
        std::shared_ptr<HttpStreamResponseContext> context;
    };

    ~FakeHttpClient() override { joinWorkers(); }

    void setHttpStreamResponseOwner (HttpStreamResponseOwner* newOwner) override
    {
        std::lock_guard<std::mutex> lock (ownerLock);
        owner = newOwner;
        ++ownerChanges;
    }

    void run (const juce::URL& url, const juce::String& body, const int& timeoutMs,
              std::shared_ptr<HttpStreamResponseContext> context) override
    {
        {
            std::lock_guard<std::mutex> lock (runsLock);
            runs.push_back ({ url.toString (true), body, timeoutMs, context });
        }
        std::lock_guard<std::mutex> lock (ownerLock);
        if (owner != nullptr)
            owner->onUpdate (true, false, context);
    }

    // From a worker thread: ends the connection attempt of run `index`, then answers it with text.
    void finish (size_t index, const juce::String& text)
    {
        const auto context = runAt (index).context;
        workers.emplace_back ([this, context, text]
        {
            std::lock_guard<std::mutex> lock (ownerLock);
            if (owner != nullptr)
            {
                owner->onUpdate (false, true, context);
                owner->onResponse (text, context);
            }
        });
        joinWorkers();
    }

    // From a worker thread: one report with the given flags, answer and context as they stand.
    void reportFromWorker (bool busy, bool finished, const juce::String* text,
                           std::shared_ptr<HttpStreamResponseContext> context)
    {
        workers.emplace_back ([=]
        {
            std::lock_guard<std::mutex> lock (ownerLock);
            if (owner == nullptr)
                return;
            if (text != nullptr)
                owner->onResponse (*text, context);
            else
                owner->onUpdate (busy, finished, context);
        });
        joinWorkers();
    }

    // The runs so far.
    size_t runCount() const
    {
        std::lock_guard<std::mutex> lock (runsLock);
        return runs.size();
    }

    // A copy of run `index`.
    Run runAt (size_t index) const
    {
        std::lock_guard<std::mutex> lock (runsLock);
        return runs.at (index);
    }

    // The owner now registered.
    HttpStreamResponseOwner* currentOwner() const
    {
        std::lock_guard<std::mutex> lock (ownerLock);
        return owner;
    }

    // How often the owner was set.
    int ownerChangeCount() const
    {
        std::lock_guard<std::mutex> lock (ownerLock);
        return ownerChanges;
    }

private:
    void joinWorkers()
    {
        for (auto& t : workers)
            t.join();
        workers.clear();
    }

    mutable std::mutex ownerLock, runsLock;
    HttpStreamResponseOwner* owner = nullptr;
    int ownerChanges = 0;
    std::vector<Run> runs;
    std::vector<std::thread> workers;
};
