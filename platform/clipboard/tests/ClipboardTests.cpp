/*
 * Checks the in-memory clipboard's text and counters, then how the clipboard in use changes as
 * others are installed and removed. The installed pointer is shared by the whole process, so each
 * test must leave it null for the next.
 */
#include "clipboard/Clipboard.h"
#include "clipboard/DesktopClipboard.h"
#include "clipboard/MemoryClipboard.h"
#include "clipboard/ScopedClipboard.h"

#include <gtest/gtest.h>

using namespace clipboard;

TEST (MemoryClipboard, KeepsTextExactlyAndCountsAccess)
{
    MemoryClipboard board ("  first\n");
    EXPECT_EQ (board.GetText(), "  first\n");
    board.SetText (juce::String (juce::CharPointer_UTF8 ("https://x.example/?hub=h&id=\xc3\xa9")));
    EXPECT_EQ (board.GetText().toStdString(), "https://x.example/?hub=h&id=\xc3\xa9");
    board.SetText ({});
    EXPECT_TRUE (board.GetText().isEmpty());
    // Three reads are the GetText calls above; two writes are the SetText calls, without the
    // constructor's text.
    EXPECT_EQ (board.GetReadCount(), 3);
    EXPECT_EQ (board.GetWriteCount(), 2);
}

TEST (Clipboard, DesktopClipboardIsUsedUntilAnotherIsInstalled)
{
    EXPECT_NE (dynamic_cast<DesktopClipboard*> (&Clipboard::Current()), nullptr);

    // Declared before the guards so that both outlive them, as ScopedClipboard requires.
    MemoryClipboard outer ("outer"), inner ("inner");
    {
        ScopedClipboard useOuter (outer);
        EXPECT_EQ (&Clipboard::Current(), &outer);
        {
            ScopedClipboard useInner (inner);
            EXPECT_EQ (Clipboard::Current().GetText(), "inner");
        }
        EXPECT_EQ (&Clipboard::Current(), &outer);
        Clipboard::Current().SetText ("written");
    }
    EXPECT_EQ (outer.GetText(), "written");
    EXPECT_NE (dynamic_cast<DesktopClipboard*> (&Clipboard::Current()), nullptr);
}

TEST (Clipboard, InstallReturnsThePreviousClipboard)
{
    MemoryClipboard board;
    EXPECT_EQ (Clipboard::Install (&board), nullptr);
    // Uninstalls the local board before it goes out of scope, so no dangling pointer stays behind.
    EXPECT_EQ (Clipboard::Install (nullptr), &board);
    EXPECT_NE (dynamic_cast<DesktopClipboard*> (&Clipboard::Current()), nullptr);
}
