/*
 * Pins down how the connected screen looks: background, size, control positions, meter arrangement
 * and what each role sees. Most tests build a rig for a given channel layout, change the view or
 * connect, and then read the controls through the probe. Others render the screen or a meter to an
 * image and examine its pixels. The expand button is never visible, so the view is switched by
 * passing that button to buttonClicked directly. Positions are exact pixel values and have to be
 * changed together with the screen's layout.
 */
#include "ConnectedScreenRig.h"

#include <gtest/gtest.h>
#include <testkit/GuiTestSupport.h>
#include <testkit/JuceTestSupport.h>

#include <cstdlib>
#include <set>

using namespace std::chrono_literals;

namespace
{
// True when every pixel of `image` is fully transparent.
bool fullyTransparent (const juce::Image& image)
{
    // The top byte of a pixel is its alpha; one value other than zero settles the answer.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if ((testkit::pixelAt (image, x, y) >> 24) != 0)
                return false;
    // An image without any pixels also ends here and counts as transparent.
    return true;
}
} // namespace

TEST (ConnectedLayout, BackgroundFollowsTheOutputBusAndTheView)
{
    // Anything other than one or two outputs takes the multichannel pictures, including a bus that
    // reports 0.
    const struct { int outputs; const char* collapsed; const char* expanded; } cases[] = {
        { 1, "resource_CGUI_Connected_bg_small_mono_png", "resource_CGUI_Connected_bg_advanced_mono_svg" },
        { 2, "resource_CGUI_Connected_bg_small_stereo_png", "resource_CGUI_Connected_bg_advanced_stereo_svg" },
        { 8, "resource_CGUI_Connected_bg_small_multi_channel_png", "resource_CGUI_Connected_bg_advanced_multi_channel_svg" },
        { 0, "resource_CGUI_Connected_bg_small_multi_channel_png", "resource_CGUI_Connected_bg_advanced_multi_channel_svg" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.outputs);
        // The engine still gets one main channel when the host reports no outputs.
        ConnectedScreenRig rig (c.outputs, std::max (c.outputs, 1));
        auto probe = rig.Probe();
        EXPECT_EQ (probe.BackgroundName(), c.collapsed);
        EXPECT_EQ (rig.screen->getWidth(), CGUI_Connected::kCollapsedWidth);
        // The editor records each width request. It must have been told at least once during
        // set-up, and the last request must be for the collapsed view.
        ASSERT_FALSE (rig.editor.calls.empty());
        EXPECT_FALSE (rig.editor.calls.back());
        EXPECT_FALSE (probe.Expand().isVisible()) << "nothing shows the expand button";

        rig.screen->buttonClicked (&probe.Expand());
        EXPECT_TRUE (rig.screen->IsExpanded());
        EXPECT_EQ (probe.BackgroundName(), c.expanded);
        EXPECT_TRUE (rig.editor.calls.back()) << "the editor takes the expanded width";
        // The width comes from the rig's editor, which resizes its children when the screen asks
        // for the other view.
        EXPECT_EQ (rig.screen->getWidth(), CGUI_Connected::kExpandedWidth);

        rig.screen->buttonClicked (&probe.Expand());
        EXPECT_EQ (probe.BackgroundName(), c.collapsed);
        EXPECT_EQ (rig.screen->getWidth(), CGUI_Connected::kCollapsedWidth);
    }
}

TEST (ConnectedLayout, StereoShowsTwoHorizontalMeters)
{
    ConnectedScreenRig rig (2, 2);
    auto probe = rig.Probe();
    const juce::Rectangle<int> expected[] = { { 60, 144, 332, 12 }, { 60, 168, 332, 12 } };
    for (int i = 0; i < CGUI_Connected::kChannelMeters; ++i)
    {
        auto& m = probe.ChannelMeter (i);
        if (i < 2)
        {
            EXPECT_TRUE (m.isVisible()) << i;
            EXPECT_EQ (m.getBounds(), expected[i]) << i;
            EXPECT_EQ (m.m_orientation, 1) << i;
            EXPECT_EQ (m.m_style, 1) << i;
            EXPECT_EQ (m.m_channel, i) << i;
        }
        else
        {
            // In stereo the other fourteen meters are hidden and also detached from the audio,
            // which channel -1 stands for.
            EXPECT_FALSE (m.isVisible()) << i;
            EXPECT_EQ (m.m_channel, -1) << i;
        }
    }
}

