/*
 * Drives a CMyThread worker through posting, clearing and both kinds of exit, and checks which
 * tasks ran, in what order, the reported states and the lines on standard error. Tasks run on the
 * worker's thread while the test thread does the checking, so results cross over through a locked
 * Journal or an atomic. Where a test needs the worker busy at a known point, a task signals one
 * promise and then blocks on another until it is released. Waits for wanted results poll with a 5
 * s limit, while a short sleep before a check gives an unwanted task time to show itself.
 */
#include "CMyThread.h"

#include <testkit/Wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace
{
// Records the order in which tasks ran.
struct Journal
{
    std::mutex mutex;
    std::vector<int> order;
    void add (int v)
    {
        std::lock_guard<std::mutex> lock (mutex);
        order.push_back (v);
    }
    // Hands out a copy made under the lock, so the caller can compare or index it while tasks keep
    // adding.
    std::vector<int> get()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return order;
    }
};
} // namespace

TEST (CMyThread, TasksPostedBeforeStartRunInOrderOnceStarted)
{
    Journal journal;
    CMyThread worker ("order");
    for (int i = 0; i < 100; ++i)
        worker.RunAsync ([&journal, i] { journal.add (i); });
    // Without this pause the journal could look empty only because a task that started too early
    // had not got round to adding its number.
    std::this_thread::sleep_for (5ms);
    EXPECT_TRUE (journal.get().empty());
    worker.startThread (juce::Thread::Priority::normal);
    ASSERT_TRUE (testkit::waitUntil ([&] { return journal.get().size() == 100; }, 5s));
    // The ASSERT above leaves the test on a time-out, so this snapshot holds 100 entries and the
    // indexes 0 to 99 are in range.
    const auto order = journal.get();
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (order[static_cast<size_t> (i)], i);
    worker.Exit (true);
    EXPECT_EQ (worker.GetState(), CMyThread::kEnded);
}

TEST (CMyThread, TasksFromTwoThreadsKeepTheirKnownOrder)
{
    Journal journal;
    CMyThread worker ("two");
    worker.startThread (juce::Thread::Priority::normal);
    // Fixes the order of two posts made from different threads: it is set only after the first
    // RunAsync has returned, and thread b waits for it before posting. Without it, 2 could be
    // queued before 1.
    std::promise<void> firstPosted;
    std::thread a ([&] {
        worker.RunAsync ([&] { journal.add (1); });
        firstPosted.set_value();
    });
    std::thread b ([&] {
        firstPosted.get_future().wait();
        worker.RunAsync ([&] { journal.add (2); });
    });
    a.join();
    b.join();
    ASSERT_TRUE (testkit::waitUntil ([&] { return journal.get().size() == 2; }, 5s));
    EXPECT_EQ (journal.get(), (std::vector<int> { 1, 2 }));
}

TEST (CMyThread, ClearDropsQueuedTasksButNotTheRunningOne)
{
    Journal journal;
    CMyThread worker ("clear");
    worker.startThread (juce::Thread::Priority::normal);
    std::promise<void> started, release;
    // A shared future can be copied, so the task captures its own copy by value; a plain
    // std::future can only be moved.
    auto releaseFuture = release.get_future().share();
    worker.RunAsync ([&, releaseFuture] {
        started.set_value();
        releaseFuture.wait();
        journal.add (0);
    });
    // Once the first task has signalled, it is running and no longer queued. That makes the count
    // below exactly 3 and keeps Clear from finding this task in the queue.
    started.get_future().wait();
    for (int i = 1; i <= 3; ++i)
        worker.RunAsync ([&journal, i] { journal.add (i); });
    EXPECT_EQ (worker.GetQueuedCount(), 3u);
    worker.Clear();
    EXPECT_EQ (worker.GetQueuedCount(), 0u);
    release.set_value();
    // Posted after Clear, so its 9 in the journal shows that the worker still takes tasks once its
    // queue was emptied.
    worker.RunAsync ([&] { journal.add (9); });
    ASSERT_TRUE (testkit::waitUntil ([&] { return journal.get().size() == 2; }, 5s));
    // Two entries are already there; the pause lets a further one arrive late, so the comparison
    // would catch it.
    std::this_thread::sleep_for (10ms);
    EXPECT_EQ (journal.get(), (std::vector<int> { 0, 9 }));
}

TEST (CMyThread, SyncExitOfNeverStartedThreadReturnsAtOnceAndRepeats)
{
    CMyThread worker ("idle");
    testing::internal::CaptureStderr();
    worker.Exit (true);
    // The second call must also return, although the first one has already ended everything there
    // was to end.
    worker.Exit (true);
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE (err.find ("(\"idle\") Exit - wait over"), std::string::npos) << err;
}

