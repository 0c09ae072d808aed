// The link service goes away under running processors (stand-in library): a sender keeps
// sending, no source is called taken, and once a service answers again every processor makes a
// new handle and a sender registers a fresh record; a source's holder keeps it.
#include "LinkProcessorFixture.h"

#include <cstring>

namespace {

using namespace std::chrono_literals;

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

} // namespace
