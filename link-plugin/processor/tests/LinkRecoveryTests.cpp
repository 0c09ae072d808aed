// The link service goes away under running processors (stand-in library): a sender keeps
// sending, no source is called taken, and once a service answers again every processor makes a
// new handle and a sender registers a fresh record; a source's holder keeps it.
#include "LinkProcessorFixture.h"
#include "testkit/Wait.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LinkRecovery : public LinkProcessorTest
{
protected:
    // Runs the message loop until `done`, noting whether `processor` ever left `mode` meanwhile.
    template <typename Done>
    static bool runWhileAttached (TolvaneLinkProcessor& processor, int mode, bool& left, Done&& done, std::chrono::milliseconds timeout)
    {
        bool result = false;
        quietly ([&] {
            result = testkit::runMessageLoopUntil ([&] {
                left = left || processor.getLinkMode() != mode;
                return done();
            }, timeout);
        });
        return result;
    }
};

TEST_F (LinkRecovery, ASenderKeepsSendingThroughAnOutageAndRegistersAFreshRecordAfter)
{
    auto sender = make ("Reaper");
    auto receiver = make ("DOVRIN");
    sender->setConnectionType (0);
    sender->setSourceIndex (5);
    receiver->setConnectionType (1);
    receiver->setSourceIndex (5);
    prepare (*sender);
    prepare (*receiver);
    settle (*sender);
    settle (*receiver);
    ASSERT_EQ (sender->getLinkMode(), 1);
    ASSERT_EQ (receiver->getLinkMode(), 2);
    ASSERT_EQ (sender->getLastAddResult(), 0);
    const std::string before = sender->getTrackInfo().uuid;
    ASSERT_FALSE (before.empty());
    const int addsBefore = control.addCalls();

    // The service is killed: the handles are lost and nothing runs until a start is made.
    helper->serviceRunning = false;
    control.setInitializeResult (-4);
    const int initialisedBefore = control.initializeCalls();
    bool senderLeft = false, receiverLeft = false;
    control.loseHandles();
    // Two rounds of trying, once a second, with one start of the service made (not waited for).
    EXPECT_TRUE (runWhileAttached (*sender, 1, senderLeft, [&] {
        receiverLeft = receiverLeft || receiver->getLinkMode() != 2;
        return control.initializeCalls() >= initialisedBefore + 4;
    }, 4s));
    EXPECT_EQ (helper->starts.load(), 1);
    EXPECT_EQ (sender->getActiveUserMessage(), (int) LinkServiceUnavailable);
    EXPECT_FALSE (sender->getUserMessageStates().at (SelectedSourceInUse));
    EXPECT_FALSE (sender->isThisOffsetOccupied (5));
    EXPECT_EQ (receiver->getActiveUserMessage(), (int) LinkServiceUnavailable);

    // The service runs again: the next round makes new handles and the sender a fresh record.
    helper->serviceRunning = true;
    control.setInitializeResult (0);
    EXPECT_TRUE (runWhileAttached (*sender, 1, senderLeft, [&] {
        receiverLeft = receiverLeft || receiver->getLinkMode() != 2;
        return control.trackCount() == 1 && sender->getLastAddResult() == 0 && control.openHandles() == 2;
    }, 3s));
    EXPECT_FALSE (senderLeft) << "the sender detached";
    EXPECT_FALSE (receiverLeft) << "the receiver detached";
    const std::string after = sender->getTrackInfo().uuid;
    EXPECT_FALSE (after.empty());
    EXPECT_NE (after, before);
    TrackInfo_t listed {};
    ASSERT_EQ (control.trackAtOffset (5, &listed), 0);
    EXPECT_EQ (std::string (listed.uuid), after);
    EXPECT_EQ (control.addCalls(), addsBefore + 1);   // the receiver registers nothing
    EXPECT_EQ (control.openHandles(), 2);             // the lost handles were closed
    EXPECT_NE (sender->getActiveUserMessage(), (int) LinkServiceUnavailable);
    EXPECT_NE (receiver->getActiveUserMessage(), (int) LinkServiceUnavailable);
    EXPECT_EQ (helper->starts.load(), 1);
}

