// The Loddin column: its two skins and what a skin switch changes, the before and connected
// controls, the users count, and reconfiguration from the quality and latency lists.
#include "PanelRig.h"

#include <gtest/gtest.h>
#include <testkit/GuiTestSupport.h>
#include <testkit/JuceTestSupport.h>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace
{
// Expected look of one skin. The mode both selects the skin when the rig is built and labels the
// trace, while the four names are the pictures the panel must report.
struct Skin
{
    int mode;
    // Both are ARGB values. The text alpha 0xb2 is 178 of 255, so text is about 70 percent opaque,
    // while the faces use 0xff and are fully opaque.
    juce::uint32 text, face;
    const char* start;
    const char* invite;
    const char* video;
    const char* disconnect;
};
const Skin kDark { 1, 0xb2ffffff, 0xff222228, "resource_CGUI_Loddin_dark_start_png",
                   "resource_CGUI_Loddin_dark_invite_png", "resource_CGUI_Loddin_dark_video_png",
                   "resource_CGUI_Loddin_dark_disconnect_png" };
const Skin kLight { 2, 0xb2000000, 0xffe1e4eb, "resource_CGUI_Loddin_light_start_png",
                    "resource_CGUI_Loddin_light_invite_png", "resource_CGUI_Loddin_light_video_png",
                    "resource_CGUI_Loddin_light_disconnect_png" };

// One colour has to reach the look and feel, the password field's text and both its outlines, and
// two labels. Checking them together catches a skin switch that updates only some of them.
void ExpectTextColour (CGUI_Loddin& panel, juce::uint32 argb)
{
    const juce::Colour c (argb);
    EXPECT_EQ (panel.GetLookAndFeel().m_colorText, c);
    EXPECT_EQ (panel.GetPassword().findColour (juce::TextEditor::textColourId), c);
    EXPECT_EQ (panel.GetPassword().findColour (juce::TextEditor::outlineColourId), c);
    EXPECT_EQ (panel.GetPassword().findColour (juce::TextEditor::focusedOutlineColourId), c);
    EXPECT_EQ (panel.GetSessionNameLabel().findColour (juce::Label::textColourId), c);
    EXPECT_EQ (panel.GetUsers().findColour (juce::Label::textColourId), c);
}

// Waits until "configuration" messages stop arriving and returns how many were sent.
size_t SettledConfigurations (PanelRig& rig)
{
    size_t count = rig.transport->CountCommands ("configuration");
    // Ten rounds of 30 ms cap the wait at roughly 300 ms, so a stream of messages that never stops
    // cannot hang the test.
    for (int i = 0; i < 10; ++i)
    {
        testkit::runMessageLoopFor (30ms);
        const auto now = rig.transport->CountCommands ("configuration");
        // Needs an unchanged count and at least four rounds. With no traffic, rounds 0 to 2 go on
        // and round 3 breaks, after about 120 ms, which leaves time for a message that is sent
        // with a delay.
        if (now == count && i >= 3)
            break;
        count = now;
    }
    return count;
}
} // namespace

// Builds a new rig for each skin, so these are the pictures a panel starts with, not those left by
// a switch.
TEST (LoddinPanel, EachSkinHasItsTextColourFaceAndPictures)
{
    for (const auto& skin : { kDark, kLight })
    {
        SCOPED_TRACE (skin.mode);
        PanelRig rig (skin.mode);
        auto& panel = rig.As<CGUI_Loddin>();
        EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 104, 440));
        ExpectTextColour (panel, skin.text);
        EXPECT_EQ (panel.GetFaceColour(), juce::Colour (skin.face));
        EXPECT_EQ (panel.GetStartImageName(), skin.start);
        EXPECT_EQ (panel.GetInviteImageName(), skin.invite);
        EXPECT_EQ (panel.GetVideoImageName(), skin.video);
        EXPECT_EQ (panel.GetDisconnectImageName(), skin.disconnect);
        EXPECT_EQ (panel.GetPassword().getTextToShowWhenEmpty(), "(optional)");
    }
}

