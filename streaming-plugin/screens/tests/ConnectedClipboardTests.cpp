#include "ConnectedScreenRig.h"

#include <gtest/gtest.h>

// Without a clipboard function of its own the screen writes the invitation link to the desktop's
// clipboard (a real X display here).
TEST (ConnectedClipboard, TheLinkReachesTheSystemClipboard)
{
    ConnectedScreenRig rig (2, 2, 0, false);
    rig.settings.copyToClipboard = nullptr;
    rig.Build();
    rig.engine->id = "own-1";
    rig.engine->hub = "eu-2";
    juce::SystemClipboard::copyTextToClipboard ("before");
    ASSERT_TRUE (rig.Connect (EConnectionRole::owner));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "https://tavisk.example/session?hub=eu-2&id=own-1");
}
