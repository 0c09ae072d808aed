// The behaviour every compact panel shares: Start and Disconnect with their "InternalMessage"
// notices, messages to the host, the recent-session list, state reports from any thread, the
// connection window's position, and the host editor's scaling.
#include "PanelRig.h"

#include "CGUI_Connected.h"
#include "HostEditorFactory.h"

#include <guikit/AppProperties.h>
#include <gtest/gtest.h>
#include <testkit/JuceTestSupport.h>

#include <thread>

using namespace std::chrono_literals;

namespace
{
const int kAllModes[] = { 1, 2, 3, 4 };

// A Dovrin strip whose session list only counts how often it was opened (no display needed).
class ListCountingDovrin : public CGUI_Dovrin
{
public:
    using CGUI_Dovrin::CGUI_Dovrin;
    int listOpenings = 0;

protected:
    void ShowSessionList() override { ++listOpenings; }
};

// How often a Start held while the last session closes looks whether it has closed.
constexpr auto kHeldStartLooksEvery = 50ms;

// Runs the message loop until a timer of `interval` started now has fired twice. Timers fire in
// the order they fall due, so by then each timer of that interval that was running has fired
// at least once after this call began. False when that takes past a deadline only a stuck
// message loop reaches.
bool TimersOfIntervalHaveLooked (std::chrono::milliseconds interval)
{
    struct Probe : juce::Timer
    {
        int fired = 0;
        void timerCallback() override { ++fired; }
    } probe;
    probe.startTimer (static_cast<int> (interval.count()));
    return testkit::runMessageLoopUntil ([&] { return probe.fired >= 2; }, 30s);
}
} // namespace

TEST (HostPanelStart, OpensAsOwnerAndTellsTheHostConnect)
{
    for (int mode : kAllModes)
    {
        SCOPED_TRACE (mode);
        PanelRig rig (mode);
        rig.Panel().OnButton_CreateSession();
        ASSERT_EQ (rig.starts.size(), 1u);
        EXPECT_EQ (rig.starts[0].link, "");
        EXPECT_EQ (rig.starts[0].role, EConnectionRole::owner);
        EXPECT_TRUE (rig.starts[0].broadcast);
        EXPECT_EQ (rig.InternalText(), "Connect");
        EXPECT_TRUE (rig.Processor().GetInternalMessageParameter()->get());
        EXPECT_EQ (rig.InternalNotifications(), 1);
    }
}

TEST (HostPanelStart, ANewNameStartsANewSessionARecentOrReusedOneKeepsItsIdentifier)
{
    struct Case
    {
        const char* what;
        const char* typedName;
        const char* lastConnected;
        bool chooseRecent;
        bool idKept;
    };
    const Case cases[] = {
        { "new typed name", "Fresh", "Evening", false, false },
        { "same name as the last session", "Evening", "Evening", false, true },
        { "recent entry chosen", nullptr, "Other", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PanelRig rig (4);
        auto& engine = rig.Engine();
        engine.recentList = { { "Evening", "ID-EVENING", "pw" } };
        engine.lastConnectedSessionName = c.lastConnected;
        engine.id = "ID-OLD";
        rig.Panel().UpdateRecentList();
        auto& combo = rig.As<CGUI_Dovrin>().GetSessionName();
        if (c.chooseRecent)
            combo.setSelectedId (1, juce::sendNotificationSync); // copies the entry into the engine
        else
            combo.setText (c.typedName, juce::sendNotificationSync);
        rig.Panel().UpdateUserData (true);
        const auto idBefore = engine.id;
        rig.Panel().OnButton_CreateSession();
        ASSERT_EQ (rig.starts.size(), 1u);
        EXPECT_EQ (rig.starts[0].id, c.idKept ? idBefore : juce::String()) << "id before: " << idBefore;
    }
}

TEST (HostPanelStart, TheHostHearsConnectAlsoWhenTheEngineRefuses)
{
    PanelRig rig (4);
    rig.Panel().SetConnectFunction ([] (const std::string&, EConnectionRole, bool) { return false; });
    rig.Panel().OnButton_CreateSession();
    EXPECT_EQ (rig.InternalText(), "Connect");
    EXPECT_EQ (rig.InternalNotifications(), 1);
}

// Without a connect function Start asks the engine itself to open the session as owner. The
// hub lookup reads a file that names hub "127" under the domain "0.0.1", and the relay
// connection is a recording transport: the session starts towards 127.0.0.1 and nothing leaves
// the machine.
TEST (HostPanelStart, WithoutASeamTheEngineItselfIsAsked)
{
    PanelRig rig (4);
    const auto transportsMade = ServeOffline (rig.Engine(), rig.dir.path());
    rig.Engine().relayPort = 4433;
    rig.Engine().sessionName = "Evening mix";

    rig.Panel().SetConnectFunction ({});
    rig.Panel().OnButton_CreateSession();
    rig.Settle();
    EXPECT_EQ (transportsMade->load(), 1);
    EXPECT_EQ (rig.Engine().GetSession().PeekState(), kSessionConnecting);
    EXPECT_EQ (rig.Engine().serverUrl.toStdString(), "wss://127.0.0.1:4433");
    EXPECT_EQ (rig.Engine().GetSession().GetRole(), EConnectionRole::owner);
    // The host hears the press as always.
    EXPECT_EQ (rig.InternalText(), "Connect");
}

// Start while the last session is still closing is held until it has closed, then goes on.
TEST (HostPanelStart, WhileTheLastSessionClosesStartGoesOnOnceItHasClosed)
{
    PanelRig rig (4);
    const auto made = ServeOffline (rig.Engine(), rig.dir.path());
    ASSERT_TRUE (rig.OpenUpTo (kSessionPending));
    rig.transport->lingerOnDisconnect = true;
    rig.Panel().OnButton_Disconnect();
    rig.Settle();
    ASSERT_EQ (rig.Engine().GetSession().GetState(), kSessionDisconnecting);
    rig.ClearMessages();

    rig.Panel().SetConnectFunction ({});
    rig.Panel().OnButton_CreateSession();
    rig.Settle();
    EXPECT_EQ (made->load(), 0);
    EXPECT_EQ (rig.InternalText(), "Connect"); // the host hears the press at once

    rig.transport->running = false;
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return made->load() == 1; }, 2s));
    EXPECT_EQ (rig.Engine().GetSession().PeekState(), kSessionConnecting);
    EXPECT_EQ (rig.Engine().GetSession().GetRole(), EConnectionRole::owner);
}