TEST (LoddinPanel, ASkinSwitchChangesTextAndStartAndInviteAtOnceVideoLaterAndDisconnectNever)
{
    PanelRig rig (1);
    auto& panel = rig.As<CGUI_Loddin>();
    // The second argument is the force flag. It is false because going from mode 1 to mode 2 is a
    // change that must take effect without it.
    panel.UpdateSkin (ePluginSkinLoddinLight, false);
    ExpectTextColour (panel, kLight.text);
    EXPECT_EQ (panel.GetStartImageName(), kLight.start);
    EXPECT_EQ (panel.GetInviteImageName(), kLight.invite);
    // Video and Disconnect still report the dark pictures here, although the skin is already
    // light.
    EXPECT_EQ (panel.GetVideoImageName(), kDark.video);
    EXPECT_EQ (panel.GetDisconnectImageName(), kDark.disconnect);

    // The spinner call makes Video pick its picture again, now from the light skin. Turning it off
    // gives the plain light picture, so from here on only Disconnect remains dark.
    panel.showVideoSpinner (true);
    EXPECT_EQ (panel.GetVideoImageName(), "resource_CGUI_Loddin_light_video_busy_png");
    panel.showVideoSpinner (false);
    EXPECT_EQ (panel.GetVideoImageName(), kLight.video);
    EXPECT_EQ (panel.GetDisconnectImageName(), kDark.disconnect);

    // The same mode again without force changes nothing; back to dark swaps again.
    panel.UpdateSkin (ePluginSkinLoddinLight, false);
    ExpectTextColour (panel, kLight.text);
    panel.UpdateSkin (ePluginSkinLoddinDark, false);
    ExpectTextColour (panel, kDark.text);
    EXPECT_EQ (panel.GetStartImageName(), kDark.start);
}

TEST (LoddinPanel, BeforeASessionOnlyStartShowsAndTheFieldsAreEditable)
{
    PanelRig rig (2);
    auto& panel = rig.As<CGUI_Loddin>();
    // What differs between the phases. Quality and Latency have no field here because they must be
    // visible and enabled in all three.
    struct Expect
    {
        bool start, connectedSet, fieldsEnabled, timer;
    };
    // Shared by the three phases, so the state after a loss is held to the same values as the
    // state before the first session.
    const auto check = [&] (const Expect& e) {
        EXPECT_EQ (panel.GetStart().isVisible(), e.start);
        for (juce::Component* c : std::initializer_list<juce::Component*> { &panel.GetVideo(), &panel.GetDisconnect(),
                                                                            &panel.GetInvite(), &panel.GetUsers(),
                                                                            &panel.GetExpand() })
            EXPECT_EQ (c->isVisible(), e.connectedSet) << c->getName();
        EXPECT_EQ (panel.GetSessionName().isEnabled(), e.fieldsEnabled);
        EXPECT_EQ (panel.GetPassword().isEnabled(), e.fieldsEnabled);
        EXPECT_TRUE (panel.GetQuality().isVisible() && panel.GetQuality().isEnabled());
        EXPECT_TRUE (panel.GetLatency().isVisible() && panel.GetLatency().isEnabled());
        // The timer may run only while connected; one still running after the loss would fail the
        // last phase.
        EXPECT_EQ (panel.isTimerRunning(), e.timer);
    };
    {
        SCOPED_TRACE ("before");
        check ({ true, false, true, false });
    }
    ASSERT_TRUE (rig.Connect());
    {
        SCOPED_TRACE ("connected");
        check ({ false, true, false, true });
        // One tick per second, in milliseconds.
        EXPECT_EQ (panel.getTimerInterval(), 1000);
    }
    ASSERT_TRUE (rig.LoseConnection());
    {
        SCOPED_TRACE ("lost");
        check ({ true, false, true, false });
    }
}

TEST (LoddinPanel, AnOwnerShowsTheListenerCountAClientKeepsZero)
{
    struct Case
    {
        EConnectionRole role;
        const char* shown;
    };
    for (const auto c : { Case { EConnectionRole::owner, "3" }, Case { EConnectionRole::client, "0" } })
    {
        SCOPED_TRACE (static_cast<int> (c.role));
        PanelRig rig (1);
        auto& panel = rig.As<CGUI_Loddin>();
        // Both roles connect with the same count of 3, so the different text comes from the role
        // alone: the owner shows 3 and the client stays at 0.
        ASSERT_TRUE (rig.Connect (c.role, 3));
        // Called directly, so the test need not wait a second for the real tick.
        panel.timerCallback();
        EXPECT_EQ (panel.GetUsers().getText(), c.shown);
    }
}

