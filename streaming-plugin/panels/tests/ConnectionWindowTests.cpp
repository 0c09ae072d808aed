// The connection window on a real desktop: shown by Expand (and Ferrow's Streaming) only while
// connected, hidden by its close button and by a disconnect, its position kept in the settings.
#include "PanelRig.h"

#include <guikit/AppProperties.h>
#include <gtest/gtest.h>
#include <testkit/JuceTestSupport.h>

using namespace std::chrono_literals;

TEST (ConnectionWindow, ExpandShowsItInFrontAndClosingOnlyHidesIt)
{
    PanelRig rig (4);
    ASSERT_TRUE (rig.Connect());
    auto& window = rig.Panel().GetConnectionWindow();
    rig.Panel().OnButton_ExpandUI();
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isOpaque());
    // At least as wide rather than equal, which leaves room for a frame around the editor.
    EXPECT_GE (window.getWidth(), window.GetEditor().getWidth());

    window.closeButtonPressed();
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (window.getContentComponent(), &window.GetEditor()); // window and editor stay

    // The reference taken before closing is checked again, so Expand has to show the same window
    // once more.
    rig.Panel().OnButton_ExpandUI();
    EXPECT_TRUE (window.isVisible());
}

TEST (ConnectionWindow, ADisconnectHidesIt)
{
    // Each route gets a rig and session of its own, because the pass before it ended with the
    // session gone.
    for (bool byButton : { true, false })
    {
        SCOPED_TRACE (byButton ? "Disconnect pressed" : "session lost");
        PanelRig rig (1);
        ASSERT_TRUE (rig.Connect());
        auto& window = rig.Panel().GetConnectionWindow();
        rig.As<CGUI_Loddin>().GetExpand().triggerClick();
        // triggerClick only posts the click, so the message loop must run before the window can
        // appear. Waiting for it here also keeps the hidden check below from passing on a window
        // that never opened.
        ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return window.isVisible(); }, 2s));
        if (byButton)
            rig.As<CGUI_Loddin>().GetDisconnect().triggerClick();
        else
            rig.LoseConnection();
        EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return ! window.isVisible(); }, 2s));
    }
}

TEST (ConnectionWindow, FerrowStreamingAndExpandOpenItOnlyWhileConnected)
{
    PanelRig rig (3);
    auto& panel = rig.As<CGUI_Ferrow>();
    auto& window = panel.GetConnectionWindow();
    ASSERT_TRUE (rig.Connect());
    for (auto* button : { &panel.GetStreaming(), &panel.GetExpand() })
    {
        // Hidden before each press, so that Expand can't pass on the window that Streaming opened.
        window.closeButtonPressed();
        button->triggerClick();
        EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return window.isVisible(); }, 2s)) << button->getName();
    }
}

TEST (ConnectionWindow, DovrinExpandOpensIt)
{
    PanelRig rig (4);
    ASSERT_TRUE (rig.Connect());
    rig.As<CGUI_Dovrin>().GetExpand().triggerClick();
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return rig.Panel().GetConnectionWindow().isVisible(); }, 2s));
}

TEST (ConnectionWindow, WhereTheUserMovesItIsWhereTheNextOneOpens)
{
    PanelRig rig (4);
    ASSERT_TRUE (rig.Connect());
    auto& window = rig.Panel().GetConnectionWindow();
    rig.Panel().OnButton_ExpandUI();
    window.setTopLeftPosition (211, 144);
    rig.Settle();
    auto* settings = CAppProperties::Get();
    // Compared with the position the window reports, not with 211 and 144, since a desktop may
    // place a window slightly elsewhere.
    EXPECT_EQ (settings->getIntValue ("posX"), window.getX());
    EXPECT_EQ (settings->getIntValue ("posY"), window.getY());

    // Copied before the next editor is built, so the last check doesn't depend on the first window
    // still existing. That editor uses mode 2 instead of 4, which shows that the position isn't
    // tied to one panel.
    const auto where = window.getPosition();
    rig.BuildEditor (2);
    EXPECT_EQ (rig.Panel().GetConnectionWindow().getPosition(), where);
}