TEST_F (LinkRecovery, AnAddThatFindsNoServiceNeitherClaimsTheSourceTakenNorAttaches)
{
    // `lose`: the service is gone under the handle (the library answers -15) until it runs again.
    struct Case { const char* name; int code; bool lose; bool sourceInUse; };
    const Case cases[] {
        { "invalidSignature", -2, false, false },
        { "transport", -4, false, false },
        { "lostHandle", -15, true, false },
        { "trackExists", -8, false, true },
        { "sessionExists", -13, false, true },
        { "offsetInUse", -18, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        control.reset();
        auto sender = make();
        settle (*sender);
        if (c.lose)
        {
            control.setInitializeResult (-4);
            control.loseHandles();
        }
        else
        {
            control.setAddResult (c.code);
        }
        sender->setConnectionType (0);
        sender->setSourceIndex (4);
        prepare (*sender);
        EXPECT_EQ (sender->getLastAddResult(), c.code);
        EXPECT_EQ (sender->getLinkMode(), 0);   // no attach before a successful add
        EXPECT_EQ (sender->getUserMessageStates().at (SelectedSourceInUse), c.sourceInUse);
        EXPECT_EQ (sender->getActiveUserMessage(), c.sourceInUse ? (int) SelectedSourceInUse : (int) LinkServiceUnavailable);

        // The service answers again: registered and attached (after a new handle, a sender
        // that never held its source gives a holder its head start first).
        control.setAddResult (0);
        control.setInitializeResult (0);
        quietly ([&] {
            control.broadcast (3);
            testkit::runMessageLoopUntil ([&] { return sender->getLinkMode() == 1; }, 6s);
        });
        EXPECT_EQ (sender->getLastAddResult(), 0);
        EXPECT_EQ (sender->getLinkMode(), 1);
        EXPECT_FALSE (sender->getUserMessageStates().at (SelectedSourceInUse));
        EXPECT_FALSE (sender->getUserMessageStates().at (LinkServiceUnavailable));
    }
}

TEST_F (LinkRecovery, AnAttachedSenderWhoseFreshAddFindsNoServiceStaysAttachedAndTriesAgain)
{
    auto sender = make();
    sender->setConnectionType (0);
    sender->setSourceIndex (2);
    prepare (*sender);
    settle (*sender);
    ASSERT_EQ (sender->getLinkMode(), 1);

    // The service is back at once, but the first adds fail in transport.
    control.setAddResult (-4);
    const int addsBefore = control.addCalls();
    bool left = false;
    control.loseHandles();
    EXPECT_TRUE (runWhileAttached (*sender, 1, left, [&] { return control.addCalls() >= addsBefore + 2; }, 4s));
    EXPECT_EQ (sender->getLastAddResult(), -4);
    EXPECT_FALSE (sender->getUserMessageStates().at (SelectedSourceInUse));
    EXPECT_EQ (sender->getActiveUserMessage(), (int) LinkServiceUnavailable);

    control.setAddResult (0);
    EXPECT_TRUE (runWhileAttached (*sender, 1, left, [&] { return sender->getLastAddResult() == 0; }, 3s));
    EXPECT_FALSE (left) << "the sender detached";
    EXPECT_EQ (control.trackCount(), 1);
    EXPECT_STRNE (sender->getTrackInfo().uuid, "");
}

TEST_F (LinkRecovery, TheHolderOfAContestedSourceKeepsItAfterTheServiceRestarts)
{
    auto holder = make ("Reaper");
    auto refused = make ("Cubase");
    for (auto* p : { holder.get(), refused.get() })
    {
        p->setConnectionType (0);
        p->setSourceIndex (3);
        prepare (*p);
    }
    settle (*holder);
    settle (*refused);
    ASSERT_EQ (holder->getLinkMode(), 1);
    ASSERT_EQ (refused->getLastAddResult(), -18);
    ASSERT_EQ (refused->getLinkMode(), 0);
    const std::string before = holder->getTrackInfo().uuid;

    // Both registries are empty now and both instances hear it at the same moment; the one that
    // never held the source gives the holder a few seconds.
    const int addsBefore = control.addCalls();
    const auto lostAt = std::chrono::steady_clock::now();
    control.loseHandles();
    bool left = false;
    EXPECT_TRUE (runWhileAttached (*holder, 1, left, [&] { return control.trackCount() == 1; }, 3s));
    quietly ([&] { testkit::runMessageLoopUntil ([&] { return std::chrono::steady_clock::now() - lostAt > 2500ms; }, 3s); });
    TrackInfo_t listed {};
    ASSERT_EQ (control.trackAtOffset (3, &listed), 0);
    EXPECT_STREQ (listed.hostName, "Reaper");
    EXPECT_NE (std::string (listed.uuid), before);
    EXPECT_EQ (control.addCalls(), addsBefore + 1);   // only the holder's so far
    EXPECT_EQ (refused->getActiveUserMessage(), (int) SelectedSourceInUse);

    // Later the refused one tries again, and is refused again.
    EXPECT_TRUE (runWhileAttached (*holder, 1, left, [&] { return control.addCalls() >= addsBefore + 2; }, 4s));
    quietly ([&] { testkit::runMessageLoopFor (200ms); });
    EXPECT_FALSE (left);
    EXPECT_EQ (refused->getLastAddResult(), -18);
    EXPECT_EQ (refused->getLinkMode(), 0);
    EXPECT_EQ (holder->getLastAddResult(), 0);
    ASSERT_EQ (control.trackAtOffset (3, &listed), 0);
    EXPECT_STREQ (listed.hostName, "Reaper");
}

TEST_F (LinkRecovery, AnInstanceWhoseFirstBindFailsIsBoundOnceAServiceAnswers)
{
    // Made while a service runs by name but cannot be reached yet.
    control.setInitializeResult (-4);
    auto sender = make();
    sender->setConnectionType (0);
    sender->setSourceIndex (4);
    prepare (*sender);
    EXPECT_EQ (sender->getActiveUserMessage(), (int) LinkServiceUnavailable);
    EXPECT_EQ (sender->getLinkMode(), 0);

    // The service answers now: the first retry binds it, and after the head start of a sender
    // that did not hold its source it registers and attaches.
    control.setInitializeResult (0);
    quietly ([&] {
        testkit::runMessageLoopUntil ([&] { return sender->getLinkMode() == 1 && sender->getLastAddResult() == 0; }, 6s);
    });
    EXPECT_EQ (sender->getLastAddResult(), 0);
    EXPECT_EQ (sender->getLinkMode(), 1);
    EXPECT_EQ (control.openHandles(), 1);
    EXPECT_NE (sender->getActiveUserMessage(), (int) LinkServiceUnavailable);
}

// A timer on the message thread that notes the longest gap between its runs.
struct GapTimer : juce::Timer
{
    Clock::time_point last = Clock::now();
    Clock::duration longest {};
    void timerCallback() override
    {
        const auto now = Clock::now();
        longest = std::max (longest, now - last);
        last = now;
    }
};

TEST_F (LinkRecovery, NoPluginCallWaitsOnAServiceThatDoesNotAnswer)
{
    auto first = make ("Reaper");
    auto second = make ("Cubase");
    int source = 2;
    for (auto* p : { first.get(), second.get() })
    {
        p->setConnectionType (0);
        p->setSourceIndex (source++);
        prepare (*p);
        settle (*p);
        ASSERT_EQ (p->getLinkMode(), 1);
    }

    // The service accepts but answers nothing useful: every Initialize takes 2 s and fails.
    control.setInitializeDelayMs (2000);
    control.setInitializeResult (-4);
    control.loseHandles();

    // The host asks for the state every 100 ms from a thread of its own; after 6 s the service
    // answers again (from another thread: the message thread may be stuck).
    std::atomic<bool> stop { false };
    std::atomic<long long> longestStateMs { 0 };
    std::thread host ([&] {
        while (! stop.load())
        {
            for (auto* p : { first.get(), second.get() })
            {
                const auto start = Clock::now();
                juce::MemoryBlock state;
                p->getStateInformation (state);
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
                longestStateMs.store (std::max<long long> (longestStateMs.load(), ms));
            }
            std::this_thread::sleep_for (100ms);
        }
    });
    std::thread service ([&] {
        std::this_thread::sleep_for (6s);
        control.setInitializeDelayMs (0);
        control.setInitializeResult (0);
    });
    GapTimer timer;
    timer.startTimer (50);
    quietly ([&] { testkit::runMessageLoopFor (6s); });
    timer.stopTimer();
    service.join();
    stop = true;
    host.join();
    const auto longestGapMs = std::chrono::duration_cast<std::chrono::milliseconds> (timer.longest).count();
    EXPECT_LT (longestGapMs, 300) << "the message thread waited " << longestGapMs << " ms";
    EXPECT_LT (longestStateMs.load(), 200) << "getStateInformation waited " << longestStateMs.load() << " ms";
    EXPECT_EQ (first->getLinkMode(), 1);
    EXPECT_EQ (second->getLinkMode(), 1);

    // Both make their new handles (after the attempts that were still running).
    quietly ([&] { testkit::runMessageLoopUntil ([&] { return control.openHandles() == 2 && control.trackCount() == 2; }, 15s); });
    EXPECT_EQ (control.openHandles(), 2);
    EXPECT_EQ (control.trackCount(), 2);
}

TEST_F (LinkRecovery, ALongOutageBacksOffItsAttemptsStartsAndScans)
{
    auto first = make ("Reaper");
    auto second = make ("Cubase");
    auto detached = make ("Logic");
    auto receiver = make ("DOVRIN");
    struct Role { TolvaneLinkProcessor* p; int type; int source; bool prepared; int mode; };
    const Role roles[] {
        { first.get(), 0, 1, true, 1 },
        { second.get(), 0, 2, true, 1 },
        { detached.get(), 0, 3, false, 0 },   // not prepared: registered, not attached
        { receiver.get(), 1, 1, true, 2 },
    };
    for (const auto& r : roles)
    {
        r.p->setConnectionType (r.type);
        r.p->setSourceIndex (r.source);
        if (r.prepared)
            prepare (*r.p);
        else
            quietly ([&] { r.p->UpdateConnection(); });
        settle (*r.p);
        ASSERT_EQ (r.p->getLinkMode(), r.mode);
    }

    // No service can start for 20 s.
    helper->serviceRunning = false;
    control.setInitializeResult (-4);
    const int attemptsBefore = control.initializeCalls();
    const int serviceLooksBefore = helper->serviceLooks.load();
    const int applicationLooksBefore = helper->applicationLooks.load();
    const int startsBefore = helper->starts.load();
    control.loseHandles();
    quietly ([&] { testkit::runMessageLoopFor (20s); });
    const int attempts = control.initializeCalls() - attemptsBefore;
    const int serviceLooks = helper->serviceLooks.load() - serviceLooksBefore;
    const int applicationLooks = helper->applicationLooks.load() - applicationLooksBefore;
    const int starts = helper->starts.load() - startsBefore;
    // Once a second would be about 80 attempts, 20 looks for the service and far more for the
    // application; backing off after a few seconds of outage, each instance tries about 8 times.
    EXPECT_LE (attempts, 40);
    EXPECT_GE (attempts, 8);
    EXPECT_LE (serviceLooks, 12);
    EXPECT_GE (starts, 1);
    EXPECT_LE (starts, 6);
    EXPECT_LE (applicationLooks, 8);
    for (const auto& r : roles)
    {
        EXPECT_EQ (r.p->getLinkMode(), r.mode);
        EXPECT_EQ (r.p->getActiveUserMessage(), (int) LinkServiceUnavailable);
    }
    std::printf ("over 20 s: %d attempts, %d looks for the service, %d starts, %d looks for the application\n",
                 attempts, serviceLooks, starts, applicationLooks);
}

TEST_F (LinkRecovery, APendingRegistrationEndsWhenTheInstanceReceives)
{
    auto p = make();
    p->setConnectionType (0);
    p->setSourceIndex (2);
    prepare (*p);
    settle (*p);
    ASSERT_EQ (p->getLinkMode(), 1);

    // A new handle, but its fresh add finds no service: the registration stays pending.
    control.setAddResult (-4);
    const int addsBefore = control.addCalls();
    control.loseHandles();
    quietly ([&] { testkit::runMessageLoopUntil ([&] { return control.addCalls() > addsBefore; }, 4s); });
    ASSERT_GT (control.addCalls(), addsBefore);

    // The instance receives from now on: nothing of the sender is left to retry.
    control.setAddResult (0);
    p->setConnectionType (1);
    quietly ([&] { p->UpdateConnection(); });
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return ! p->isLinkRefreshScheduled(); }, 3s))
        << "the refresh still runs every second";
    EXPECT_EQ (p->getLinkMode(), 2);
}

