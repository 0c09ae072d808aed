#pragma once
#include <juce_events/juce_events.h>

#include <functional>

// Hands work from any thread to the message thread for an object that lives there. Work that
// arrives after the poster is gone, or when no message loop runs, is dropped unrun.
class MessageThreadPoster
{
public:
    // Made on the message thread, as a member of the object that the work touches.
    MessageThreadPoster();
    // Drops every call still on its way. Message thread.
    ~MessageThreadPoster();

    // Queues work for the message thread; false when no message loop takes it. Any thread.
    bool post (std::function<void()> work) const;

private:
    // Shared with every queued call; only the message thread reads or clears it.
    struct Liveness : juce::ReferenceCountedObject
    {
        bool alive = true;
    };

    const juce::ReferenceCountedObjectPtr<Liveness> m_liveness;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadPoster)
};