TEST (LoddinPanel, ALatencyChangeWhileConnectedUpdatesTheConnectionOnce)
{
    PanelRig rig (1);
    auto& panel = rig.As<CGUI_Loddin>();
    rig.Processor().prepareToPlay (48000.0, 512);
    ASSERT_TRUE (rig.Connect (EConnectionRole::owner, 1));
    rig.Settle();
    EXPECT_EQ (panel.GetLatency().getSelectedId(), 1000); // the engine's value
    // Opening the session may send configurations of its own. The baseline is taken once they have
    // stopped, so that they are not counted as results of the latency change.
    const auto before = SettledConfigurations (rig);

    // The synchronous notification runs the combo's callback before this line returns, so both
    // engine values can be read right after it.
    panel.GetLatency().setSelectedId (500, juce::sendNotificationSync);
    EXPECT_EQ (rig.Engine().wanted.latencyMs.get(), 500);
    EXPECT_EQ (rig.Engine().GetCurrentConfig().latencyMs.get(), 500);
    // Exactly one more message: none would mean the other side was not told, and two that the
    // change was applied twice.
    EXPECT_EQ (SettledConfigurations (rig), before + 1);

    // The same value again, and the echo of a refresh from the engine, change nothing.
    panel.comboBoxChanged (&panel.GetLatency());
    // With false the values go from the engine into the controls. Filling the list must not count
    // as a user's choice, or each refresh would send another configuration.
    panel.UpdateUserData (false);
    EXPECT_EQ (SettledConfigurations (rig), before + 1);
}

// UpdateUserData works both ways: true copies the controls into the engine, false copies the
// engine into the controls. The test sends one set of values each way.
TEST (LoddinPanel, TheFieldsGoIntoTheEngineAndComeBack)
{
    PanelRig rig (2);
    auto& panel = rig.As<CGUI_Loddin>();
    panel.GetSessionName().setText ("Rehearsal", juce::dontSendNotification);
    panel.GetPassword().setText ("pw");
    // Quality ids are list numbers, with 2 giving pcm16, while latency ids are the milliseconds
    // themselves, so 20 is stored as 20.
    panel.GetQuality().setSelectedId (2, juce::dontSendNotification);
    panel.GetLatency().setSelectedId (20, juce::dontSendNotification);
    panel.UpdateUserData (true);
    auto& engine = rig.Engine();
    EXPECT_EQ (engine.sessionName, "Rehearsal");
    EXPECT_EQ (engine.ownerPassword, "pw");
    EXPECT_EQ (engine.wanted.streamType.get(), EStreamType::pcm16);
    EXPECT_EQ (engine.wanted.latencyMs.get(), 20);

    engine.sessionName = "Concert";
    engine.ownerPassword = "other";
    engine.wanted.streamType = EStreamType::opus128;
    engine.wanted.latencyMs = 1500;
    panel.UpdateUserData (false);
    EXPECT_EQ (panel.GetSessionName().getText(), "Concert");
    EXPECT_EQ (panel.GetPassword().getText(), "other");
    EXPECT_EQ (panel.GetQuality().getText(), "Opus 128");
    // The list shows its own wording for an id: 1500 ms appears as 1.5 sec.
    EXPECT_EQ (panel.GetLatency().getText(), "1.5 sec");

    // Lists without a selection leave the engine's values alone.
    panel.GetQuality().setSelectedId (0, juce::dontSendNotification);
    panel.GetLatency().setSelectedId (0, juce::dontSendNotification);
    panel.UpdateUserData (true);
    // These are the values the test put straight into the engine earlier; id 0, JUCE's value for
    // no selection, must not overwrite them.
    EXPECT_EQ (engine.wanted.streamType.get(), EStreamType::opus128);
    EXPECT_EQ (engine.wanted.latencyMs.get(), 1500);
}

