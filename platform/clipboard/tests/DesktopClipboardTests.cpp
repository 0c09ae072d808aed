/*
 * Runs against the real desktop clipboard, so it overwrites whatever the user had there and needs
 * a session that offers one.
 */
#include "clipboard/Clipboard.h"
#include "clipboard/DesktopClipboard.h"

#include <gtest/gtest.h>

using namespace clipboard;

// Text goes through the desktop's clipboard unchanged: white space, line ends and non-ASCII.
TEST (DesktopClipboard, RoundTripsTextUnchanged)
{
    DesktopClipboard board;
    const juce::String texts[] = {
        "https://join.example/?hub=eu-1&id=abc-123",
        "  spaced link \n",
        juce::String (juce::CharPointer_UTF8 ("Sitzung \xc3\xbc\xe2\x82\xac")),
        "",
    };
    for (const auto& text : texts)
    {
        board.SetText (text);
        EXPECT_EQ (board.GetText(), text) << text;
    }
}

TEST (DesktopClipboard, IsTheDefaultClipboard)
{
    Clipboard::Current().SetText ("through the default");
    // A fresh object can read the text because the state lives in the system clipboard, not in the
    // instance.
    EXPECT_EQ (DesktopClipboard().GetText(), "through the default");
}
