// What the editor's controls do to the processor: role, source list, mute, the indicator's
// click, latency, the application button and the settings menu.
#include "LinkEditorFixture.h"

#include "processor/LinkOccupancy.h"
#include "testkit/ScopedEnvironment.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using LinkEditorActions = LinkEditorTest;

// Opening the editor is what gives a processor of connection type -1 its role. The change to
// sender costs exactly one registration and one attachment, and a processor that already has a
// role keeps it without a further connection.
TEST_F (LinkEditorActions, AnInstanceWithoutRoleBecomesASenderOnce)
{
    auto p = make();
    prepare (*p);
    ASSERT_EQ (p->getConnectionType(), -1);
    // Taken after the preparation, so that calls made up to here stay out of the count and the
    // difference of 1 belongs to the opening editor.
    const int addsBefore = control.addCalls();

    std::string log;
    std::unique_ptr<TolvaneLinkEditor> editor;
    // Opened by hand instead of through open(), which drops the log that quietly returns; the
    // attachments are counted from that log.
    log = quietly ([&] { editor.reset (dynamic_cast<TolvaneLinkEditor*> (p->createEditorIfNeeded())); });
    EXPECT_EQ (p->getConnectionType(), 0);
    EXPECT_EQ (control.addCalls(), addsBefore + 1);
    EXPECT_EQ (attachments (log), 1);
    EXPECT_EQ (p->getLinkMode(), 1);
    EXPECT_TRUE (child<juce::ToggleButton> (*editor, kRoleSender).getToggleState());
    EXPECT_FALSE (child<juce::ToggleButton> (*editor, kRoleReceiver).getToggleState());

    // A second editor finds the role and connects nothing again.
    editor.reset();
    // The old editor has to be destroyed first: createEditorIfNeeded hands back the active editor
    // while there is one, and resetting the pointer to that same object would delete it and keep
    // the dangling address.
    log = quietly ([&] { editor.reset (dynamic_cast<TolvaneLinkEditor*> (p->createEditorIfNeeded())); });
    EXPECT_EQ (control.addCalls(), addsBefore + 1);
    EXPECT_EQ (attachments (log), 0);
}

TEST_F (LinkEditorActions, RepeatedRoleUpdatesChangeNothing)
{
    struct Case { const char* name; int role; Child button; int mode; };
    // The link mode is one above the connection type: role 0 runs as mode 1 and role 1 as mode 2.
    const Case cases[] { { "sender", 0, kRoleSender, 1 }, { "receiver", 1, kRoleReceiver, 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        control.reset();
        auto p = make();
        p->setConnectionType (c.role);
        p->setSourceIndex (2);
        prepare (*p);
        ASSERT_EQ (p->getLinkMode(), c.mode);
        auto editor = open (*p);
        EXPECT_TRUE (child<juce::ToggleButton> (*editor, c.button).getToggleState());
        // The baseline is read with the editor already open, so only the repeated updates in the
        // loop can raise it.
        const int adds = control.addCalls();

        // The role's own toggle again, the indicator and the processor's refresh: no second
        // attach (which would suspend processing and drop audio) and no second registration.
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (attachments (click (child<juce::Button> (*editor, c.button))), 0);
            EXPECT_EQ (attachments (click (child<juce::Button> (*editor, kConnected))), 0);
            EXPECT_EQ (attachments (quietly ([&] { editor->getUI().UpdateUserData (true); })), 0);
        }
        EXPECT_EQ (control.addCalls(), adds);
        EXPECT_EQ (p->getLinkMode(), c.mode);
        EXPECT_EQ (p->getConnectionType(), c.role);
        EXPECT_EQ (p->getSourceIndex(), 2);
        EXPECT_FALSE (p->isSuspended());
    }
}

// Unlike a repeated click on the current role, a click on the other one must reach the link: the
// mode goes from 1 to 2 with a single attachment, and the sender toggle goes off because the two
// roles exclude each other.
TEST_F (LinkEditorActions, ChoosingTheReceiverRoleReconnectsAsReceiver)
{
    auto p = make();
    p->setConnectionType (0);
    p->setSourceIndex (1);
    prepare (*p);
    auto editor = open (*p);
    ASSERT_EQ (p->getLinkMode(), 1);

    const auto log = click (child<juce::Button> (*editor, kRoleReceiver));
    EXPECT_EQ (p->getConnectionType(), 1);
    EXPECT_EQ (p->getLinkMode(), 2);
    EXPECT_EQ (attachments (log), 1);
    EXPECT_FALSE (child<juce::ToggleButton> (*editor, kRoleSender).getToggleState());
}

