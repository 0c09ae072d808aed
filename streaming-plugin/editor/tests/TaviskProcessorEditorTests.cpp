/*
 * Checks the editor's sizes, its choice of screen and its handling of late reports against a real
 * engine. The tests work on an EditorRig of their own, change a size or the session state, and
 * compare the bounds, transforms and stored scale that follow. Many expected numbers rest on two
 * habits of the editor: sizes are truncated to whole pixels, and the next scale is worked out from
 * the truncated width, so a small loss carries over to the next step. A report made on the test's
 * own thread acts at once; one from a worker thread needs the message loop to run.
 */
#include "EditorRig.h"

#include <guikit/AppProperties.h>
#include <testkit/GuiTestSupport.h>
#include <testkit/JuceTestSupport.h>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace
{
using Size = std::pair<int, int>;

// The scale a screen is drawn at (both axes are the same).
float ScaleOf (const juce::Component& screen)
{
    return screen.getTransform().mat00;
}

// Expects both screens, the hidden one too, at the unscaled base size with the scale in the
// transform alone. JUCE's getBounds() leaves the transform out, so the rectangle stays the same at
// every scale.
void ExpectScreensAt (TaviskProcessorEditor& editor, int baseWidth, float scale)
{
    for (juce::Component* screen : { static_cast<juce::Component*> (&editor.GetInitScreen()),
                                     static_cast<juce::Component*> (&editor.GetConnectedScreen()) })
    {
        EXPECT_EQ (screen->getBounds(), juce::Rectangle<int> (0, 0, baseWidth, 538)) << screen->getName();
        EXPECT_FLOAT_EQ (ScaleOf (*screen), scale);
        EXPECT_FLOAT_EQ (screen->getTransform().mat11, scale);
    }
}

// Checks both screens, so that two visible ones or none at all fail as well.
void ExpectInitScreenShown (TaviskProcessorEditor& editor, bool shown)
{
    EXPECT_EQ (editor.GetInitScreen().isVisible(), shown);
    EXPECT_EQ (editor.GetConnectedScreen().isVisible(), ! shown);
}
} // namespace

// ---- opening size from the stored scale ----

struct StoredScaleCase
{
    const char* name;
    std::optional<juce::String> stored;   // text in the settings file; nothing: no key
    // Each side is truncated by itself: at 1.1, 452 gives 497.2 and so 497, and 538 gives 591.8
    // and so 591.
    Size size;
    double scale;
};

class EditorOpeningSize : public testing::TestWithParam<StoredScaleCase>
{
};

TEST_P (EditorOpeningSize, OpensAtStoredScaleTruncatedOrAtOneWhenUnusable)
{
    const auto& c = GetParam();
    EditorRig rig;
    // Has to be on disk before Open, because the editor reads the stored scale once, in its
    // constructor.
    rig.WriteStoredScale (c.stored);
    auto& editor = rig.Open();

    EXPECT_EQ (rig.Size(), c.size);
    EXPECT_EQ (editor.GetBaseWidth(), 452);
    EXPECT_EQ (editor.GetBaseHeight(), 538);
    EXPECT_DOUBLE_EQ (rig.AspectRatio(), 452.0 / 538.0);
    EXPECT_TRUE (editor.isResizable());
    EXPECT_NE (editor.resizableCorner, nullptr);
    ExpectInitScreenShown (editor, true);
    // The scale the layout gives back is what is stored: the truncated width over the base width.
    const double laidOut = c.size.first / 452.0;
    ExpectScreensAt (editor, 452, static_cast<float> (laidOut));
    // Opening already writes the scale back, so a stored 1.1 becomes 497 / 452, about 1.0996, and
    // an unusable value is replaced by 1.
    EXPECT_DOUBLE_EQ (rig.StoredScale().getDoubleValue(), laidOut);
    juce::ignoreUnused (c.scale);
}

