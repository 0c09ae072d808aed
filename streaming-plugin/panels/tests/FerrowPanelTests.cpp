// The Ferrow panel: image states by session state, Streaming and Expand, the video pill.
#include "PanelRig.h"

#include <gtest/gtest.h>
#include <testkit/JuceTestSupport.h>

#include <thread>

using namespace std::chrono_literals;

namespace
{
// One row of expectations for ExpectState: which of the three switching controls show, and the
// resource names that Video and Disconnect must report.
struct FerrowState
{
    bool start, streaming, expand;
    const char* video;
    const char* disconnect;
};

// Uses EXPECT checks, so one mismatch does not hide the others. Failures point into this helper,
// which is why callers that check several phases set a SCOPED_TRACE first.
void ExpectState (CGUI_Ferrow& panel, const FerrowState& s)
{
    EXPECT_EQ (panel.GetStart().isVisible(), s.start);
    EXPECT_EQ (panel.GetStreaming().isVisible(), s.streaming);
    EXPECT_EQ (panel.GetExpand().isVisible(), s.expand);
    EXPECT_EQ (panel.GetVideoImageName(), s.video);
    EXPECT_EQ (panel.GetDisconnectImageName(), s.disconnect);
    // These stay usable in both states.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &panel.GetSessionName(), &panel.GetPassword(),
                                                                        &panel.GetVideo(), &panel.GetDisconnect(),
                                                                        &panel.GetInvite() })
    {
        EXPECT_TRUE (c->isVisible()) << c->getName();
        EXPECT_TRUE (c->isEnabled()) << c->getName();
    }
}

// Start is the opposite of Streaming and Expand in both rows, so a panel showing both sets, or
// neither, fails either way.
const FerrowState kNotConnected { true, false, false, "resource_CGUI_Ferrow_video_inactive_png",
                                  "resource_CGUI_Ferrow_disconnect_inactive_png" };
const FerrowState kConnected { false, true, true, "resource_CGUI_Ferrow_video_active_png",
                               "resource_CGUI_Ferrow_disconnect_active_png" };
} // namespace

TEST (FerrowPanel, ImagesAndVisibilityFollowTheSessionState)
{
    // Mode 3 is the one that builds a CGUI_Ferrow; the typed access on the next line depends on
    // it.
    PanelRig rig (3);
    auto& panel = rig.As<CGUI_Ferrow>();
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 430, 92));
    {
        SCOPED_TRACE ("before");
        ExpectState (panel, kNotConnected);
    }
    ASSERT_TRUE (rig.Connect());
    {
        SCOPED_TRACE ("connected");
        ExpectState (panel, kConnected);
        EXPECT_EQ (panel.GetStreaming().getBounds(), panel.GetStart().getBounds()); // takes Start's place
    }
    // triggerClick only posts the click, so nothing has happened until the message loop runs in
    // the wait below.
    panel.GetDisconnect().triggerClick();
    // Waits for the state itself, up to two seconds, before Settle and the image checks; checking
    // straight after the click would still see the connected look.
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return ! panel.IsConnected(); }, 2s));
    rig.Settle();
    {
        SCOPED_TRACE ("after Disconnect");
        ExpectState (panel, kNotConnected);
    }
    EXPECT_EQ (rig.InternalText(), "Disconnect");
}

TEST (FerrowPanel, StreamingAndExpandDoNothingWhenNotConnected)
{
    PanelRig rig (3);
    auto& panel = rig.As<CGUI_Ferrow>();
    for (auto* button : { &panel.GetStreaming(), &panel.GetExpand() })
    {
        button->triggerClick();
        rig.Settle();
        EXPECT_FALSE (panel.GetConnectionWindow().isVisible());
    }
}

