#include "testkit/JuceTestSupport.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace testkit {

bool runMessageLoopUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto* mm = juce::MessageManager::getInstance();
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        mm->runDispatchLoopUntil (2);
    }
    return true;
}

void runMessageLoopFor (std::chrono::milliseconds duration)
{
    runMessageLoopUntil ([] { return false; }, duration);
}

bool runPendingMessages (std::chrono::milliseconds timeout)
{
    // Messages are handled in the order they were posted: once a marker posted now has run,
    // so has everything before it. A second marker covers what the first round posted.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int round = 0; round < 2; ++round)
    {
        auto reached = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([reached] { *reached = true; });
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        if (! runMessageLoopUntil ([&] { return *reached; }, left))
            return false;
    }
    return true;
}

} // namespace testkit