// 0.25 and 8 are the inclusive limits and are used as they stand; 0.2 and 8.5 lie just outside and
// fall back to 1 instead of being clamped. At 0.25 the height of 134.5 is cut to 134.
INSTANTIATE_TEST_SUITE_P (
    StoredScales, EditorOpeningSize,
    testing::Values (StoredScaleCase { "none", std::nullopt, { 452, 538 }, 1.0 },
                     StoredScaleCase { "one", juce::String ("1.0"), { 452, 538 }, 1.0 },
                     StoredScaleCase { "one_and_a_half", juce::String ("1.5"), { 678, 807 }, 1.5 },
                     StoredScaleCase { "one_point_one", juce::String ("1.1"), { 497, 591 }, 1.1 },
                     StoredScaleCase { "smallest", juce::String ("0.25"), { 113, 134 }, 0.25 },
                     StoredScaleCase { "largest", juce::String ("8"), { 3616, 4304 }, 8.0 },
                     StoredScaleCase { "zero", juce::String ("0"), { 452, 538 }, 1.0 },
                     StoredScaleCase { "below_range", juce::String ("0.2"), { 452, 538 }, 1.0 },
                     StoredScaleCase { "above_range", juce::String ("8.5"), { 452, 538 }, 1.0 },
                     StoredScaleCase { "negative", juce::String ("-1.5"), { 452, 538 }, 1.0 },
                     StoredScaleCase { "overflow", juce::String ("1e400"), { 452, 538 }, 1.0 },
                     StoredScaleCase { "nan", juce::String ("nan"), { 452, 538 }, 1.0 },
                     StoredScaleCase { "inf", juce::String ("inf"), { 452, 538 }, 1.0 },
                     StoredScaleCase { "text", juce::String ("large"), { 452, 538 }, 1.0 }),
    [] (const testing::TestParamInfo<StoredScaleCase>& info) { return std::string (info.param.name); });

TEST (TaviskProcessorEditor, FirstOpeningStoresScaleOne)
{
    EditorRig rig;
    rig.Open();
    EXPECT_EQ (rig.Size(), Size (452, 538));
    rig.Close();   // the not-connected screen writes the store out as it goes
    EXPECT_DOUBLE_EQ (rig.StoredScale().getDoubleValue(), 1.0);
    EXPECT_TRUE (juce::File (rig.dir.file ("settings-user/Tavisk.settings")).existsAsFile());
}

TEST (TaviskProcessorEditor, ResizeStoresScaleAndReopeningUsesIt)
{
    EditorRig rig;
    auto& editor = rig.Open();
    // Twice the base size in both directions, so the stored scale is exactly 2.
    editor.setSize (904, 1076);
    ExpectScreensAt (editor, 452, 2.0f);
    EXPECT_DOUBLE_EQ (rig.StoredScale().getDoubleValue(), 2.0);

    // Closed well before the store's save delay: the change is on disk all the same.
    rig.Close();
    // Drops the store held in memory, so the reopened editor can get the 2.0 from the file alone.
    CAppProperties::Close();
    rig.Open();
    EXPECT_EQ (rig.Size(), Size (904, 1076));
}

TEST (TaviskProcessorEditor, HostResizeKeepsAspectRatioInEveryWidth)
{
    EditorRig rig;
    auto& editor = rig.Open();
    // Only the width differs from the present 452 x 538, so the constrainer lets the height
    // follow: 904 * 538 / 452 = 1076.
    editor.setBoundsConstrained ({ 0, 0, 904, 538 });   // the host drags the right edge
    EXPECT_EQ (rig.Size(), Size (904, 1076));
    EXPECT_DOUBLE_EQ (rig.StoredScale().getDoubleValue(), 2.0);

    ASSERT_TRUE (rig.Connect());
    rig.ClickExpand();
    // The scale of 2 is kept over the new base width: 858 * 2 = 1716, with the height unchanged.
    EXPECT_EQ (rig.Size(), Size (1716, 1076));
    // Half the width now has to give half the height, which shows that the constrainer took over
    // the 858 : 538 ratio when the screen expanded.
    editor.setBoundsConstrained ({ 0, 0, 858, 1076 });
    EXPECT_EQ (rig.Size(), Size (858, 538));
    ExpectScreensAt (editor, 858, 1.0f);
}

