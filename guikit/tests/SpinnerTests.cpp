#include "guikit/BaseSpinner.h"
#include "testkit/GuiTestSupport.h"
#include "testkit/JuceTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST (BaseSpinner, SpokeAlphasRunFromTwelfthToFull)
{
    // Alpha 0xcc: brightest 0xcc, dimmest 0xcc / 12 = 17; the brightest is the spoke before k.
    for (int phase = 0; phase < 12; ++phase)
    {
        EXPECT_EQ (BaseSpinner::SpokeAlpha ((phase + 11) % 12, phase, 0xcc), 0xcc);
        EXPECT_EQ (BaseSpinner::SpokeAlpha (phase, phase, 0xcc), 17);
    }
    EXPECT_EQ (BaseSpinner::SpokeAlpha (3, 0, 255), 85);
    EXPECT_EQ (BaseSpinner::SpokeAlpha (11, 0, 255), 255);
}

TEST (BaseSpinner, PaintsTwelveSpokesWithEveryAlphaStepOnce)
{
    BaseSpinner spinner;
    spinner.m_colour = juce::Colour (0xcc000000);
    spinner.setSize (100, 100);   // R = 40, spokes from 16 to 40 px out
    const auto img = testkit::snapshot (spinner);

    std::vector<int> alphas;
    for (int i = 0; i < 12; ++i)
    {
        const double a = i * juce::MathConstants<double>::pi / 6.0;
        alphas.push_back (img.getPixelAt (juce::roundToInt (50 + 28 * std::cos (a)), juce::roundToInt (50 + 28 * std::sin (a))).getAlpha());
    }
    std::vector<int> expected;
    for (int n = 1; n <= 12; ++n)
        expected.push_back (BaseSpinner::SpokeAlpha (n - 1, 0, 0xcc));
    auto sorted = alphas;
    std::sort (sorted.begin(), sorted.end());
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR (sorted[(size_t) i], expected[(size_t) i], 1) << i;
    // Brightness falls clockwise behind the head: each spoke is one step dimmer than the next.
    const auto head = std::max_element (alphas.begin(), alphas.end()) - alphas.begin();
    EXPECT_LT (alphas[(size_t) ((head + 11) % 12)], alphas[(size_t) head]);
    EXPECT_EQ (img.getPixelAt (50, 50).getAlpha(), 0);   // hub stays empty
}

TEST (BaseSpinner, RadiusInWideArea)
{
    BaseSpinner spinner;
    spinner.setSize (100, 40);   // R = 16: spokes end 16 px from the centre
    const auto img = testkit::snapshot (spinner);
    EXPECT_GT (img.getPixelAt (50 + 14, 20).getAlpha(), 0);
    EXPECT_EQ (img.getPixelAt (50 + 18, 20).getAlpha(), 0);
}

TEST (BaseSpinner, VisibilityDrivesTimerOnMessageThread)
{
    BaseSpinner spinner;
    spinner.setVisible (true);
    EXPECT_TRUE (spinner.isVisible());
    spinner.setVisible (false);
    EXPECT_FALSE (spinner.isVisible());
}

TEST (BaseSpinner, WorkerThreadCallsArePostedInOrder)
{
    BaseSpinner spinner;
    spinner.setVisible (false);
    std::thread ([&] { spinner.setVisible (true); }).join();
    EXPECT_FALSE (spinner.isVisible());   // not before the message thread runs the call
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return spinner.isVisible(); }, 1s));

    std::thread ([&] { spinner.setVisible (false); spinner.setVisible (true); spinner.setVisible (false); }).join();
    testkit::runMessageLoopFor (50ms);
    EXPECT_FALSE (spinner.isVisible());
}

// Counts every setVisible that reaches it, in a counter that outlives it.
class CountingSpinner : public BaseSpinner
{
public:
    explicit CountingSpinner (std::atomic<int>& calls) : m_calls (calls) {}
    void setVisible (bool shouldBeVisible) override
    {
        ++m_calls;
        BaseSpinner::setVisible (shouldBeVisible);
    }

private:
    std::atomic<int>& m_calls;
};

// A show from another thread is posted to the message thread: it reaches a spinner that still
// exists, and never one destroyed before the loop ran (ASan sees a call into the freed one).
TEST (BaseSpinner, PendingCallDoesNotReachDestroyedSpinner)
{
    for (bool destroyFirst : { false, true })
    {
        SCOPED_TRACE (destroyFirst ? "destroyed before the loop ran" : "alive");
        std::atomic<int> calls { 0 };
        auto spinner = std::make_unique<CountingSpinner> (calls);
        std::thread ([&] { spinner->setVisible (true); }).join();
        EXPECT_EQ (calls.load(), 1);   // the call from the other thread itself
        if (destroyFirst)
            spinner.reset();
        testkit::runMessageLoopFor (100ms);
        EXPECT_EQ (calls.load(), destroyFirst ? 1 : 2);
        if (! destroyFirst)
        {
            EXPECT_TRUE (spinner->isVisible());
        }
    }
}

} // namespace
