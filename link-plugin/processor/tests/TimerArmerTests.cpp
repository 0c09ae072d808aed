// Arming a message-thread timer from other threads, and closing the armer under fire.
#include "processor/TimerArmer.h"

#include "testkit/JuceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct CountingTimer : juce::Timer
{
    void timerCallback() override
    {
        stopTimer();
        ++fired;
    }
    std::atomic<int> fired { 0 };
};

void armFromThreads (TimerArmer& armer, int threads, int callsEach)
{
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&armer, callsEach] { for (int i = 0; i < callsEach; ++i) armer.arm(); });
    for (auto& w : workers)
        w.join();
}

TEST (TimerArmer, ABurstOfRequestsFromOtherThreadsFiresTheTimerOnce)
{
    CountingTimer timer;
    TimerArmer armer (timer, 20);

    armFromThreads (armer, 4, 50);
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return timer.fired.load() == 1; }, 5s));
    testkit::runMessageLoopFor (100ms);
    EXPECT_EQ (timer.fired.load(), 1);
    EXPECT_FALSE (timer.isTimerRunning());

    // Once it has fired it can be armed again.
    armFromThreads (armer, 1, 1);
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return timer.fired.load() == 2; }, 5s));
}

TEST (TimerArmer, ARunningTimerIsNotRestarted)
{
    // The armer's interval differs from the running one, so a restart shows in the interval
    // without reading the clock.
    CountingTimer timer;
    TimerArmer armer (timer, 20);
    timer.startTimer (60000);

    armFromThreads (armer, 1, 1);
    std::atomic<bool> delivered { false };
    juce::MessageManager::callAsync ([&delivered] { delivered = true; });   // queued after the arm
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return delivered.load(); }, 30s));
    EXPECT_TRUE (timer.isTimerRunning());
    EXPECT_EQ (timer.getTimerInterval(), 60000);
    EXPECT_EQ (timer.fired.load(), 0);
    timer.stopTimer();

    // Stopped, the same armer starts it again with its own interval.
    armFromThreads (armer, 1, 1);
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return timer.fired.load() == 1; }, 30s));
}

TEST (TimerArmer, NothingStartsAfterClose)
{
    CountingTimer timer;
    TimerArmer armer (timer, 10);

    armFromThreads (armer, 2, 10); // posted, not yet delivered
    armer.close();
    armFromThreads (armer, 2, 10);
    testkit::runMessageLoopFor (100ms);
    EXPECT_EQ (timer.fired.load(), 0);
    EXPECT_FALSE (timer.isTimerRunning());
}

TEST (TimerArmer, OwnerCanBeDestroyedWhileOtherThreadsKeepArming)
{
    std::atomic<bool> stop { false };
    for (int round = 0; round < 20; ++round)
    {
        auto timer = std::make_unique<CountingTimer>();
        auto armer = std::make_unique<TimerArmer> (*timer, 1);
        std::atomic<TimerArmer*> target { armer.get() };
        std::atomic<int> inFlight { 0 };

        std::thread caller ([&] {
            while (! stop.load())
            {
                ++inFlight;
                if (auto* a = target.load())
                    a->arm();
                --inFlight;
            }
        });

        testkit::runMessageLoopFor (5ms);
        // Tear down as an owner would: close first, then wait out calls already inside.
        armer->close();
        target = nullptr;
        while (inFlight.load() != 0)
            std::this_thread::yield();
        stop = true;
        caller.join();
        stop = false;

        timer->stopTimer();
        armer.reset();
        timer.reset();
        testkit::runMessageLoopFor (2ms); // delivers any message still holding the closed state
    }
}

} // namespace
