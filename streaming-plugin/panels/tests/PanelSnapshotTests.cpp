// Pictures of every panel and skin, before and during a session, on the surface a host shows
// behind them. With TAVISK_SNAPSHOT_DIR set they are written there as tavisk-panel-*.png.
#include "PanelRig.h"

#include <gtest/gtest.h>
#include <testkit/GuiTestSupport.h>
#include <testkit/TempDir.h>

#include <cstdlib>

namespace
{
// The host application's surface behind a panel that paints no background of its own.
class HostSurface : public juce::Component
{
public:
    explicit HostSurface (juce::Colour colour) : m_colour (colour) {}
    void paint (juce::Graphics& g) override { g.fillAll (m_colour); }

private:
    juce::Colour m_colour;
};

juce::Image Picture (PanelRig& rig, juce::Colour surfaceColour)
{
    HostSurface surface (surfaceColour);
    surface.setBounds (rig.editor->getLocalBounds());
    surface.addAndMakeVisible (*rig.editor);
    auto image = testkit::snapshot (surface, 2.0f);
    surface.removeChildComponent (rig.editor.get());
    return image;
}
} // namespace

TEST (PanelSnapshots, EveryPanelAndSkinBeforeAndDuringASession)
{
    struct Case
    {
        const char* name;
        int mode;
        juce::uint32 surface;
    };
    const Case cases[] = {
        { "ferrow", 3, 0xff1e2328 },
        { "loddin-dark", 1, 0xff222228 },
        { "loddin-light", 2, 0xffe1e4eb },
        { "dovrin", 4, 0xff161b1f },
    };
    testkit::TempDir out ("tavisk-panel-snapshots");
    const char* env = std::getenv ("TAVISK_SNAPSHOT_DIR");
    const std::string folder = env != nullptr && env[0] != 0 ? std::string (env) : out.path();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PanelRig rig (c.mode);
        rig.Engine().sessionName = "Evening mix";
        rig.Panel().UpdateUserData (false);
        const auto before = Picture (rig, juce::Colour (c.surface));
        ASSERT_TRUE (rig.Connect (EConnectionRole::owner, 3));
        if (auto* timed = dynamic_cast<juce::Timer*> (&rig.Panel()))
            timed->timerCallback();
        const auto during = Picture (rig, juce::Colour (c.surface));

        ASSERT_EQ (before.getWidth(), 2 * rig.editor->getWidth());
        // The two states must look different somewhere.
        bool differs = false;
        for (int y = 0; y < before.getHeight() && ! differs; y += 2)
            for (int x = 0; x < before.getWidth() && ! differs; x += 2)
                differs = testkit::pixelAt (before, x, y) != testkit::pixelAt (during, x, y);
        EXPECT_TRUE (differs);

        const std::string stem = folder + "/tavisk-panel-" + c.name;
        EXPECT_TRUE (testkit::writePng (before, stem + "-not-connected.png"));
        EXPECT_TRUE (testkit::writePng (during, stem + "-connected.png"));
    }
}