// A Start held while the last session closes is dropped by what the user does next, Disconnect
// or closing the editor: once the old session has closed, none starts.
TEST (HostPanelStart, AStartHeldWhileTheLastSessionClosesIsDroppedByDisconnectOrTheEditorsClose)
{
    struct Case
    {
        const char* what;
        bool closeEditor;
    };
    for (const auto c : { Case { "Disconnect", false }, Case { "the editor's close", true } })
    {
        SCOPED_TRACE (c.what);
        PanelRig rig (4);
        const auto made = ServeOffline (rig.Engine(), rig.dir.path());
        ASSERT_TRUE (rig.OpenUpTo (kSessionPending));
        rig.transport->lingerOnDisconnect = true;
        rig.Panel().OnButton_Disconnect();
        rig.Settle();
        ASSERT_EQ (rig.Engine().GetSession().GetState(), kSessionDisconnecting);
        rig.Panel().SetConnectFunction ({});
        rig.Panel().OnButton_CreateSession();
        rig.Settle();
        ASSERT_EQ (made->load(), 0); // held
        rig.ClearMessages();

        if (c.closeEditor)
            rig.DestroyEditor();
        else
            rig.Panel().OnButton_Disconnect();
        rig.transport->running = false;
        ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return rig.Engine().GetSession().GetState() == kSessionNone; }, 10s));
        // A held attempt is looked at by a timer of its own; one started now has fired twice
        // only after every earlier timer of that interval has looked at the idle session.
        ASSERT_TRUE (TimersOfIntervalHaveLooked (kHeldStartLooksEvery));
        EXPECT_EQ (made->load(), 0);
        EXPECT_EQ (rig.Engine().GetSession().PeekState(), kSessionNone);
        if (! c.closeEditor)
        {
            EXPECT_EQ (rig.InternalText(), "Disconnect");
            EXPECT_EQ (rig.InternalNotifications(), 1);
        }
    }
}

TEST (HostPanelDisconnect, EndsOnlyPendingOrConnectedSessionsAndAlwaysTellsTheHost)
{
    struct Case
    {
        int state;
        bool ended;
    };
    for (const auto c : { Case { kSessionNone, false }, Case { kSessionConnecting, false },
                          Case { kSessionPending, true }, Case { kSessionConnected, true } })
    {
        SCOPED_TRACE (c.state);
        PanelRig rig (4);
        if (c.state == kSessionConnected)
        {
            ASSERT_TRUE (rig.Connect());
        }
        else if (c.state != kSessionNone)
        {
            ASSERT_TRUE (rig.OpenUpTo (c.state));
        }
        rig.Panel().OnButton_Disconnect();
        rig.Settle();
        const int after = rig.Engine().GetSession().PeekState();
        if (c.ended)
        {
            EXPECT_TRUE (after == kSessionNone || after == kSessionDisconnecting) << after;
            EXPECT_EQ (rig.transport->CountCommands ("disconnect"), 1u);
        }
        else
        {
            EXPECT_EQ (after, c.state); // an attempt in progress goes on
        }
        EXPECT_EQ (rig.InternalText(), "Disconnect");
        EXPECT_TRUE (rig.Processor().GetInternalMessageParameter()->get());
        EXPECT_EQ (rig.InternalNotifications(), 1);
    }
}

