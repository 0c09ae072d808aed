/*
 * Carries a timer start from any thread to the message thread through a shared state block. arm()
 * marks a request as posted and queues a message, which starts the timer unless close() has
 * cleared the pointer first. One mutex covers both, so no start follows once close() has returned.
 */
#include "processor/TimerArmer.h"

#include <mutex>

struct TimerArmer::State
{
    State (juce::Timer& t, int ms) : timer (&t), intervalMs (ms) {}

    std::mutex lock;
    juce::Timer* timer; // null once closed
    const int intervalMs;
    bool posted = false;

    // On the message thread.
    void startIfStillOpen()
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Cleared even when the timer is left alone, so the next arm() can post again.
        posted = false;
        if (timer != nullptr && ! timer->isTimerRunning())
            timer->startTimer (intervalMs);
    }
};

TimerArmer::TimerArmer (juce::Timer& timer, int intervalMs)
    : state (std::make_shared<State> (timer, intervalMs))
{
}

TimerArmer::~TimerArmer()
{
    close();
}

void TimerArmer::arm()
{
    {
        const std::lock_guard<std::mutex> guard (state->lock);
        if (state->timer == nullptr || state->posted)
            return;
        state->posted = true;
    }

    // The message keeps the state alive, never the timer's owner.
    auto shared = state;
    if (! juce::MessageManager::callAsync ([shared] { shared->startIfStillOpen(); }))
    {
        // Nothing was queued, so the mark is taken back; left set, it would make every later arm()
        // return early.
        const std::lock_guard<std::mutex> guard (state->lock);
        state->posted = false;
    }
}

void TimerArmer::close()
{
    const std::lock_guard<std::mutex> guard (state->lock);
    state->timer = nullptr;
}
