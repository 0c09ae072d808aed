#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace testkit {

// Polls `condition` until it holds or `timeout` passes; returns its last value.
inline bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds step = std::chrono::milliseconds (2))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for (step);
    }
}

} // namespace testkit
