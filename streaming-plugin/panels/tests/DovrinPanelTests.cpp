// The Dovrin strip: the before and connected sets, the users badge and count, the host status
// that Start and Disconnect report, and its one look.
#include "PanelRig.h"

#include <gtest/gtest.h>
#include <testkit/GuiTestSupport.h>
#include <testkit/JuceTestSupport.h>

using namespace std::chrono_literals;

namespace
{
std::vector<juce::Component*> BeforeSet (CGUI_Dovrin& p)
{
    return { &p.GetStart(), &p.GetSessionName(), &p.GetSessionListButton(), &p.GetPassword() };
}

std::vector<juce::Component*> ConnectedSet (CGUI_Dovrin& p)
{
    return { &p.GetVideo(), &p.GetDisconnect(), &p.GetUsers(), &p.GetInvite(), &p.GetQuality(), &p.GetLatency(),
             &p.GetExpand() };
}

// Checks both sets in either state, so a control left over from the other set fails as well as a
// missing one. The timer has to follow the connection too.
void ExpectSets (CGUI_Dovrin& panel, bool connected)
{
    for (auto* c : BeforeSet (panel))
        EXPECT_EQ (c->isVisible(), ! connected) << c->getName();
    for (auto* c : ConnectedSet (panel))
        EXPECT_EQ (c->isVisible(), connected) << c->getName();
    EXPECT_EQ (panel.isTimerRunning(), connected);
}

// Alpha of the panel's own painting below Start, inside the users badge.
juce::uint8 BadgeAlpha (CGUI_Dovrin& panel)
{
    const auto image = testkit::snapshot (panel);
    return juce::Colour (testkit::pixelAt (image, 224, 35)).getAlpha();
}

// Records what the hosting application would hear through the host status.
struct StatusRecorder
{
    explicit StatusRecorder (TaviskPluginProcessor& p)
    {
        // The listener captures this, so the recorder must stay at its address and still exist
        // whenever a status is reported.
        p.hostStatusListener = [this] (int status) { calls.push_back (status); };
    }
    std::vector<int> calls;
};
} // namespace

TEST (DovrinPanel, ShowsTheBeforeSetThenTheConnectedSet)
{
    PanelRig rig (4);
    auto& panel = rig.As<CGUI_Dovrin>();
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 324, 40));
    {
        // Failures inside ExpectSets all point at the helper's own lines; the trace tells which of
        // the three phases they came from.
        SCOPED_TRACE ("before");
        ExpectSets (panel, false);
    }
    ASSERT_TRUE (rig.Connect());
    {
        SCOPED_TRACE ("connected");
        ExpectSets (panel, true);
    }
    ASSERT_TRUE (rig.LoseConnection());
    {
        SCOPED_TRACE ("lost");
        ExpectSets (panel, false);
    }
}

TEST (DovrinPanel, TheBadgeAndTheCountShowOnlyWhileConnected)
{
    PanelRig rig (4);
    auto& panel = rig.As<CGUI_Dovrin>();
    EXPECT_EQ (BadgeAlpha (panel), 0);
    EXPECT_FALSE (panel.GetUsers().isVisible());
    ASSERT_TRUE (rig.Connect (EConnectionRole::owner, 5));
    // Called by hand instead of waiting for the next tick, so the 5 given to Connect is in the
    // label by the time it is read.
    panel.timerCallback();
    EXPECT_EQ (BadgeAlpha (panel), 255);
    EXPECT_TRUE (panel.GetUsers().isVisible());
    EXPECT_EQ (panel.GetUsers().getText(), "5");
    ASSERT_TRUE (rig.LoseConnection());
    EXPECT_EQ (BadgeAlpha (panel), 0);
}

TEST (DovrinPanel, AClientKeepsZeroListeners)
{
    PanelRig rig (4);
    auto& panel = rig.As<CGUI_Dovrin>();
    // The same 5 as in the owner's test, but with the client role the timer must leave the count
    // at 0.
    ASSERT_TRUE (rig.Connect (EConnectionRole::client, 5));
    panel.timerCallback();
    EXPECT_EQ (panel.GetUsers().getText(), "0");
}