TEST_F (LinkEditorActions, SourceListOfEachProduct)
{
    struct Case { const char* plugin; int count; int firstKey; };
    // A source's key is the product's first key plus its position in the list. Ferrow's four
    // sources are therefore 1000 to 1003, while their item ids run from 1 to 4 as in the other
    // lists.
    const Case cases[] {
        { "Tolvane Link Dovrin", 12, 0 },
        { "Tolvane Link Ferrow", 4, 1000 },
        { "Tolvane Link Loddin", 4, 2000 },
        { "Tolvane Link Other", 0, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.plugin);
        auto p = make ("Reaper", FAKE_LINK_DIR_FULL, c.plugin);
        auto editor = open (*p);
        auto& list = sources (*editor);
        ASSERT_EQ (list.getNumItems(), c.count);
        for (int i = 0; i < c.count; ++i)
        {
            // Item ids start at 1 because a combo box reserves id 0 for "nothing selected".
            EXPECT_EQ (list.getItemId (i), i + 1);
            EXPECT_EQ (list.getItemText (i), "SOURCE " + juce::String::charToString ((juce::juce_wchar) ('A' + i)));
            EXPECT_TRUE (list.isItemEnabled (i + 1));
        }
        // The first source of the product is selected at the start; without a product nothing is.
        EXPECT_EQ (p->getSourceIndex(), c.count > 0 ? c.firstKey : 0);
        EXPECT_EQ (list.getSelectedId(), c.count > 0 ? 1 : 0);
        EXPECT_EQ (child (*editor, kOpenApp).isVisible(), c.count > 0);
        if (c.count == 0)
        {
            EXPECT_EQ (list.getText(), "");
            // Opening the editor left the index at 0, but copying the controls to the processor
            // stores -1, since an empty list has no selected item to turn into a key.
            quietly ([&] { editor->getUI().UpdateUserData (true); });
            EXPECT_EQ (p->getSourceIndex(), -1);
        }
    }
}

TEST_F (LinkEditorActions, ChoosingASourceSetsItsKeyAndReconnectsOnce)
{
    auto p = make ("Reaper", FAKE_LINK_DIR_FULL, "Tolvane Link Ferrow");
    p->setConnectionType (0);
    prepare (*p);
    auto editor = open (*p);
    ASSERT_EQ (p->getSourceIndex(), 1000);
    const int adds = control.addCalls();

    // The synchronous notification runs comboBoxChanged inside this call, so the reconnection is
    // finished and logged before quietly returns. Item 3 of Ferrow gives 1000 + 3 - 1 = 1002.
    const auto log = quietly ([&] { sources (*editor).setSelectedId (3, juce::sendNotificationSync); });
    EXPECT_EQ (p->getSourceIndex(), 1002);
    EXPECT_EQ (control.addCalls(), adds + 1);
    EXPECT_EQ (attachments (log), 1);
    // The session name carries the full key, not the position in the list.
    EXPECT_EQ (p->GetSessionName(), "PVTLLinkFerrow1002");
}

// The processor is not prepared here, so the selection comes from the stored key alone: 2001 -
// 2000 + 1 is item 2. The stored receiver role also survives the opening, which sets a role only
// where it was -1.
TEST_F (LinkEditorActions, RestoredSourceIsSelectedWhenTheEditorOpens)
{
    auto p = make ("Reaper", FAKE_LINK_DIR_FULL, "Tolvane Link Loddin");
    p->setConnectionType (1);
    p->setSourceIndex (2001);
    auto editor = open (*p);
    EXPECT_EQ (sources (*editor).getSelectedId(), 2);
    EXPECT_EQ (sources (*editor).getText(), "SOURCE B");
    EXPECT_EQ (p->getConnectionType(), 1);
    EXPECT_TRUE (child<juce::ToggleButton> (*editor, kRoleReceiver).getToggleState());
}

