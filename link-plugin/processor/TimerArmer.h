#pragma once
// Starts a juce::Timer on behalf of any thread. juce::Timer may only be inspected and started
// safely from the message thread, and its owner may be destroyed meanwhile, so the request is
// posted to the message thread and dropped once the owner has closed the armer.
#include <juce_events/juce_events.h>

#include <memory>

class TimerArmer
{
public:
    // Arms `timer` with `intervalMs`; the timer must outlive the armer or its close().
    TimerArmer (juce::Timer& timer, int intervalMs);

    // Closes the armer.
    ~TimerArmer();

    // From any thread: starts the timer on the message thread unless it is already running.
    // Returns at once; requests made while one is still on its way are folded into it.
    void arm();

    // Stops all future and pending arming; the owner calls it first thing in its destructor.
    void close();

private:
    struct State;
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (TimerArmer)
};