TEST (DovrinPanel, StartTwiceReportsTheHostStatusOnce)
{
    PanelRig rig (4);
    StatusRecorder status (rig.Processor());
    auto& panel = rig.As<CGUI_Dovrin>();
    panel.GetStart().triggerClick();
    rig.Settle();
    panel.GetStart().triggerClick();
    rig.Settle();
    // Both presses ask for a connection, yet the second leaves the status at 1, and an unchanged
    // status isn't reported again.
    EXPECT_EQ (rig.starts.size(), 2u);
    EXPECT_EQ (rig.Processor().hostStatus, 1);
    EXPECT_EQ (status.calls, std::vector<int> { 1 });
}

TEST (DovrinPanel, DisconnectReportsTwoAndALostSessionLeavesOne)
{
    {
        PanelRig rig (4);
        StatusRecorder status (rig.Processor());
        auto& panel = rig.As<CGUI_Dovrin>();
        panel.GetStart().triggerClick();
        rig.Settle();
        ASSERT_TRUE (rig.Connect());
        ASSERT_TRUE (rig.LoseConnection());
        ExpectSets (panel, false);
        EXPECT_EQ (rig.Processor().hostStatus, 1); // presses are reported, not the session state
        EXPECT_EQ (status.calls, std::vector<int> { 1 });
    }
    {
        PanelRig rig (4);
        StatusRecorder status (rig.Processor());
        // Connected through the rig without pressing Start, so the 2 from Disconnect is the first
        // status the listener hears.
        ASSERT_TRUE (rig.Connect());
        auto& panel = rig.As<CGUI_Dovrin>();
        panel.GetDisconnect().triggerClick();
        rig.Settle();
        EXPECT_EQ (rig.Processor().hostStatus, 2);
        EXPECT_EQ (status.calls, std::vector<int> { 2 });
        EXPECT_EQ (rig.InternalText(), "Disconnect");
    }
}

TEST (DovrinPanel, WithoutAListenerTheStatusIsStillKept)
{
    // No StatusRecorder is installed here. Calling an empty std::function would throw, so the
    // press has to store the status without counting on a listener.
    PanelRig rig (4);
    rig.As<CGUI_Dovrin>().GetStart().triggerClick();
    rig.Settle();
    EXPECT_EQ (rig.Processor().hostStatus, 1);
}

TEST (DovrinPanel, KeepsOneLookForEveryModeAndItsPasswordHint)
{
    PanelRig rig (4);
    auto& panel = rig.As<CGUI_Dovrin>();
    EXPECT_EQ (panel.GetPassword().getTextToShowWhenEmpty(), "Password");
    EXPECT_NE (panel.GetPassword().getPasswordCharacter(), 0);
    const auto before = testkit::snapshot (panel);
    panel.UpdateSkin (ePluginSkinLoddinDark, false);
    // The panel takes over the mode number even though its look doesn't depend on it.
    EXPECT_EQ (panel.GetSkinMode(), 1);
    panel.UpdateSkin (ePluginSkinDovrin, false);
    // Taken after the change to Loddin dark and back, so it would show anything which that round
    // trip left behind.
    const auto after = testkit::snapshot (panel);
    // Samples every third pixel both ways: 14 rows of 108 columns, or 1512 points. ASSERT stops at
    // the first difference, so a changed picture doesn't flood the log.
    for (int y = 0; y < 40; y += 3)
        for (int x = 0; x < 324; x += 3)
            ASSERT_EQ (testkit::pixelAt (before, x, y), testkit::pixelAt (after, x, y)) << x << "," << y;
}

