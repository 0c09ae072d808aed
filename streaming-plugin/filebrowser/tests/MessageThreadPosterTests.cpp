// Handing reports from worker threads to the message thread: order, thread, and dropping
// whatever is still queued when the receiver goes, also while workers keep posting.
#include "filebrowser/MessageThreadPoster.h"

#include <atomic>
#include <gtest/gtest.h>
#include <testkit/JuceTestSupport.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST (MessageThreadPoster, RunsWorkFromAWorkerOnTheMessageThreadInOrder)
{
    MessageThreadPoster poster;
    std::vector<int> seen;             // touched only on the message thread
    std::atomic<bool> offThread { false };

    std::thread worker ([&]
    {
        for (int i = 0; i < 50; ++i)
            EXPECT_TRUE (poster.post ([&, i]
            {
                if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                    offThread = true;
                seen.push_back (i);
            }));
    });
    worker.join();

    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return seen.size() == 50; }, 2s));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (seen[(size_t) i], i);
    EXPECT_FALSE (offThread);
}

TEST (MessageThreadPoster, DropsWorkStillQueuedWhenItGoes)
{
    int ran = 0;
    {
        MessageThreadPoster poster;
        std::thread worker ([&] { for (int i = 0; i < 10; ++i) poster.post ([&] { ++ran; }); });
        worker.join();
    }
    testkit::runMessageLoopFor (30ms);
    EXPECT_EQ (ran, 0);
}

TEST (MessageThreadPoster, GoesSafelyWhileAWorkerKeepsPosting)
{
    struct Receiver
    {
        int applied = 0;
        MessageThreadPoster poster;    // last member: goes first
    };

    for (int round = 0; round < 5; ++round)
    {
        auto receiver = std::make_unique<Receiver>();
        std::atomic<bool> stop { false };
        std::atomic<int> posted { 0 };
        // The worker stands for an HTTP client's request thread; the receiver detaches it (stop)
        // before going, as the browser detaches from its client.
        std::thread worker ([&, r = receiver.get()]
        {
            while (! stop && posted < 2000)
            {
                r->poster.post ([r] { ++r->applied; });
                ++posted;
            }
        });

        testkit::runMessageLoopUntil ([&] { return receiver->applied > 20; }, 2s);
        stop = true;
        worker.join();
        EXPECT_GT (receiver->applied, 0);
        receiver.reset();
        testkit::runMessageLoopFor (5ms);   // what is left in the queue finds nobody
        EXPECT_GT (posted.load(), 0);
    }
}

} // namespace
