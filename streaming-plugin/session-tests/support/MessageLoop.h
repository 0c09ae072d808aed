#pragma once
#include <chrono>
#include <functional>

namespace session_testing
{
// Runs the JUCE message loop on the calling (message) thread until `condition` holds or
// `timeout` passes; returns the condition's last value. Sessions post their disconnects there.
bool PumpUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout);
// Runs the message loop for `duration`.
void PumpFor (std::chrono::milliseconds duration);
} // namespace session_testing