TEST (DovrinPanel, VideoShowsTheSpinnerAndDisconnectHidesIt)
{
    PanelRig rig (4);
    auto& panel = rig.As<CGUI_Dovrin>();
    ASSERT_TRUE (rig.Connect());
    // A 16 x 16 square starting at y 12 has its centre at y 20, the middle of the 40 pixel high
    // strip.
    EXPECT_EQ (panel.GetSpinner().getBounds(), juce::Rectangle<int> (265, 12, 16, 16));
    panel.GetVideo().triggerClick();
    rig.Settle();
    EXPECT_TRUE (panel.GetSpinner().isVisible());
    EXPECT_EQ (panel.GetVideoImageName(), "resource_CGUI_Dovrin_video_busy_png");
    // Pressed while the spinner still shows, so Disconnect itself has to end the busy state: the
    // spinner and the Video picture must both go back.
    panel.GetDisconnect().triggerClick();
    rig.Settle();
    EXPECT_FALSE (panel.GetSpinner().isVisible());
    EXPECT_EQ (panel.GetVideoImageName(), "resource_CGUI_Dovrin_video_png");
}

TEST (DovrinPanel, AQualityChangeWhileConnectedTakesEffect)
{
    PanelRig rig (4);
    auto& panel = rig.As<CGUI_Dovrin>();
    rig.Processor().prepareToPlay (48000.0, 512);
    ASSERT_TRUE (rig.Connect());
    rig.Settle();
    EXPECT_EQ (panel.GetQuality().getSelectedId(), static_cast<int> (EStreamType::opus512));
    // The synchronous notification runs the panel's change handler before this call returns, so
    // the next line can read the engine without letting the message loop run.
    panel.GetQuality().setSelectedId (static_cast<int> (EStreamType::pcm16), juce::sendNotificationSync);
    // Reads the current configuration rather than the wanted one, so a choice that was merely
    // stored for the next session would fail.
    EXPECT_EQ (rig.Engine().GetCurrentConfig().streamType.get(), EStreamType::pcm16);
}

TEST (DovrinPanel, ExpandLiesInsideTheStripAndCoversNoOtherControl)
{
    PanelRig rig (4);
    auto& panel = rig.As<CGUI_Dovrin>();
    const auto expand = panel.GetExpand().getBounds();
    EXPECT_TRUE (panel.getLocalBounds().contains (expand));
    // The badge is painted by the panel and isn't a child component, so the loop below can't cover
    // it.
    EXPECT_FALSE (CGUI_Dovrin::BadgeBounds().intersects (expand));
    // No session is needed for this: the controls have their bounds even while they are hidden.
    // Expand is left out because it would intersect itself.
    for (auto* c : ConnectedSet (panel))
    {
        if (c != &panel.GetExpand())
        {
            EXPECT_FALSE (c->getBounds().intersects (expand)) << c->getName();
        }
    }
}

TEST (DovrinPanel, StartThroughToAConnectedSessionReachesTheHostTwice)
{
    PanelRig rig (4);
    StatusRecorder status (rig.Processor());
    auto& panel = rig.As<CGUI_Dovrin>();
    rig.Engine().hubLookupCache = "hub-eu";
    // The engine opens the session the way the relay answers an owner.
    panel.SetConnectFunction ([&] (const std::string&, EConnectionRole role, bool) {
        // Kept in the rig so that the transport outlives this function. The result tells the panel
        // whether the session could be opened.
        rig.transport = rig.rig.Connect (role, 0);
        return rig.transport != nullptr;
    });
    // Set silently, so the name reaches the engine through the Start press and not through a
    // change message from the list.
    panel.GetSessionName().setText ("Matinee", juce::dontSendNotification);
    panel.GetStart().triggerClick();
    // The connection follows from the posted click, so the test waits for the state itself, for up
    // to 3 seconds, before it looks at controls and texts.
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return panel.IsConnected(); }, 3s));
    rig.Settle();
    ExpectSets (panel, true);
    EXPECT_EQ (rig.InternalText(), "Connect");
    EXPECT_EQ (rig.MessageText(), "Session link / URL has been copied to the clipboard");
    EXPECT_EQ (rig.Engine().lastConnectedSessionName, "Matinee");
    // Only the press counts as a status: becoming connected adds no second entry.
    EXPECT_EQ (status.calls, std::vector<int> { 1 });
}