// Unlike in stereo, meters without a channel stay visible here and must draw nothing, so the
// background shows through them.
TEST (ConnectedLayout, MultichannelShowsSixteenVerticalMetersOfWhichTheMissingDrawNothing)
{
    ConnectedScreenRig rig (8, 8);
    auto probe = rig.Probe();
    for (int i = 0; i < CGUI_Connected::kChannelMeters; ++i)
    {
        auto& m = probe.ChannelMeter (i);
        EXPECT_TRUE (m.isVisible()) << i;
        // Meters are 6 pixels wide and start 16 apart: meter 0 at x = 103, meter 15 at 103 + 240 =
        // 343.
        EXPECT_EQ (m.getBounds(), juce::Rectangle<int> (103 + 16 * i, 132, 6, 72)) << i;
        EXPECT_EQ (m.m_orientation, 0) << i;
        EXPECT_EQ (m.m_style, 1) << i;
        EXPECT_EQ (m.m_channel, i < 8 ? i : -1) << i;
        if (i >= 8)
        {
            EXPECT_TRUE (fullyTransparent (testkit::snapshot (m))) << "meter " << i << " draws something";
        }
    }
    // A live channel's segments do show.
    juce::AudioBuffer<float> block (8, 512), talkback;
    for (int c = 0; c < 8; ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.9f, 512);
    // 0.9 is about -0.9 dB, close to full level, so after one block the first meter has segments
    // to draw.
    rig.screen->Process (block, talkback, 8, 0);
    EXPECT_FALSE (fullyTransparent (testkit::snapshot (probe.ChannelMeter (0))));
}

TEST (ConnectedLayout, SideChainAndTalkbackMetersAreHorizontalSegmentsInTheExpandedPart)
{
    ConnectedScreenRig rig (2, 2);
    auto probe = rig.Probe();
    // Both start at x = 475, to the right of the 452 pixels that the collapsed view shows.
    EXPECT_EQ (probe.SideChainMeter().getBounds(), juce::Rectangle<int> (475, 153, 314, 13));
    EXPECT_EQ (probe.TalkbackMeter().getBounds(), juce::Rectangle<int> (475, 273, 314, 13));
    for (auto* m : { &probe.SideChainMeter(), &probe.TalkbackMeter() })
    {
        EXPECT_EQ (m->m_orientation, 1);
        EXPECT_EQ (m->m_style, 1);
        // Segments that are not lit are transparent, so the background picture provides their
        // look.
        EXPECT_EQ (m->m_colourInactive, juce::Colours::transparentBlack);
    }
    EXPECT_EQ (probe.SideChainMeter().m_channel, 2) << "the first side-chain channel follows the main channels";
    EXPECT_EQ (probe.TalkbackMeter().m_channel, 0);
}

TEST (ConnectedLayout, EachRoleSeesItsOwnControls)
{
    // Each role gets a rig of its own, so nothing left from the first connection can affect the
    // second.
    for (auto role : { EConnectionRole::owner, EConnectionRole::client })
    {
        const bool owner = role == EConnectionRole::owner;
        SCOPED_TRACE (owner ? "owner" : "client");
        ConnectedScreenRig rig;
        ASSERT_TRUE (rig.Connect (role));
        auto probe = rig.Probe();
        EXPECT_EQ (probe.StreamType().isVisible(), owner);
        EXPECT_EQ (probe.Latency().isVisible(), owner);
        EXPECT_EQ (probe.ClientCount().isVisible(), owner);
        EXPECT_EQ (probe.SessionName().isVisible(), owner);
        // The client gets buttons in place of the owner's selection boxes, so exactly one of each
        // pair shows.
        EXPECT_EQ (probe.RemoteStreamType().isVisible(), ! owner);
        EXPECT_EQ (probe.RemoteLatency().isVisible(), ! owner);
        EXPECT_EQ (probe.MuteLocal().getButtonText(), owner ? "Mute Thru" : "Mute");
        // The casts give the list a single element type, which the range-based for needs to deduce
        // it.
        for (juce::Component* always : { (juce::Component*) &probe.LocalGain(), (juce::Component*) &probe.MuteStream(),
                                         (juce::Component*) &probe.Invite(), (juce::Component*) &probe.Video(),
                                         (juce::Component*) &probe.Disconnect(), (juce::Component*) &probe.Position() })
            EXPECT_TRUE (always->isVisible()) << always->getName();
    }
}

