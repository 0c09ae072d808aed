// A GoogleTest main for tests that use JUCE: the message manager lives on the main thread
// for the whole run, so tests can construct components and run the message loop.
#include "testkit/JuceTestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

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

} // namespace testkit

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