// Taken sources are marked by item id, one above the Dovrin key: offsets 1 and 4 disable items 2
// and 5. A rebuild must not move the selection away from a source that became disabled, or the
// processor would silently follow to another one.
TEST_F (LinkEditorActions, TakenSourcesAreDisabledAndTheSelectionIsKept)
{
    auto p = make();
    p->setConnectionType (0);
    p->setSourceIndex (4);
    prepare (*p);
    auto editor = open (*p);
    auto& list = sources (*editor);
    ASSERT_EQ (list.getSelectedId(), 5);
    ASSERT_TRUE (list.isItemEnabled (5));

    // Another host takes the selected source and SOURCE B; the service tells everyone.
    ASSERT_EQ (control.addForeignTrack ("OtherHost", 1), 0);
    ASSERT_EQ (control.addForeignTrack ("OtherHost", 4), 0);
    control.broadcast (1);
    settle (*p);

    EXPECT_EQ (list.getSelectedId(), 5);
    EXPECT_FALSE (list.isItemEnabled (5));
    EXPECT_FALSE (list.isItemEnabled (2));
    for (int id : { 1, 3, 4, 6, 12 })
        EXPECT_TRUE (list.isItemEnabled (id)) << id;
    EXPECT_EQ (list.getNumItems(), 12);

    // A second instance of this process takes SOURCE D: disabled at the next rebuild too.
    auto other = make();
    other->setConnectionType (0);
    other->setSourceIndex (3);
    prepare (*other);
    // Without a successful registration SOURCE D would not count as taken, and the check on item 4
    // below would say nothing about the list.
    ASSERT_EQ (other->getLastAddResult(), 0);
    quietly ([&] { editor->getUI().updateSourcesComboBox(); });
    EXPECT_FALSE (list.isItemEnabled (4));
    EXPECT_EQ (list.getSelectedId(), 5);
}

TEST_F (LinkEditorActions, MuteFlipsAtOnceWithoutReconnecting)
{
    auto p = make();
    p->setConnectionType (0);
    prepare (*p);
    auto editor = open (*p);
    const int adds = control.addCalls();
    // This reference belongs to the first editor and dies with it, which is why the button is
    // looked up again after the reopening.
    auto& mute = child<juce::Button> (*editor, kMute);

    EXPECT_EQ (attachments (click (mute)), 0);
    EXPECT_TRUE (p->isMuted());
    EXPECT_TRUE (mute.getToggleState());
    click (mute);
    EXPECT_FALSE (p->isMuted());
    EXPECT_EQ (control.addCalls(), adds);

    // The processor's value is what a new editor shows.
    p->setMute (true);
    editor.reset();
    editor = open (*p);
    EXPECT_TRUE (child<juce::Button> (*editor, kMute).getToggleState());
}

TEST_F (LinkEditorActions, IndicatorClickOnlyReappliesTheControls)
{
    auto p = make();
    p->setConnectionType (0);
    p->setSourceIndex (6);
    prepare (*p);
    auto editor = open (*p);
    const auto before = p->getTrackInfo();

    EXPECT_EQ (attachments (click (child<juce::Button> (*editor, kConnected))), 0);
    EXPECT_EQ (p->getSourceIndex(), 6);
    EXPECT_EQ (p->getConnectionType(), 0);
    EXPECT_FALSE (p->isMuted());
    const auto after = p->getTrackInfo();
    // The whole track record is compared, so a change in a field that has no check of its own here
    // still fails the test.
    EXPECT_EQ (std::memcmp (&before, &after, sizeof (before)), 0);
    EXPECT_FALSE (child<juce::Button> (*editor, kConnected).getToggleState());
}

