/*
 * Exercises the start and stop contract of the two thread bases and the ordering of the queue. Two
 * small workers stand on the bases: one only counts its runs and waits, the other reports a chosen
 * error code and outcome. The tests then compare what start, stop and getErrorCode return around
 * each run.
 */
#include "SafeQueue.h"
#include "TolvaneLinkThreadBase.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A plain worker that counts its runs and waits for the stop.
class CountingWorker : public ThreadBase
{
public:
    // Stops here and not in the base destructor, because the running thread still uses runs and
    // the overridden loop, which are gone once this destructor has finished.
    ~CountingWorker() override { ThreadBase::stop(); }
    void threadMainLoop() override
    {
        ++runs;
        std::unique_lock<std::mutex> lock (mutex);
        // The predicate covers a stop requested before the wait begins as well as a spurious
        // wake-up.
        condition.wait (lock, [this] { return stopRequested; });
    }
    std::atomic<int> runs { 0 };
};

// A link worker that reports what the test tells it to.
class ReportingWorker : public TolvaneLinkThreadBase
{
public:
    ReportingWorker (bool failsIn, TolvaneLinkServiceErrorCode codeIn) : fails (failsIn), code (codeIn) {}
    ~ReportingWorker() override { stop(); }
    void threadMainLoop() override
    {
        ++runs;
        // The code is stored before either flag is raised, so whoever acts on the flag already
        // finds the code.
        setErrorCode (code);
        if (fails)
        {
            setError (true);
            return;
        }
        setRcfInitialized (true);
        waitForStop();
    }
    const bool fails;
    const TolvaneLinkServiceErrorCode code;
    std::atomic<int> runs { 0 };
};

TEST (ThreadBase, StartStopAndRestart)
{
    CountingWorker worker;
    EXPECT_FALSE (worker.stop());
    EXPECT_TRUE (worker.start());
    EXPECT_TRUE (worker.start());     // a run stands: no second thread
    EXPECT_TRUE (worker.stop());
    EXPECT_EQ (worker.runs.load(), 1);
    EXPECT_FALSE (worker.stop());
    EXPECT_TRUE (worker.start());
    EXPECT_TRUE (worker.stop());
    EXPECT_EQ (worker.runs.load(), 2);
}

TEST (TolvaneLinkThreadBase, Handshakes)
{
    using E = TolvaneLinkServiceErrorCode;
    struct Case { bool fails; E reported; bool started; E afterStart; };
    // The second case shows that the code does not decide the outcome: a worker reporting
    // FailedToSubscribe still counts as started, because it raised the initialized flag.
    const Case cases[] = {
        { false, E::Success, true, E::Success },
        { false, E::FailedToSubscribe, true, E::FailedToSubscribe },
        { true, E::InternalException, false, E::InternalException },
        { true, E::InvalidParameter, false, E::InvalidParameter },
    };
    for (const auto& c : cases)
    {
        ReportingWorker worker (c.fails, c.reported);
        EXPECT_EQ (worker.getErrorCode(), E::Unset);
        EXPECT_EQ (worker.start(), c.started);
        EXPECT_EQ (worker.getErrorCode(), c.afterStart);
        if (c.started)
        {
            EXPECT_TRUE (worker.start());
            EXPECT_EQ (worker.runs.load(), 1);
            EXPECT_TRUE (worker.stop());
            EXPECT_EQ (worker.getErrorCode(), E::Success);
        }
        else
        {
            // start() has joined the failed thread already.
            EXPECT_FALSE (worker.stop());
            // stop found no thread to end, which gives NotInitialized, while stopping a live run
            // above gives Success.
            EXPECT_EQ (worker.getErrorCode(), E::NotInitialized);
        }
    }
}

TEST (TolvaneLinkThreadBase, StopWithoutThreadAndFreshRestart)
{
    ReportingWorker worker (false, TolvaneLinkServiceErrorCode::Success);
    EXPECT_FALSE (worker.stop());
    EXPECT_EQ (worker.getErrorCode(), TolvaneLinkServiceErrorCode::NotInitialized);
    for (int i = 1; i <= 3; ++i)
    {
        EXPECT_TRUE (worker.start());
        // The count is right as soon as start returns, so start has waited for this run and was
        // not satisfied by a flag left from the last one.
        EXPECT_EQ (worker.runs.load(), i);
        EXPECT_TRUE (worker.stop());
    }
}

TEST (SafeQueue, ProducersAndOneConsumer)
{
    SafeQueue<int> queue;
    constexpr int perProducer = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back ([&queue, p] {
            // The number carries its producer: 5001 is item 1001 of producer 2, as 5001 / 2000 =
            // 2.
            for (int i = 0; i < perProducer; ++i)
                queue.push (p * perProducer + i);
        });
    std::vector<int> lastSeen (4, -1);
    int taken = 0;
    while (taken < 4 * perProducer)
    {
        if (queue.size() == 0)
        {
            std::this_thread::yield();
            continue;
        }
        // front and pop are separate calls, so they concern the same item only because a single
        // thread consumes.
        const int item = queue.front();
        queue.pop();
        const int producer = item / perProducer;
        EXPECT_GT (item, lastSeen[static_cast<size_t> (producer)]);   // per-producer order holds
        lastSeen[static_cast<size_t> (producer)] = item;
        ++taken;
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ (queue.size(), 0u);
}

} // namespace