TEST (HostPanelMessages, TwoMessagesInARowNotifyTheHostOnceWithTheSecondText)
{
    PanelRig rig (3);
    rig.Panel().DisplayMessage ("first", eTooltipAbove, nullptr, 0);
    rig.Panel().DisplayMessage ("second", eTooltipAbove, nullptr, 0);
    EXPECT_EQ (rig.MessageText(), "second");
    EXPECT_EQ (rig.MessageNotifications(), 1);
    EXPECT_TRUE (rig.Processor().GetMessageParameter()->get());

    // Once the value is back at 0, the next message is announced again.
    rig.ClearMessages();
    rig.Panel().DisplayMessage ("third", eTooltipCentre, &rig.Panel(), 100);
    EXPECT_EQ (rig.MessageText(), "third");
    EXPECT_EQ (rig.MessageNotifications(), 1);
}

TEST (HostPanelMessages, TheConnectedScreensNoteArrivesAsAHostMessage)
{
    PanelRig rig (4);
    rig.Engine().hubLookupCache = "hub-eu";
    ASSERT_TRUE (rig.Connect());
    rig.Settle();
    // The connection window's screen copied the link on connect; its note went to the host.
    EXPECT_TRUE (rig.clipboardText.GetText().contains ("hub-eu")) << rig.clipboardText.GetText();
    EXPECT_EQ (rig.MessageText(), "Session link / URL has been copied to the clipboard");
    EXPECT_EQ (rig.MessageNotifications(), 1);
    EXPECT_FALSE (rig.Panel().GetConnectionWindow().GetConnectedScreen().GetMessageBubble().isVisible());
}

TEST (HostPanelMessages, OutsideAMakerHostMessagesAndNoticesAreDropped)
{
    PanelRig rig (4, 0);
    ASSERT_EQ (rig.Processor().GetMessageParameter(), nullptr);
    rig.Panel().DisplayMessage ("hello", eTooltipAbove, nullptr, 0);
    rig.Panel().OnButton_CreateSession();
    rig.Panel().OnButton_Disconnect();
    rig.Panel().OnUpdateState (false, kDisconnectReasonConnectionFailed);
    EXPECT_EQ (rig.starts.size(), 1u); // Start still works
    EXPECT_TRUE (rig.notifications.counts.empty());
}

TEST (HostPanelState, ReasonsTwoFiveAndSixReachTheHostThreeAndFourStaySilent)
{
    struct Case
    {
        EServerDisconnectReason reason;
        const char* text;
    };
    const Case cases[] = {
        { kDisconnectReasonNone, nullptr },
        { kDisconnectReasonSelf, nullptr },
        { kDisconnectReasonOwnerLeft, "Owner disconnected" },
        { kDisconnectReasonInvalidPassword, nullptr },
        { kDisconnectReasonNoSession, nullptr },
        { kDisconnectReasonDuplicateOwner, "Owner with same session ID already exists" },
        { kDisconnectReasonConnectionFailed, "Connection failed, probably no internet connection to server" },
    };
    for (int mode : kAllModes)
    {
        PanelRig rig (mode);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << " reason " << c.reason);
            rig.ClearMessages();
            rig.Panel().OnUpdateState (false, c.reason);
            if (c.text == nullptr)
            {
                EXPECT_EQ (rig.MessageNotifications(), 0);
                EXPECT_EQ (rig.MessageText(), "");
            }
            else
            {
                EXPECT_EQ (rig.MessageText(), c.text);
                EXPECT_EQ (rig.MessageNotifications(), 1);
            }
        }
    }
}

TEST (HostPanelState, ANetworkLossIsReportedAsReasonSix)
{
    PanelRig rig (4);
    ASSERT_TRUE (rig.Connect());
    rig.ClearMessages();
    ASSERT_TRUE (rig.LoseConnection());
    EXPECT_EQ (rig.MessageText(), "Connection failed, probably no internet connection to server");
}