TEST (CMyThread, DestroyingNeverStartedThreadWritesOnlyTheWaitOverLine)
{
    testing::internal::CaptureStderr();
    {
        // The inner scope ends the worker's life before the captured text is read, because the
        // expected line is written during destruction.
        CMyThread worker ("quiet");
    }
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE (err.find ("[CMyThread] (\"quiet\") Exit - wait over\n"), std::string::npos) << err;
    // The first line feed being the last character means exactly one line. Empty output would pass
    // this check too (npos equals 0 - 1), so the search above is what rules it out.
    EXPECT_EQ (err.find ('\n'), err.size() - 1) << err;
}

TEST (CMyThread, NoTaskRunsAfterAnExitRequest)
{
    struct Case
    {
        const char* name;
        bool sync;
    };
    for (const auto c : { Case { "sync", true }, Case { "async", false } })
    {
        std::atomic<int> ran { 0 };
        CMyThread worker (c.name);
        worker.startThread (juce::Thread::Priority::normal);
        std::promise<void> started, release;
        auto releaseFuture = release.get_future().share();
        worker.RunAsync ([&, releaseFuture] {
            started.set_value();
            releaseFuture.wait();
        });
        started.get_future().wait();
        // The first task still holds the worker, so this one is certain to be waiting in the queue
        // when the exit is requested.
        worker.RunAsync ([&] { ++ran; }); // queued before the exit request
        if (c.sync)
        {
            // Exit (true) blocks this thread until the running task returns, so the release has to
            // come from another thread; releasing after the call would deadlock. The 20 ms make it
            // likely that Exit is already waiting by then.
            std::thread releaser ([&] {
                std::this_thread::sleep_for (20ms);
                release.set_value();
            });
            worker.Exit (true); // waits for the running task to return
            releaser.join();
            EXPECT_FALSE (worker.isThreadRunning()) << c.name;
        }
        else
        {
            worker.Exit (false);
            // The task is still blocked here, so the worker cannot move on to kEnded and the exit
            // states can be read without a race.
            EXPECT_EQ (worker.GetState(), CMyThread::kExitAsync) << c.name;
            EXPECT_EQ (worker.GetStateBeforeExit(), CMyThread::kRunningTask) << c.name;
            EXPECT_TRUE (worker.IsAsyncExitRequested()) << c.name;
            release.set_value();
            ASSERT_TRUE (testkit::waitUntil ([&] { return ! worker.isThreadRunning(); }, 5s)) << c.name;
        }
        worker.RunAsync ([&] { ++ran; }); // posted after the exit request
        std::this_thread::sleep_for (10ms);
        EXPECT_EQ (ran.load(), 0) << c.name;
        EXPECT_EQ (worker.GetState(), CMyThread::kEnded) << c.name;
    }
}

TEST (CMyThread, TaskAsksForAsyncExitOfItsOwnWorker)
{
    std::atomic<int> ran { 0 };
    CMyThread worker ("self");
    worker.startThread (juce::Thread::Priority::highest); // may be refused without privileges
    worker.RunAsync ([&] {
        worker.Exit (false);
        // Still counted, because an asynchronous exit lets the task that asked for it run to its
        // end.
        ++ran;
    });
    worker.RunAsync ([&] { ran += 10; });
    ASSERT_TRUE (testkit::waitUntil ([&] { return ! worker.isThreadRunning(); }, 5s));
    // 1 means the first task finished and the second was dropped; had both run, the sum would be
    // 11.
    EXPECT_EQ (ran.load(), 1);
    EXPECT_EQ (worker.GetStateBeforeExit(), CMyThread::kRunningTask);
}

TEST (CMyThread, VerboseLogsStateChangesAndPosts)
{
    testing::internal::CaptureStderr();
    {
        CMyThread worker ("chatty");
        worker.SetVerbose (true);
        std::atomic<bool> done { false };
        worker.RunAsync ([&] { done = true; });
        worker.startThread (juce::Thread::Priority::normal);
        ASSERT_TRUE (testkit::waitUntil ([&] { return done.load(); }, 5s));
    }
    const auto err = testing::internal::GetCapturedStderr();
    // Each text is searched for on its own, so neither the order of the lines nor extra lines
    // matter. The exit lines come from the destructor, which is why the capture is read after the
    // scope.
    for (const char* line : { "(\"chatty\") RunAsync()", "(\"chatty\") run()", "(\"chatty\") SetState: running pedning",
                              "(\"chatty\") SetState: in function", "(\"chatty\") SetState: exit requested synched",
                              "(\"chatty\") SetState: thread exit", "(\"chatty\") Exit - wait over" })
        EXPECT_NE (err.find (line), std::string::npos) << line << "\n" << err;
}