TEST (TaviskProcessorEditor, ZeroWidthKeepsStoredScaleAndNextOpeningIsVisible)
{
    EditorRig rig;
    auto& editor = rig.Open();
    editor.setSize (678, 807);
    // A width of 0 gives scale 0, which resized() neither stores nor applies. The 1.5 from 678 /
    // 452 therefore stays in the settings, and the screens keep a transform that can be inverted.
    editor.setSize (0, 0);
    EXPECT_DOUBLE_EQ (rig.StoredScale().getDoubleValue(), 1.5);
    EXPECT_FALSE (editor.GetInitScreen().getTransform().isSingularity());

    rig.Open();
    EXPECT_EQ (rig.Size(), Size (678, 807));
}

// ---- re-basing ----

struct RebaseCase
{
    Size before;
    Size afterOne;
    Size afterTwo;
};

class EditorRebase : public testing::TestWithParam<RebaseCase>
{
};

// Sends the same report twice, because even without a change of base width each one works the size
// out again and may lose a pixel.
TEST_P (EditorRebase, NotConnectedReportRecomputesSizeFromTruncatedWidth)
{
    const auto& c = GetParam();
    EditorRig rig;
    auto& editor = rig.Open();
    editor.setSize (c.before.first, c.before.second);

    editor.OnUpdateState (false, kDisconnectReasonNone);
    EXPECT_EQ (rig.Size(), c.afterOne);
    editor.OnUpdateState (false, kDisconnectReasonNone);
    EXPECT_EQ (rig.Size(), c.afterTwo);
    EXPECT_EQ (editor.GetBaseWidth(), 452);
    ExpectInitScreenShown (editor, true);
}

// In the middle case 454 / 452 * 452 comes out just under 454 in floating point and is cut to 453,
// while the height of 540.4 becomes 540. The second report starts from 453: the width holds, and
// 453 / 452 * 538 = 539.2 gives 539. The other two cases have scales of exactly 1 and 1.5 and lose
// nothing.
INSTANTIATE_TEST_SUITE_P (Truncation, EditorRebase,
                          testing::Values (RebaseCase { { 452, 538 }, { 452, 538 }, { 452, 538 } },
                                           RebaseCase { { 454, 540 }, { 453, 540 }, { 453, 539 } },
                                           RebaseCase { { 678, 807 }, { 678, 807 }, { 678, 807 } }));

// ---- connected and expanded ----

TEST (TaviskProcessorEditor, ExpandAndCollapseKeepScaleFromTruncatedWidth)
{
    EditorRig rig;
    rig.WriteStoredScale (juce::String ("1.1"));
    // Connected before the editor opens, so its constructor already picks the connected screen.
    ASSERT_TRUE (rig.Connect());
    auto& editor = rig.Open();
    EXPECT_EQ (rig.Size(), Size (497, 591));
    ExpectInitScreenShown (editor, false);

    rig.ClickExpand();
    EXPECT_TRUE (editor.GetConnectedScreen().IsExpanded());
    EXPECT_EQ (editor.GetBaseWidth(), 858);
    // 497 / 452 * 858 = 943.4, cut to 943; the height of 591.6 is cut to 591.
    EXPECT_EQ (rig.Size(), Size (943, 591));
    EXPECT_DOUBLE_EQ (rig.AspectRatio(), 858.0 / 538.0);
    ExpectScreensAt (editor, 858, static_cast<float> (943.0 / 858.0));

    rig.ClickExpand();
    EXPECT_EQ (editor.GetBaseWidth(), 452);
    // Going back starts from the truncated 943: 943 / 858 * 452 = 496.8, cut to 496.
    EXPECT_EQ (rig.Size(), Size (496, 591));   // one narrower than before the expand
    EXPECT_DOUBLE_EQ (rig.AspectRatio(), 452.0 / 538.0);
    EXPECT_DOUBLE_EQ (rig.StoredScale().getDoubleValue(), 496.0 / 452.0);
}

