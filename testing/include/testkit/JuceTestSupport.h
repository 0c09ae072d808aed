#pragma once
#include <chrono>
#include <functional>

namespace testkit {

// Runs the JUCE message loop on the calling (message) thread until `condition` holds or
// `timeout` passes; returns the condition's last value. Tests built with the JUCE main only.
bool runMessageLoopUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Runs the JUCE message loop for `duration`.
void runMessageLoopFor (std::chrono::milliseconds duration);

// Runs the JUCE message loop until every message posted before the call, and every message
// those post in turn, has been handled (or `timeout` passes); returns whether that happened.
bool runPendingMessages (std::chrono::milliseconds timeout = std::chrono::seconds (10));

} // namespace testkit