TEST (HostPanelState, AReportFromAnotherThreadIsHandledOnTheMessageThread)
{
    PanelRig rig (4);
    std::thread worker ([&] { rig.Panel().OnUpdateState (false, kDisconnectReasonOwnerLeft); });
    worker.join();
    EXPECT_EQ (rig.MessageText(), ""); // nothing until the message loop runs the posted call
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return rig.MessageText() == "Owner disconnected"; }, 2s));
}

TEST (HostPanelState, AReportPostedForAPanelThatIsGoneIsDropped)
{
    PanelRig rig (4);
    std::thread worker ([&] { rig.Panel().OnUpdateState (false, kDisconnectReasonOwnerLeft); });
    worker.join();
    rig.DestroyEditor();
    rig.Settle();
    EXPECT_EQ (rig.MessageText(), "");
}

TEST (HostPanelState, APanelLeavesTheEngineListenersWhenDestroyed)
{
    PanelRig rig (4);
    // The panel, the window's editor and its two screens listen; the engine's video bridge too.
    EXPECT_EQ (rig.Engine().GetListenerCount(), 5u);
    rig.DestroyEditor();
    EXPECT_EQ (rig.Engine().GetListenerCount(), 1u);
}

TEST (HostPanelState, ConnectingShowsTheConnectedControlsAndMovesTheSessionToTheFrontOfTheList)
{
    PanelRig rig (4);
    rig.Engine().sessionName = "Evening";
    ASSERT_TRUE (rig.Connect());
    rig.Settle();
    const auto items = ItemsOf (rig.As<CGUI_Dovrin>().GetSessionName());
    ASSERT_FALSE (items.empty());
    EXPECT_EQ (items.front().text, "Evening");
    EXPECT_TRUE (rig.As<CGUI_Dovrin>().GetDisconnect().isVisible());
}

TEST (HostPanelRecentList, ItemsSkipEmptyNamesButKeepTheirNumbers)
{
    PanelRig rig (4);
    auto& combo = rig.As<CGUI_Dovrin>().GetSessionName();
    EXPECT_TRUE (ItemsOf (combo).empty()); // no recent sessions: not even the hint

    rig.Engine().recentList = { { "A", "1", "" }, { "", "2", "" }, { "B", "3", "" } };
    rig.Panel().UpdateRecentList();
    const std::vector<ComboItem> expected { { "A", 1, true }, { "B", 3, true }, { "<Hold Cmd to delete>", 4, false } };
    EXPECT_EQ (ItemsOf (combo), expected);
}

TEST (HostPanelRecentList, ChoosingAnEntryCopiesItAndWithTheCommandKeyDeletesItAndReopensTheList)
{
    PanelRig rig (4);
    auto panel = std::make_unique<ListCountingDovrin> (rig.Processor(), ePluginSkinDovrin, CreatePanelThumbImage());
    auto* counting = panel.get();
    rig.editor = std::make_unique<ApplicationHostEditor> (rig.Processor());
    rig.editor->SetPanel (std::move (panel));
    auto& engine = rig.Engine();
    engine.recentList = { { "A", "ID-A", "pa" }, { "B", "ID-B", "pb" }, { "C", "ID-C", "pc" } };
    counting->UpdateRecentList();

    counting->GetSessionName().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (engine.sessionName, "B");
    EXPECT_EQ (engine.id, "ID-B");
    EXPECT_EQ (engine.ownerPassword, "pb");
    EXPECT_EQ (counting->GetPassword().getText(), "pb");
    EXPECT_EQ (counting->listOpenings, 0);

    {
        ScopedModifiers command (juce::ModifierKeys::commandModifier);
        counting->GetSessionName().setSelectedId (1, juce::sendNotificationSync);
    }
    ASSERT_EQ (engine.recentList.size(), 2u);
    EXPECT_EQ (engine.recentList[0].sessionName, "B");
    EXPECT_EQ (counting->listOpenings, 1);
    const std::vector<ComboItem> expected { { "B", 1, true }, { "C", 2, true }, { "<Hold Cmd to delete>", 3, false } };
    EXPECT_EQ (ItemsOf (counting->GetSessionName()), expected);
}

TEST (HostPanelExpand, DoesNothingWhenNotConnected)
{
    for (int mode : kAllModes)
    {
        SCOPED_TRACE (mode);
        PanelRig rig (mode);
        rig.Panel().OnButton_ExpandUI();
        EXPECT_FALSE (rig.Panel().GetConnectionWindow().isVisible());
        EXPECT_FALSE (rig.Panel().GetConnectionWindow().isOnDesktop());
    }
}