TEST (TaviskProcessorEditor, DisconnectWhileExpandedReturnsToNotConnectedWidth)
{
    EditorRig rig;
    auto& editor = rig.Open();
    ExpectInitScreenShown (editor, true);

    ASSERT_TRUE (rig.Connect());
    ExpectInitScreenShown (editor, false);
    EXPECT_EQ (rig.Size(), Size (452, 538));
    rig.ClickExpand();
    EXPECT_EQ (rig.Size(), Size (858, 538));

    // The editor itself returns to 452 on a not-connected report. At scale 1 nothing is lost to
    // truncation, so the size is exactly the one before the expand.
    ASSERT_TRUE (rig.Disconnect());
    ExpectInitScreenShown (editor, true);
    EXPECT_FALSE (editor.GetConnectedScreen().IsExpanded());
    EXPECT_EQ (editor.GetBaseWidth(), 452);
    EXPECT_EQ (rig.Size(), Size (452, 538));
    EXPECT_DOUBLE_EQ (rig.AspectRatio(), 452.0 / 538.0);
    ExpectScreensAt (editor, 452, 1.0f);
}

TEST (TaviskProcessorEditor, BuiltWhileConnectedShowsConnectedScreenAtOnce)
{
    EditorRig rig;
    ASSERT_TRUE (rig.Connect());
    // The constructor ends with a state report of its own, taken from the session and handled
    // directly on this thread, so the right screen shows without waiting for the engine's next
    // report.
    auto& editor = rig.Open();   // no message loop in between
    ExpectInitScreenShown (editor, false);
    EXPECT_EQ (editor.GetBaseWidth(), 452);
    EXPECT_EQ (rig.Size(), Size (452, 538));
}

TEST (TaviskProcessorEditor, ScreensJoinEngineListenersAndLeaveThemOnClose)
{
    EditorRig rig;
    auto& engine = rig.processor->GetProcess();
    const auto before = engine.GetListenerCount();
    rig.Open();
    // The three are the editor and its two screens, each of which registers separately. One left
    // behind after Close would leave the engine with a pointer to a destroyed object.
    EXPECT_EQ (engine.GetListenerCount(), before + 3);
    rig.Close();
    EXPECT_EQ (engine.GetListenerCount(), before);
}

TEST (TaviskProcessorEditor, ScreensShowEngineValuesOnOpeningAndOnEveryReport)
{
    EditorRig rig;
    auto& engine = rig.processor->GetProcess();
    // Set before Open, since the constructor fills the not-connected screen from the engine.
    engine.sessionName = "Rehearsal";
    engine.ownerPassword = "owner-pw";
    engine.clientPassword = "client-pw";
    engine.recentList = { { "Rehearsal", "id-1", "pw-1" } };
    auto& editor = rig.Open();
    auto& init = editor.GetInitScreen();
    EXPECT_EQ (init.GetSessionField().getText(), "Rehearsal");
    EXPECT_EQ (init.GetOwnerPasswordField().getText(), "owner-pw");
    EXPECT_EQ (init.GetJoinPasswordField().getText(), "client-pw");
    EXPECT_EQ (init.GetSessionField().getNumItems(), 2);   // the entry and the disabled hint
    EXPECT_EQ (init.GetQualityList().getSelectedId(), static_cast<int> (engine.wanted.streamType.get()));
    EXPECT_EQ (init.GetLatencyList().getSelectedId(), engine.wanted.latencyMs.get());

    // Changing these values here is not itself a report to the editor; the fields are expected to
    // follow through the explicit report below, which reads the engine again.
    engine.sessionName = "Concert";
    engine.ownerPassword = "second";
    editor.OnUpdateState (false, kDisconnectReasonNone);
    EXPECT_EQ (init.GetSessionField().getText(), "Concert");
    EXPECT_EQ (init.GetOwnerPasswordField().getText(), "second");
}

// ---- thread rule ----