// Several controls share a name, so neither column identifies one alone: a bounds failure prints
// the name and a name failure prints the bounds.
TEST (ConnectedLayout, ControlsSitWhereTheScreenPutsThem)
{
    ConnectedScreenRig rig;
    auto probe = rig.Probe();
    const struct { juce::Component* c; juce::Rectangle<int> bounds; const char* name; } cases[] = {
        { &probe.StreamType(), { 38, 332, 103, 25 }, "" },
        { &probe.Latency(), { 321, 332, 103, 25 }, "" },
        { &probe.TalkbackStreamType(), { 614, 75, 163, 25 }, "" },
        { &probe.RemoteStreamType(), { 48, 332, 71, 25 }, "Invite" },
        { &probe.RemoteLatency(), { 327, 332, 71, 25 }, "Invite" },
        { &probe.LocalGain(), { 119, 246, 219, 16 }, "main slider" },
        { &probe.Talkback(), { 479, 75, 78, 26 }, "Talkback" },
        { &probe.MuteLocal(), { 363, 234, 40, 40 }, "Mute Thru" },
        { &probe.Invite(), { 403, 18, 25, 24 }, "Invite" },
        { &probe.Logo(), { 12, 12, 220, 32 }, "new button" },
        { &probe.Position(), { 138, 380, 172, 58 }, "new label" },
        { &probe.Disconnect(), { 257, 452, 120, 40 }, "Disconnect" },
        { &probe.Video(), { 75, 452, 120, 40 }, "Disconnect" },
        { &probe.SideChainGain(), { 464, 122, 340, 19 }, "main slider" },
        { &probe.TalkbackGain(), { 464, 236, 340, 19 }, "main slider" },
        { &probe.MuteSideChain(), { 805, 120, 23, 23 }, "Mute Sidechain" },
        { &probe.MuteTalkback(), { 805, 235, 23, 23 }, "Mute Thru" },
        { &probe.MuteStream(), { 49, 234, 40, 40 }, "Mute Stream" },
        { &probe.Expand(), { 496, 416, 70, 26 }, "Disconnect" },
        { &probe.SampleRate(), { 552, 560, 136, 32 }, "new label" },
        { &probe.Spinner(), { 144, 461, 24, 24 }, "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.c->getBounds(), c.bounds) << c.name;
        EXPECT_EQ (c.c->getName(), c.name) << c.bounds.toString();
    }
    EXPECT_FALSE (probe.Spinner().isVisible());
    EXPECT_EQ (probe.StreamType().getNumItems(), 5);
    EXPECT_EQ (probe.Latency().getNumItems(), 7);
    EXPECT_EQ (probe.Latency().getItemText (0), "minimal");
    EXPECT_EQ (probe.Latency().getItemText (2), "0.5 sec");
    // Item ids carry the setting itself and not the position: index 6 has id 2000, and in the
    // talkback box index 2 has the numeric value of opus512.
    EXPECT_EQ (probe.Latency().getItemId (6), 2000);
    EXPECT_EQ (probe.TalkbackStreamType().getItemId (2), (int) EStreamType::opus512);
    // A click does not flip the talkback button by itself, so its state has to be set by code; the
    // mute button flips on its own.
    EXPECT_FALSE (probe.Talkback().getClickingTogglesState());
    EXPECT_TRUE (probe.MuteLocal().getClickingTogglesState());
}

TEST (ConnectedLayout, AChangedOutputLayoutIsFollowedByTheTimer)
{
    ConnectedScreenRig rig (2, 2);
    auto probe = rig.Probe();
    // Only the host's output count changes and prepareToPlay is not called, so the screen has to
    // notice it by itself while the loop runs.
    rig.host.outputs = 8;
    ASSERT_TRUE (testkit::runMessageLoopUntil (
        [&] { return probe.BackgroundName() == "resource_CGUI_Connected_bg_small_multi_channel_png"; }, 2s));
    // The arrangement has changed to multichannel, yet meter 2 still has no channel, because the
    // engine was prepared for two.
    EXPECT_TRUE (probe.ChannelMeter (15).isVisible());
    EXPECT_EQ (probe.ChannelMeter (0).m_orientation, 0);
    EXPECT_EQ (probe.ChannelMeter (2).m_channel, -1) << "channel indices wait for the next prepareToPlay";
}

// Owner and client, stereo and eight channels, collapsed and expanded: each view looks different.
// With TAVISK_SNAPSHOT_DIR set the pictures are written there as tavisk-connected-*.png.
// The multichannel backgrounds number the sixteen meters beneath them; every number must show
// whole between the meter and the monitor panel below, in the collapsed and the expanded view.
TEST (ConnectedLayout, MultichannelNumbersShowWholeUnderTheirMeters)
{
    for (bool expanded : { false, true })
    {
        SCOPED_TRACE (expanded ? "expanded" : "collapsed");
        ConnectedScreenRig rig (8, 8);
        if (expanded)
            rig.screen->buttonClicked (&rig.Probe().Expand());
        const auto image = testkit::snapshot (*rig.screen);
        auto probe = rig.Probe();
        for (int i = 0; i < CGUI_Connected::kChannelMeters; ++i)
        {
            // The bounds are used directly as pixel positions in the picture of the screen. A
            // meter's bottom edge is 132 + 72 = 204, so rows 204 to 221 are searched.
            const auto meter = probe.ChannelMeter (i).getBounds();
            // Rows of number ink (grey over the dark background) below the meter, above the
            // monitor panel's title. A row lit across the whole band is the panel's outline.
            int inkRows = 0;
            for (int y = meter.getBottom(); y < meter.getBottom() + 18; ++y)
            {
                int lit = 0, band = 0;
                // Three pixels on either side of a 6 pixel meter make a band of 12. For meter 0
                // that is x = 100 to 111 and for meter 1 it is 116 to 127, so neighbouring numbers
                // are not counted twice.
                for (int x = meter.getX() - 3; x < meter.getRight() + 3; ++x, ++band)
                    lit += juce::Colour (testkit::pixelAt (image, x, y)).getBrightness() > 0.28f ? 1 : 0;
                // A row counts with 1 to 11 lit pixels. None is empty background and all 12 is the
                // outline.
                inkRows += lit > 0 && lit < band ? 1 : 0;
            }
            // A number cut off by the panel would leave fewer rows of ink than this.
            EXPECT_GE (inkRows, 4) << "the number under meter " << i + 1 << " shows " << inkRows << " rows";
        }
    }
}

// Renders two roles, two channel layouts and two widths, which makes eight pictures, and requires
// all of them to differ.
TEST (ConnectedLayout, SnapshotsOfEveryView)
{
    testkit::TempDir out ("tavisk-connected-snapshots");
    const char* env = std::getenv ("TAVISK_SNAPSHOT_DIR");
    // A variable that is unset or empty sends the pictures to the temporary folder.
    const std::string folder = env != nullptr && env[0] != 0 ? std::string (env) : out.path();
    std::set<std::string> pictures;
    for (auto role : { EConnectionRole::owner, EConnectionRole::client })
        for (int channels : { 2, 8 })
            for (bool expanded : { false, true })
            {
                const bool owner = role == EConnectionRole::owner;
                ConnectedScreenRig rig (channels, channels, 2);
                rig.engine->sessionName = "Evening mix";
                ASSERT_TRUE (rig.Connect (role, 3));
                // Only the client shows the remote format, so only it needs one to display.
                if (! owner)
                    rig.SetRemote (EStreamType::opus256, 48000.0, 250);
                // 3723 seconds at 48000 samples each: a position of 1 hour, 2 minutes and 3
                // seconds.
                rig.engine->hostPosition = 48000LL * 3723;
                rig.engine->remoteHostPosition = 48000LL * 3723;
                juce::AudioBuffer<float> block (channels + 2, 512), talkback (2, 512);
                // Falling levels, 0.8, 0.4, 0.27 and so on, give each meter a different height.
                // The last two channels are the side chain.
                for (int c = 0; c < block.getNumChannels(); ++c)
                    juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.8f / (float) (c + 1), 512);
                juce::FloatVectorOperations::fill (talkback.getWritePointer (0), 0.3f, 512);
                rig.screen->Process (block, talkback, (unsigned long) channels, 2);
                // Called by hand so that the picture does not depend on when the timer would next
                // fire.
                rig.screen->timerCallback();
                if (expanded)
                    rig.screen->buttonClicked (&rig.Probe().Expand());

                const auto image = testkit::snapshot (*rig.screen);
                EXPECT_EQ (image.getWidth(), expanded ? 858 : 452);
                EXPECT_EQ (image.getHeight(), 538);
                juce::MemoryOutputStream bytes;
                juce::PNGImageFormat().writeImageToStream (image, bytes);
                // The set keeps equal pictures only once, so two identical views leave fewer than
                // eight entries.
                pictures.insert (bytes.getMemoryBlock().toBase64Encoding().toStdString());
                const auto name = juce::String ("tavisk-connected-") + (owner ? "owner" : "client") + "-"
                                + (channels == 2 ? "stereo" : "multichannel") + "-" + (expanded ? "expanded" : "collapsed") + ".png";
                EXPECT_TRUE (testkit::writePng (image, folder + "/" + name.toStdString())) << name;
            }
    EXPECT_EQ (pictures.size(), 8u) << "two views look the same";
}