TEST (HostPanelWindow, HoldsTheFullEditorHiddenTitledTavisk)
{
    PanelRig rig (4);
    auto& window = rig.Panel().GetConnectionWindow();
    EXPECT_EQ (window.getName(), "Tavisk");
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (window.getContentComponent(), &window.GetEditor());
    EXPECT_EQ (window.GetConnectedScreen().m_pMessageTarget, &rig.Panel());
    EXPECT_NE (window.getMinimiseButton(), nullptr);
    EXPECT_NE (window.getCloseButton(), nullptr);
    EXPECT_EQ (window.getMaximiseButton(), nullptr);
}

TEST (HostPanelWindow, OpensWhereTheUserLastMovedIt)
{
    PanelRig rig (4);
    rig.Panel().GetConnectionWindow().setTopLeftPosition (123, 77);
    auto* settings = CAppProperties::Get();
    EXPECT_EQ (settings->getIntValue ("posX"), 123);
    EXPECT_EQ (settings->getIntValue ("posY"), 77);

    rig.BuildEditor (3);
    EXPECT_EQ (rig.Panel().GetConnectionWindow().getPosition(), juce::Point<int> (123, 77));
}

TEST (HostPanelWindow, WithoutAStoredPositionItOpensSomewhereInTheFirstFiveHundredPixels)
{
    PanelRig rig (4);
    auto* settings = CAppProperties::Get();
    EXPECT_FALSE (settings->containsKey ("posX")); // placing the window stores nothing
    const auto position = rig.Panel().GetConnectionWindow().getPosition();
    EXPECT_GE (position.x, 0);
    EXPECT_LT (position.x, 500);
    EXPECT_GE (position.y, 0);
    EXPECT_LT (position.y, 500);
}

TEST (HostPanelWindow, ALossOfTheSessionHidesTheWindow)
{
    PanelRig rig (4);
    auto& window = rig.Panel().GetConnectionWindow();
    window.setVisible (true); // as shown by Expand (the desktop itself is the window tests' part)
    rig.Panel().OnUpdateState (false, kDisconnectReasonNone);
    EXPECT_FALSE (window.isVisible());
}

TEST (HostEditor, SizesItselfToThePanelAndScalesItByTheWidth)
{
    struct Case
    {
        int mode;
        int width, height;
    };
    for (const auto c : { Case { 1, 104, 440 }, Case { 2, 104, 440 }, Case { 3, 430, 92 }, Case { 4, 324, 40 },
                          Case { 0, 324, 40 }, Case { 7, 324, 40 } })
    {
        SCOPED_TRACE (c.mode);
        PanelRig rig (c.mode);
        auto& editor = *rig.editor;
        EXPECT_EQ (editor.getWidth(), c.width);
        EXPECT_EQ (editor.getHeight(), c.height);
        EXPECT_TRUE (editor.isResizable());
        EXPECT_EQ (editor.resizableCorner, nullptr);
        ASSERT_NE (editor.getConstrainer(), nullptr);
        EXPECT_DOUBLE_EQ (editor.getConstrainer()->getFixedAspectRatio(), double (c.width) / c.height);

        editor.setSize (2 * c.width, 2 * c.height);
        EXPECT_EQ (rig.Panel().getBounds(), juce::Rectangle<int> (0, 0, c.width, c.height)); // own units kept
        EXPECT_EQ (editor.getLocalArea (&rig.Panel(), rig.Panel().getLocalBounds()),
                   juce::Rectangle<int> (0, 0, 2 * c.width, 2 * c.height));
    }
}

TEST (HostEditor, PanelKindFollowsTheModeAndTheDovrinSkinIsAlwaysFour)
{
    PanelRig rig (1);
    EXPECT_NE (dynamic_cast<CGUI_Loddin*> (&rig.Panel()), nullptr);
    EXPECT_EQ (rig.Panel().GetSkinMode(), 1);
    rig.BuildEditor (2);
    EXPECT_EQ (rig.Panel().GetSkinMode(), 2);
    rig.BuildEditor (3);
    EXPECT_NE (dynamic_cast<CGUI_Ferrow*> (&rig.Panel()), nullptr);
    rig.BuildEditor (9);
    EXPECT_NE (dynamic_cast<CGUI_Dovrin*> (&rig.Panel()), nullptr);
    EXPECT_EQ (rig.Panel().GetSkinMode(), 4);
}

TEST (HostEditor, AttachingThePanelTwiceRegistersItOnce)
{
    PanelRig rig (4);
    const auto count = rig.Engine().GetListenerCount();
    rig.Panel().SetProcess (&rig.Engine());
    EXPECT_EQ (rig.Engine().GetListenerCount(), count);
}