TEST (TaviskProcessorEditor, ReportFromWorkerThreadWaitsForMessageLoop)
{
    EditorRig rig;
    auto& editor = rig.Open();
    editor.setSize (904, 1076);

    std::thread worker ([&] { editor.OnUpdateState (true, kDisconnectReasonNone); });
    worker.join();
    // The worker has finished, yet nothing may have changed: off the message thread the report is
    // only queued, and no loop has run since.
    ExpectInitScreenShown (editor, true);
    EXPECT_EQ (rig.Size(), Size (904, 1076));

    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return editor.GetConnectedScreen().isVisible(); }, 2s));
    ExpectInitScreenShown (editor, false);

    std::thread back ([&] { editor.OnUpdateState (false, kDisconnectReasonNone); });
    back.join();
    ExpectInitScreenShown (editor, false);
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return editor.GetInitScreen().isVisible(); }, 2s));
    // The not-connected report re-bases at the scale of 2 from 904 / 452, so the size comes out as
    // it was.
    EXPECT_EQ (rig.Size(), Size (904, 1076));
}

// A "connected" report posted from another thread switches the editor it was posted to, once the
// message loop runs; posted to an editor that the host closes first, it reaches neither that
// editor (ASan sees a call into the freed one) nor the editor opened after it, which keeps the
// not-connected screen of its idle engine.
TEST (TaviskProcessorEditor, ReportPostedBeforeCloseIsIgnored)
{
    // The open case is the control: it shows that the loop below runs long enough to deliver the
    // report, so the closed case cannot pass merely by waiting too briefly.
    for (bool closeFirst : { false, true })
    {
        SCOPED_TRACE (closeFirst ? "closed before the loop ran" : "open");
        EditorRig rig;
        auto* editor = &rig.Open();
        std::thread worker ([editor] { editor->OnUpdateState (true, kDisconnectReasonNone); });
        worker.join();
        // Open destroys the first editor, which empties the weak pointer held by the queued
        // report. The local pointer must move to the new editor, as the old one is gone.
        if (closeFirst)
            editor = &rig.Open();
        testkit::runMessageLoopFor (100ms);
        EXPECT_EQ (editor->GetConnectedScreen().isVisible(), ! closeFirst);
        EXPECT_EQ (editor->GetInitScreen().isVisible(), closeFirst);
    }
}

// ---- pictures ----

TEST (TaviskProcessorEditor, SnapshotsInBothSizes)
{
    EditorRig rig;
    auto& editor = rig.Open();
    const auto collapsed = testkit::snapshot (editor);
    EXPECT_EQ (collapsed.getWidth(), 452);
    EXPECT_EQ (collapsed.getHeight(), 538);
    // The not-connected screen fills the editor: no pixel is left transparent.
    EXPECT_EQ (testkit::pixelAt (collapsed, 2, 2) >> 24, 0xffu);
    EXPECT_EQ (testkit::pixelAt (collapsed, 449, 300) >> 24, 0xffu);

    ASSERT_TRUE (rig.Connect());
    rig.ClickExpand();
    testkit::runMessageLoopFor (300ms);   // the connected screen's displays refresh every 200 ms
    const auto expanded = testkit::snapshot (editor);
    EXPECT_EQ (expanded.getWidth(), 858);
    EXPECT_EQ (expanded.getHeight(), 538);
    // At x = 800 the pixel lies beyond the collapsed width of 452, so it is covered only if the
    // expanded part is really drawn.
    EXPECT_EQ (testkit::pixelAt (expanded, 800, 300) >> 24, 0xffu);

    // setSize does not go through the constrainer, so this size is taken as given although it does
    // not have the expanded ratio.
    editor.setSize (678, 807);
    const auto scaled = testkit::snapshot (editor);
    EXPECT_EQ (scaled.getWidth(), 678);

    // The pictures are written for a person to look at, and only when this variable names a
    // folder; the checks above do not depend on it.
    const auto folder = juce::SystemStats::getEnvironmentVariable ("TAVISK_SNAPSHOT_DIR", {});
    if (folder.isNotEmpty())
    {
        EXPECT_TRUE (testkit::writePng (collapsed, (folder + "/tavisk-editor-not-connected.png").toStdString()));
        EXPECT_TRUE (testkit::writePng (expanded, (folder + "/tavisk-editor-connected-expanded.png").toStdString()));
    }
}
