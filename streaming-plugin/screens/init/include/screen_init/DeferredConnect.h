#pragma once
#include <juce_events/juce_events.h>

#include <functional>

namespace screen_init
{

// Holds a connection attempt made while the last session is still closing (the engine refuses
// one until then) and makes it as soon as that session is idle. The message thread only looks
// again every 50 ms; it never waits. A newer attempt replaces one still held, and destroying the
// holder drops it. Message thread only.
class DeferredConnect : private juce::Timer
{
public:
    // `closing` tells whether the last session is still closing.
    explicit DeferredConnect (std::function<bool()> closing);
    ~DeferredConnect() override;

    // Makes `attempt` now unless the last session is still closing, else once it has closed.
    void Run (std::function<void()> attempt);
    // True while an attempt waits.
    bool IsHolding() const { return m_attempt != nullptr; }

private:
    void timerCallback() override;

    std::function<bool()> m_closing;
    std::function<void()> m_attempt;
};

} // namespace screen_init