TEST (FerrowPanel, StartCopiesTheFieldsAndOpensTheSession)
{
    PanelRig rig (3);
    auto& panel = rig.As<CGUI_Ferrow>();
    // Set without a change notification, so the name does not reach the session through a combo
    // callback; pressing Start has to pick it up.
    panel.GetSessionName().setText ("Late show", juce::dontSendNotification);
    panel.GetPassword().setText ("secret");
    panel.GetStart().triggerClick();
    rig.Settle();
    // Stops the test here when no session was started, because the next lines index the first
    // entry.
    ASSERT_EQ (rig.starts.size(), 1u);
    EXPECT_EQ (rig.starts[0].sessionName, "Late show");
    EXPECT_EQ (rig.starts[0].ownerPassword, "secret");
    EXPECT_EQ (rig.InternalText(), "Connect");
}

TEST (FerrowPanel, ThePasswordIsMaskedWithItsHint)
{
    PanelRig rig (3);
    auto& field = rig.As<CGUI_Ferrow>().GetPassword();
    // A password character of 0 would make JUCE show the typed text in plain form.
    EXPECT_NE (field.getPasswordCharacter(), 0);
    EXPECT_EQ (field.getTextToShowWhenEmpty(), "Password (optional)");
}

TEST (FerrowPanel, InviteWhileConnectedCopiesTheLinkAndTellsTheHost)
{
    PanelRig rig (3);
    rig.Engine().hubLookupCache = "hub-eu";
    ASSERT_TRUE (rig.Connect());
    rig.Settle();
    // Connecting already copies a link and sends the same message. Both traces are emptied here,
    // otherwise the checks below could pass without Invite doing anything.
    rig.ClearMessages();
    rig.clipboardText.SetText ({});
    rig.As<CGUI_Ferrow>().GetInvite().triggerClick();
    rig.Settle();
    EXPECT_TRUE (rig.clipboardText.GetText().startsWith ("https://")) << rig.clipboardText.GetText();
    EXPECT_EQ (rig.MessageText(), "Session link / URL has been copied to the clipboard");
}

TEST (FerrowPanel, AfterTheVideoAppIsReadyVideoShowsThePillUntilTheNextStateChange)
{
    PanelRig rig (3);
    auto& panel = rig.As<CGUI_Ferrow>();
    ASSERT_TRUE (rig.Connect());
    // The report comes from the engine's side: off the message thread.
    std::thread ready ([&] { panel.showVideoSpinner (false); });
    // After the join the report has been made, but this thread has not run its message loop, so
    // the old image must still be in place.
    ready.join();
    EXPECT_EQ (panel.GetVideoImageName(), "resource_CGUI_Ferrow_video_active_png");
    ASSERT_TRUE (testkit::runMessageLoopUntil (
        [&] { return panel.GetVideoImageName() == "resource_CGUI_Ferrow_video_pill_svg"; }, 2s));
    // The spinner's bounds lie wholly outside the panel, so it cannot be seen here whatever its
    // visible flag says.
    EXPECT_FALSE (panel.getLocalBounds().intersects (panel.GetSpinner().getBounds())); // never seen

    // Called on the message thread this time, so the busy pill is expected at once, without
    // running the loop.
    panel.showVideoSpinner (true);
    EXPECT_EQ (panel.GetVideoImageName(), "resource_CGUI_Ferrow_video_pill_busy_svg");

    // The loss must replace the pill with the plain inactive image, not with a pill variant.
    ASSERT_TRUE (rig.LoseConnection());
    rig.Settle();
    EXPECT_EQ (panel.GetVideoImageName(), "resource_CGUI_Ferrow_video_inactive_png");
}

TEST (FerrowPanel, KeepsOneLookForEveryMode)
{
    PanelRig rig (3);
    auto& panel = rig.As<CGUI_Ferrow>();
    // The panel starts in mode 3, so 1 is a real change, and ending on 3 also covers the way back.
    // GetSkinMode must follow each value while the look stays the same.
    for (int mode : { 1, 2, 4, 3 })
    {
        panel.UpdateSkin (static_cast<EPluginSkinMode> (mode), false);
        EXPECT_EQ (panel.GetSkinMode(), mode);
        ExpectState (panel, kNotConnected);
        EXPECT_NE (dynamic_cast<CCustomLookAndFeel*> (&panel.GetStart().getLookAndFeel()), nullptr);
    }
}
