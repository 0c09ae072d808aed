// Host clock, shared queue ordering and drain under the manual clock, detached tasks, log hook.
#include <system/DetachedTasks.h>
#include <system/Dispatch.h>
#include <system/HostTime.h>
#include <system/SystemLog.h>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Gives each test a clock that starts at 0 ticks, a 1:1 ratio and a queue that runs nothing by
// itself, so due times and run counts are exact. The clock, ratio and mode are process-wide, which
// is why TearDown puts them back for the tests that follow.
struct ManualClock : ::testing::Test
{
    void SetUp() override
    {
        tolvane_hosttime_set_timebase (1, 1);
        tolvane_hosttime_use_test_clock (true);
        tolvane_dispatch_set_manual (true);
    }
    void TearDown() override
    {
        // Flushed while manual mode is still on, so leftover work runs here on the test thread and
        // does not pass to the queue thread and a later test.
        tolvane_dispatch_flush_all();
        tolvane_dispatch_set_manual (false);
        tolvane_hosttime_use_test_clock (false);
        tolvane_hosttime_set_timebase (1, 1);
    }
};

TEST_F (ManualClock, TestClockAndTimebase)
{
    EXPECT_EQ (mach_absolute_time(), 0u);
    tolvane_hosttime_set (1000);
    tolvane_hosttime_advance (24);
    EXPECT_EQ (mach_absolute_time(), 1024u);
    tolvane_hosttime_set_timebase (125, 3);   // 1 tick = 41.67 ns
    mach_timebase_info_data_t tb {};
    EXPECT_EQ (mach_timebase_info (&tb), 0);
    EXPECT_EQ (tb.numer, 125u);
    EXPECT_EQ (tb.denom, 3u);
    // 1024 * 125 / 3 is 42666 ns, with the fraction dropped in both the clock's division and the
    // expected value.
    EXPECT_EQ (tolvane_hosttime_nanos(), 1024u * 125u / 3u);
    tolvane_hosttime_set_timebase (0, 5);     // refused
    mach_timebase_info (&tb);
    // The zero numerator was refused, so the earlier ratio is still in force.
    EXPECT_EQ (tb.numer, 125u);
}

TEST_F (ManualClock, DrainRunsDueWorkInOrderAndDelayedWorkWhenDue)
{
    std::vector<int> order;
    // Posted first but due at 2,000,000,000 ns, so it sorts behind the two immediate items, whose
    // due time is 0.
    tolvane::dispatchAfter (2 * NSEC_PER_SEC, [&] { order.push_back (3); });
    tolvane::dispatchAsync ([&] { order.push_back (1); });
    tolvane::dispatchAsync ([&] {
        order.push_back (2);
        tolvane::dispatchAsync ([&] { order.push_back (22); });   // posted while draining: runs in the same drain
    });
    // The nested item is not counted yet; it is posted only when its parent runs.
    EXPECT_EQ (tolvane_dispatch_pending(), 3);
    EXPECT_EQ (tolvane_dispatch_drain(), 3);
    EXPECT_EQ (order, (std::vector<int> { 1, 2, 22 }));
    // One nanosecond short of the due time, so nothing may run. The next step lands exactly on it,
    // which counts as due.
    tolvane_hosttime_advance (2 * NSEC_PER_SEC - 1);
    EXPECT_EQ (tolvane_dispatch_drain(), 0);
    tolvane_hosttime_advance (1);
    EXPECT_EQ (tolvane_dispatch_drain(), 1);
    EXPECT_EQ (order.back(), 3);
    EXPECT_EQ (tolvane_dispatch_pending(), 0);
}

TEST_F (ManualClock, FlushAllRunsDelayedWorkToo)
{
    int ran = 0;
    tolvane::dispatchAfter (3600 * NSEC_PER_SEC, [&] { ++ran; });
    // The clock has not moved, so the item is still an hour away; only the flush ignores its due
    // time.
    EXPECT_EQ (tolvane_dispatch_flush_all(), 1);
    EXPECT_EQ (ran, 1);
}

// Uses no fixture, so the real clock and the queue's own thread are at work here.
TEST (Dispatch, QueueThreadRunsWorkInPostingOrder)
{
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> done { 0 };
    for (int i = 0; i < 50; ++i)
        tolvane::dispatchAsync ([&, i] {
            std::lock_guard<std::mutex> g (m);
            order.push_back (i);
            ++done;
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (done.load() < 50 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    // The counter reaches 50 inside the last callable, before that callable has returned. The
    // flush waits for it to finish, and runs here whatever is left if the deadline passed, so no
    // work touches these locals after the test ends.
    tolvane_dispatch_flush_all();
    std::lock_guard<std::mutex> g (m);
    ASSERT_EQ (order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (order[(size_t) i], i);
}

TEST (DetachedTasks, WaitSeesEveryTaskFinish)
{
    // Static, so the lambda can use it without a capture and still convert to a plain function
    // pointer. The reset below covers repeated runs in one process.
    static std::atomic<int> finished;
    finished = 0;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (tolvane_task_detach ([] (void*) {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            ++finished;
        }, nullptr));
    EXPECT_TRUE (tolvane_tasks_wait (5000));
    // Each task adds to this counter before its running count is taken down, so a successful wait
    // guarantees all 4 additions.
    EXPECT_EQ (finished.load(), 4);
    EXPECT_EQ (tolvane_tasks_running(), 0);
    EXPECT_FALSE (tolvane_task_detach (nullptr, nullptr));
}

TEST (SystemLog, HookReceivesFormattedMessages)
{
    struct Sink { std::vector<std::pair<int, std::string>> lines; } sink;
    tolvane_syslog_set_hook ([] (void* c, int level, const char* msg) {
        static_cast<Sink*> (c)->lines.emplace_back (level, msg);
    }, &sink);
    tolvane_syslog (TOLVANE_LOG_NOTICE, "value %d of %s", 7, "box");
    // Removed before the assertions, because a failing ASSERT_EQ returns at once and would leave
    // the hook pointing at a destroyed sink.
    tolvane_syslog_set_hook (nullptr, nullptr);
    ASSERT_EQ (sink.lines.size(), 1u);
    EXPECT_EQ (sink.lines[0].first, TOLVANE_LOG_NOTICE);
    EXPECT_EQ (sink.lines[0].second, "value 7 of box");
}

} // namespace
