#pragma once
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <thread>

// One running request, shared by the provider's request table and the request's own thread.
struct HttpRequestThreadData
{
    std::thread m_thread;                         // the request's thread; joined once it has ended
    std::shared_ptr<juce::InputStream> m_stream;  // the response stream while it exists (guarded by the table's mutex)
    std::atomic<bool> m_cancelled { false };      // set when the request is abandoned
    bool m_ended = false;                         // the thread has passed its last step (guarded by the table's mutex)
};
