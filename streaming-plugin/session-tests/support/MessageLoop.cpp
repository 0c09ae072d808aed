/*
 * Waits on the message thread by dispatching JUCE messages in short slices and rechecking a
 * condition between them.
 */
#include "MessageLoop.h"

#include <juce_events/juce_events.h>

namespace session_testing
{
bool PumpUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto* mm = juce::MessageManager::getInstance();
    while (! condition())
    {
        // One last check, for a condition the final slice made true.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        mm->runDispatchLoopUntil (2);
    }
    return true;
}

void PumpFor (std::chrono::milliseconds duration)
{
    PumpUntil ([] { return false; }, duration);
}
} // namespace session_testing