TEST (LoddinPanel, VideoShowsTheSpinnerOverItAndDisconnectHidesIt)
{
    PanelRig rig (1);
    auto& panel = rig.As<CGUI_Loddin>();
    ASSERT_TRUE (rig.Connect());
    // Unlike in the Ferrow panel, the spinner lies inside the 104 by 440 column, so its visible
    // flag matters to the user.
    EXPECT_EQ (panel.GetSpinner().getBounds(), juce::Rectangle<int> (20, 265, 16, 16));
    EXPECT_EQ (panel.GetSpinner().m_colour, juce::Colour (0xb2ffffffu));
    panel.GetVideo().triggerClick();
    // The click is only posted, so the loop has to run before the spinner and the busy picture can
    // be checked.
    rig.Settle();
    EXPECT_TRUE (panel.GetSpinner().isVisible());
    EXPECT_EQ (panel.GetVideoImageName(), "resource_CGUI_Loddin_dark_video_busy_png");
    panel.GetDisconnect().triggerClick();
    rig.Settle();
    EXPECT_FALSE (panel.GetSpinner().isVisible());
    EXPECT_EQ (rig.InternalText(), "Disconnect");
}

// Guards the layout: controls that overlap Expand could take its clicks or be painted over it.
TEST (LoddinPanel, ExpandLiesInsideTheColumnAndCoversNoOtherControl)
{
    PanelRig rig (1);
    auto& panel = rig.As<CGUI_Loddin>();
    const auto expand = panel.GetExpand().getBounds();
    EXPECT_TRUE (panel.getLocalBounds().contains (expand));
    for (auto* child : panel.getChildren())
    {
        // Expand would intersect itself, and the spinner is an overlay placed on Video, so both
        // are left out of the comparison.
        if (child != &panel.GetExpand() && child != &panel.GetSpinner())
        {
            EXPECT_FALSE (child->getBounds().intersects (expand)) << child->getName();
        }
    }
}

// The header shows the product name "Tavisk" on one line of its 104 x 32 label, whole.
TEST (LoddinPanel, TheHeaderShowsTheProductNameOnOneLine)
{
    for (const auto& skin : { kDark, kLight })
    {
        SCOPED_TRACE (skin.mode);
        PanelRig rig (skin.mode);
        auto& panel = rig.As<CGUI_Loddin>();
        // The header is found by its exact bounds among the direct children, so moving or resizing
        // that label means changing the rectangle here too.
        juce::Label* header = nullptr;
        for (auto* child : panel.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getBounds() == juce::Rectangle<int> (0, 10, 104, 32))
                header = label;
        // Stops before the null pointer is used when no label has those bounds.
        ASSERT_NE (header, nullptr);
        EXPECT_EQ (header->getText(), "Tavisk");

        // The panel paints no background: every visible pixel in the label's rows is its ink.
        const auto image = testkit::snapshot (panel);
        // Bounding box of the ink found so far; -1 means that no pixel has counted yet.
        int top = -1, bottom = -1, left = -1, right = -1;
        // Scans the label's rows, 10 to 41, over the full panel width. A pixel counts above alpha
        // 0x40, or 64, which the text's 178 passes easily while faint smoothed edges are left out.
        for (int y = header->getY(); y < header->getBottom(); ++y)
            for (int x = 0; x < panel.getWidth(); ++x)
                if ((testkit::pixelAt (image, x, y) >> 24) > 0x40)
                {
                    top = top < 0 ? y : top;
                    bottom = y;
                    left = left < 0 ? x : std::min (left, x);
                    right = std::max (right, x);
                }
        // With no ink all four edges stay at -1, and the height below would come out as 1 and
        // pass, so the test must stop here.
        ASSERT_GE (top, 0) << "no header";
        const auto font = panel.GetLookAndFeel().getLabelFont (*header);
        // Both edges are inclusive, hence the added 1. A name wrapped onto a second line would be
        // taller than one font height, rounded up.
        EXPECT_LE (bottom - top + 1, (int) std::ceil (font.getHeight())) << "the header spans more than one line";
        // The three pixels allow for ink that is a little narrower than the measured text width; a
        // shortened name would miss by more.
        EXPECT_GE (right - left + 1, (int) font.getStringWidthFloat ("Tavisk") - 3) << "the header is not the whole name";
        // The label covers columns 0 to 103. Ink must stay within 1 to 102, because ink touching
        // an edge column suggests that the name was cut off there.
        EXPECT_GT (left, header->getX()) << "the name does not fit its label";
        EXPECT_LT (right, header->getRight() - 1) << "the name does not fit its label";
    }
}