TEST_F (LinkRecovery, AFailedAttachIsTriedAgainWithoutALinkEvent)
{
    struct Case { const char* name; int type; int source; int mode; };
    const Case cases[] { { "sender", 0, 6, 1 }, { "receiver", 1, 7, 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = make();
        p->setConnectionType (c.type);
        p->setSourceIndex (c.source);
        settle (*p);

        // Something the transport refuses sits at the segment's name: open to other users.
        const auto offset = p->getSourceOffsets().at (c.source);
        const auto name = "/" + tolvane::link::CSharedMemoryIPC::segmentNameFor ("PVTLLinkDovrin" + std::to_string (offset));
        const int fd = shm_open (name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
        ASSERT_GE (fd, 0) << name;
        ASSERT_EQ (fchmod (fd, 0644), 0);
        close (fd);
        prepare (*p);
        ASSERT_EQ (p->getLinkMode(), 0);
        if (c.type == 0)
        {
            EXPECT_EQ (p->getLastAddResult(), 0);
        }

        // It goes away; no link event comes, yet the instance attaches within a few seconds.
        shm_unlink (name.c_str());
        quietly ([&] { testkit::runMessageLoopUntil ([&] { return p->getLinkMode() == c.mode; }, 4s); });
        EXPECT_EQ (p->getLinkMode(), c.mode);
    }
}

TEST_F (LinkRecovery, AnInstanceDestroyedWhileItsAttemptWaitsInInitializeLeavesNothingBehind)
{
    auto p = make();
    p->setConnectionType (0);
    p->setSourceIndex (7);
    prepare (*p);
    settle (*p);
    ASSERT_EQ (p->getLinkMode(), 1);

    // The service is back but slow to answer: the new handle's Initialize takes 1.5 s.
    control.setInitializeDelayMs (1500);
    const int before = control.initializeCalls();
    control.loseHandles();
    quietly ([&] { testkit::runMessageLoopUntil ([&] { return control.initializeCalls() > before; }, 3s); });
    ASSERT_GT (control.initializeCalls(), before);

    // The destructor does not wait for the attempt.
    const auto start = Clock::now();
    quietly ([&] { p.reset(); });
    EXPECT_LT (Clock::now() - start, 500ms);

    // The attempt ends with a handle that nobody wants: it is closed, and no call reaches the
    // destroyed instance (the sanitizer would say so).
    EXPECT_TRUE (testkit::waitUntil ([&] { return control.openHandles() == 0 && control.initializeCalls() > before; }, 5s));
    quietly ([&] { testkit::runMessageLoopFor (300ms); });
    EXPECT_EQ (control.openHandles(), 0);
    control.setInitializeDelayMs (0);
}

TEST_F (LinkRecovery, AnInstanceMadeWhileTheServiceDoesNotAnswerIsMadeAtOnceAndBindsOnceItAnswers)
{
    // The service accepts but takes 3 s to answer Initialize. The constructor waits its half
    // second, and has work of its own besides (a loaded machine, a sanitizer).
    control.setInitializeDelayMs (3000);
    const int before = control.initializeCalls();
    const auto start = Clock::now();
    auto sender = make();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start);
    EXPECT_LT (took.count(), TolvaneLinkProcessor::linkFirstBindWaitMs + 500) << "the constructor waited " << took.count() << " ms";
    // The first bind runs all the same, on the worker; meanwhile the instance is not bound.
    EXPECT_TRUE (testkit::waitUntil ([&] { return control.initializeCalls() > before; }, 5s));
    EXPECT_TRUE (sender->isLinkLibraryLoaded());

    // Once Initialize answers, the instance is bound with that handle and works.
    sender->setConnectionType (0);
    sender->setSourceIndex (4);
    prepare (*sender);
    quietly ([&] {
        testkit::runMessageLoopUntil ([&] { return sender->getLinkMode() == 1 && sender->getLastAddResult() == 0; }, 10s);
    });
    EXPECT_EQ (sender->getLinkMode(), 1);
    EXPECT_EQ (sender->getLastAddResult(), 0);
    EXPECT_EQ (control.openHandles(), 1);
    EXPECT_NE (sender->getActiveUserMessage(), (int) LinkServiceUnavailable);
}

TEST_F (LinkRecovery, AnInstanceWhoseServiceDoesNotAnswerItsCloseIsRemovedAtOnceAndClosedAfter)
{
    auto sender = make();
    sender->setConnectionType (0);
    sender->setSourceIndex (3);
    prepare (*sender);
    settle (*sender);
    ASSERT_EQ (sender->getLinkMode(), 1);
    ASSERT_EQ (control.trackCount(), 1);

    // The service takes 3 s to answer the close: the host waits only the destructor's half second.
    control.setUninitializeDelayMs (3000);
    const auto start = Clock::now();
    sender.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start);
    EXPECT_LT (took.count(), TolvaneLinkProcessor::linkCloseWaitMs + 500) << "the destructor waited " << took.count() << " ms";

    // The handle is closed all the same once the service answers, and its track goes with it.
    EXPECT_TRUE (testkit::waitUntil ([&] { return control.openHandles() == 0 && control.trackCount() == 0; }, 10s));
}

} // namespace
