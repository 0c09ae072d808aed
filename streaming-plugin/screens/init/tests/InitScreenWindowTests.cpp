#include "InitScreenRig.h"

#include <clipboard/DesktopClipboard.h>
#include <testkit/JuceTestSupport.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace
{
// Generous: under a loaded machine a window's first map and a popup's can take seconds.
constexpr auto kShowDeadline = 10s;

// Puts the screen on the desktop as its own window, as the host's editor window would hold it.
void ShowOnDesktop (CGUI_Init& screen)
{
    screen.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    screen.setVisible (true);
    testkit::runMessageLoopUntil ([&] { return screen.isShowing(); }, kShowDeadline);
    // A popup closes itself at once while no window of the program has the focus; with no
    // window manager the window only has it once the server has told it so.
    screen.toFront (true);
    testkit::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }, kShowDeadline);
}

struct MenusDismissed
{
    ~MenusDismissed() { juce::PopupMenu::dismissAllActiveMenus(); }
};
} // namespace

TEST (InitScreenWindow, TheSessionListButtonOpensTheRealList)
{
    InitScreenRig rig;
    MenusDismissed dismiss;
    rig.screen->openRealList = true;
    rig.SetRecent ({ { "A", "id-a", "" } });
    ShowOnDesktop (*rig.screen);

    rig.screen->GetSessionListButton().triggerClick();
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return rig.screen->GetSessionField().isPopupActive(); }, kShowDeadline));
}

TEST (InitScreenWindow, DeletingWithTheCommandKeyOpensTheListAgain)
{
    InitScreenRig rig;
    MenusDismissed dismiss;
    rig.screen->openRealList = true;
    rig.SetRecent ({ { "A", "id-a", "" }, { "B", "id-b", "" } });
    ShowOnDesktop (*rig.screen);
    {
        ScopedModifiers command (juce::ModifierKeys::commandModifier);
        rig.screen->GetSessionField().setSelectedId (2, juce::sendNotificationSync);
    }
    EXPECT_EQ (rig.engine->recentList.size(), 1u);
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return rig.screen->GetSessionField().isPopupActive(); }, kShowDeadline));
}

TEST (InitScreenWindow, InvalidPasswordMovesTheFocusToTheHiddenJoinPasswordField)
{
    InitScreenRig rig;
    ShowOnDesktop (*rig.screen);
    rig.screen->OnUpdateState (false, kDisconnectReasonInvalidPassword);
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return rig.screen->GetJoinPasswordField().hasKeyboardFocus (false); },
                                               kShowDeadline));
    // What is typed there becomes the client password at the next action.
    rig.screen->GetJoinPasswordField().insertTextAtCaret ("typed-blind");
    rig.screen->GetLogoButton().triggerClick();
    testkit::runMessageLoopUntil ([&] { return rig.engine->clientPassword == "typed-blind"; }, kShowDeadline);
    EXPECT_EQ (rig.engine->clientPassword, "typed-blind");
    EXPECT_EQ (rig.screen->GetMessageBubble().GetText(), "Can't connect, invalid password");
}

TEST (InitScreenWindow, TheFolderButtonOpensTheBrowserOnTheRootFolder)
{
    InitScreenRig rig;
    auto& window = rig.screen->GetFolderWindow();
    ASSERT_FALSE (window.isOnDesktop());
    rig.screen->buttonClicked (&rig.screen->GetFolderButton());
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_TRUE (window.isVisible());
    ASSERT_EQ (rig.http.bodies.size(), 1u);
    const auto request = juce::JSON::parse (rig.http.bodies[0]);
    EXPECT_EQ (request["parentId"].toString(), "");
    EXPECT_FALSE (static_cast<bool> (request["getParent"]));
    // The button itself stays hidden.
    EXPECT_FALSE (rig.screen->GetFolderButton().isVisible());
}

TEST (InitScreenWindow, JoinReadsTheDesktopClipboard)
{
    InitScreenRig rig;
    clipboard::Clipboard::Install (nullptr);   // the rig's clipboard is put back when it goes
    const juce::String link = " https://join.example/?hub=eu-1&id=abc-123 ";
    clipboard::DesktopClipboard().SetText (link);

    rig.screen->GetJoinButton().triggerClick();
    InitScreenRig::Settle();
    ASSERT_EQ (rig.connects.size(), 1u);
    EXPECT_EQ (rig.connects[0].link, link.toStdString());
    EXPECT_EQ (rig.connects[0].role, EConnectionRole::client);
}
