/*
 * Checks a repeating timer against the steady clock: when the first run comes, that runs repeat,
 * and that none follows once Stop has returned. The task and the test run at the same time, so
 * they share only atomics. Upper time limits are generous to tolerate a loaded machine, while the
 * lower limit is the exact interval.
 */
#include "CMyTimer.h"

#include <testkit/Wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST (CMyTimer, FirstRunComesAfterTheIntervalThenRepeats)
{
    std::atomic<int> runs { 0 };
    std::atomic<long long> firstAfterMs { -1 };
    // Taken before Start, so the measured time includes the timer's whole wait and cannot come out
    // shorter than it.
    const auto start = Clock::now();
    CMyTimer timer;
    timer.Start (30, [&] {
        // fetch_add returns the count before adding, so only the first run sees 0 and stores its
        // time.
        if (runs.fetch_add (1) == 0)
            firstAfterMs = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
    });
    ASSERT_TRUE (testkit::waitUntil ([&] { return runs.load() >= 3; }, 5s));
    EXPECT_GE (firstAfterMs.load(), 30);
}

TEST (CMyTimer, StopIsNeverLostAndNoTaskRunsAfterIt)
{
    // Stops land at random points of the cycle, including while the task runs.
    for (int round = 0; round < 50; ++round)
    {
        std::atomic<bool> stopped { false };
        std::atomic<int> afterStop { 0 };
        {
            CMyTimer timer;
            // Intervals cycle through 0, 1 and 2 ms, while the task's sleep grows to 490 µs and
            // the delay before Stop to 1813 µs.
            timer.Start (static_cast<unsigned> (round % 3), [&] {
                if (stopped.load())
                    ++afterStop;
                std::this_thread::sleep_for (std::chrono::microseconds (round * 10));
            });
            std::this_thread::sleep_for (std::chrono::microseconds (round * 37));
            timer.Stop();
            // Set only after Stop has returned, so a task that reads true was running after the
            // stop.
            stopped = true;
        }
        EXPECT_EQ (afterStop.load(), 0) << round;
    }
}

TEST (CMyTimer, StopBeforeTheFirstIntervalRunsNothingAndReturnsPromptly)
{
    std::atomic<int> runs { 0 };
    const auto start = Clock::now();
    {
        CMyTimer timer;
        timer.Start (60000, [&] { ++runs; });
        std::this_thread::sleep_for (5ms);
    }
    // The interval is 60 s, so finishing within 5 s shows that destruction cut the wait short.
    EXPECT_LT (Clock::now() - start, 5s);
    EXPECT_EQ (runs.load(), 0);
}

// Stopping a timer that never started, twice, leaves it stopped and does not spoil it: a later
// start runs the task, and stopping that twice ends it for good.
TEST (CMyTimer, StopWithoutStartAndTwiceIsHarmless)
{
    std::atomic<int> runs { 0 };
    CMyTimer timer;
    timer.Stop();
    timer.Stop();
    EXPECT_FALSE (timer.IsRunning());
    timer.Start (10, [&] { ++runs; });
    EXPECT_TRUE (timer.IsRunning());
    ASSERT_TRUE (testkit::waitUntil ([&] { return runs.load() >= 1; }, 5s)) << "a start after the stops never fired";
    timer.Stop();
    timer.Stop();
    EXPECT_FALSE (timer.IsRunning());
    const int afterStop = runs.load();
    // Five intervals of 10 ms, enough for a timer that is still alive to raise the count.
    std::this_thread::sleep_for (50ms);
    EXPECT_EQ (runs.load(), afterStop);
}