// The number is read from the front: leading blanks and a sign are accepted, reading stops at the
// first character that is no digit, and text without a leading number gives 0. So "+64x" is 64,
// and "-32" reaches the processor as a negative value.
TEST_F (LinkEditorActions, LatencyTextReadsLikeTheCLibrary)
{
    auto p = make();
    auto editor = open (*p);
    auto& edit = child<juce::TextEditor> (*editor, kLatencyEdit);
    auto& set = child<juce::Button> (*editor, kLatencySet);

    struct Case { const char* text; int latency; };
    const Case cases[] { { "  256", 256 }, { "128 samples", 128 }, { "+64x", 64 }, { "abc", 0 }, { "", 0 }, { "-32", -32 }, { "0", 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Typed and set at once: every display refresh (the link's own, while it is out of reach,
        // among them) writes the reported latency back into the box.
        edit.setText (c.text, false);
        // The handler is called directly because click() runs the message loop for 20 ms, long
        // enough for a refresh to replace the typed text before it is read.
        quietly ([&] { editor->getUI().buttonClicked (&set); });
        EXPECT_EQ (p->getLatencySamples(), c.latency);
    }
    // The display writes the reported latency back into the editor.
    quietly ([&] { editor->getUI().UpdateDisplay(); });
    // This expects the latency left by the last case, so a case added at the end of the table
    // changes the text here.
    EXPECT_EQ (edit.getText(), "0");
}

TEST_F (LinkEditorActions, OpenApplicationStartsTheProductsProgramWhenItExists)
{
    auto p = make();
    auto editor = open (*p);
    auto& button = child<juce::Button> (*editor, kOpenApp);
    ASSERT_TRUE (button.isVisible());
    const testkit::ScopedEnvironment state ("XDG_STATE_HOME", dir.path());   // the program's log

    // Missing: nothing happens.
    click (button);

    // Present: started without a shell, with no argument.
    const auto marker = dir.file ("started");
    // SetUp points TOLVANE_LINK_MAKER_DIR at this private folder. The program is created after the
    // editor opened, so the second click finds it only because the lookup happens at the click.
    const auto apps = juce::File (maker).getChildFile ("Applications");
    ASSERT_TRUE (apps.createDirectory());
    const auto program = apps.getChildFile ("DOVRIN");
    // The script writes its argument count, which turns "no argument" into the text "0".
    ASSERT_TRUE (testkit::writeFile (program.getFullPathName().toStdString(), "#!/bin/sh\necho \"$#\" > '" + marker + "'\n"));
    // A freshly written file lacks the execute permission and could not be started.
    ASSERT_EQ (chmod (program.getFullPathName().toRawUTF8(), 0700), 0);
    click (button);
    // The shell makes the file before it writes the line: wait for the line.
    EXPECT_TRUE (testkit::waitUntil ([&] { return juce::File (marker).loadFileAsString().containsChar ('\n'); }, 5s));
    EXPECT_EQ (juce::File (marker).loadFileAsString().trim(), "0");
}

TEST_F (LinkEditorActions, MenuTogglesDisableOnOfflineBounce)
{
    auto p = make();
    p->toggleDisableOnOfflineBounce(); // "1"
    ASSERT_TRUE (p->isDisableOnOfflineBounceEnabled());
    auto editor = open (*p);

    const auto itemOf = [] (const juce::PopupMenu& menu, int id) {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().itemID == id)
                return it.getItem();
        // An item that is not found comes back default-built with an empty action, so the check
        // before the call stops the test instead of calling nothing.
        return juce::PopupMenu::Item();
    };

    // Each step names the tick before the action and the value after it. Starting from "1", three
    // flips give 0, 1, 0, so each step's tick matches what the previous one wrote.
    const struct { bool ticked; const char* written; } steps[] { { true, "0" }, { false, "1" }, { true, "0" } };
    for (const auto& step : steps)
    {
        // The menu is built anew for each step, because the tick is fixed when the menu is built
        // and an older one would show the earlier state.
        const auto menu = editor->getUI().buildMenu();
        const auto item = itemOf (menu, TolvaneLinkUI::kMenuOfflineBounce);
        EXPECT_EQ (item.text, "Disable on offline bounce");
        EXPECT_TRUE (item.isEnabled);
        EXPECT_EQ (item.isTicked, step.ticked);
        ASSERT_TRUE (item.action != nullptr);
        item.action();
        EXPECT_EQ (p->isDisableOnOfflineBounceEnabled(), juce::String (step.written) == "1");
        EXPECT_EQ (p->isOfflineBounceDisabled(), juce::String (step.written) == "1");
    }

    // The file holds the last value once written.
    editor.reset();
    p.reset();
    // The file name comes from the configureSettings call in SetUp, and its folder from
    // TOLVANE_SETTINGS_DIR.
    const auto text = juce::File (dir.file ("Preferences/Tolvane Link Dovrin.settings")).loadFileAsString();
    EXPECT_TRUE (text.contains ("DisableOnOfflineBounce")) << text;
    EXPECT_TRUE (text.contains ("val=\"0\"")) << text;
}

} // namespace
