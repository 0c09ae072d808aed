#pragma once
#include <chrono>
#include <functional>

namespace testkit {

// Runs the JUCE message loop on the calling (message) thread until `condition` holds or
// `timeout` passes; returns the condition's last value. Tests built with the JUCE main only.
bool runMessageLoopUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Runs the JUCE message loop for `duration`.
void runMessageLoopFor (std::chrono::milliseconds duration);

} // namespace testkit
