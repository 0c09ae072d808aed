// The folder browser driven by a fake HTTP client that reports from a worker thread, plus one
// round trip through the real client against a loopback server.
#include "FakeHttpClient.h"
#include "LoopbackHttpServer.h"
#include "filebrowser/FileServiceAddress.h"
#include "filebrowser/VeskFileListComponent.h"

#include <HttpStreamProvider.h>
#include <gtest/gtest.h>
#include <testkit/JuceTestSupport.h>

namespace {

using namespace std::chrono_literals;

// The browser's children, found the way a user would see them.
struct View
{
    // Collects plain pointers to the children as they are now. Applying an answer deletes the
    // entry, Select and breadcrumb buttons, so a new View is needed after each listing; the
    // viewport, spinner, label and Home button live as long as the browser.
    explicit View (VeskFileListComponent& b) : browser (b)
    {
        for (auto* child : browser.getChildren())
        {
            if (auto* vp = dynamic_cast<juce::Viewport*> (child))
                viewport = vp;
            else if (auto* s = dynamic_cast<BaseSpinner*> (child))
                spinner = s;
            else if (auto* l = dynamic_cast<juce::Label*> (child))
                label = l;
            else if (auto* button = dynamic_cast<juce::TextButton*> (child))
            {
                // Home is told apart by its component name; the other text buttons directly in the
                // browser are breadcrumbs, in the order they were added.
                if (button->getName() == "backButton")
                    home = button;
                else
                    crumbs.push_back (button);
            }
        }
        holder = viewport != nullptr ? viewport->getViewedComponent() : nullptr;
        if (holder != nullptr)
            for (int i = 0; i < holder->getNumChildComponents(); ++i)
            {
                // The browser adds an entry's button and then its Select button, so even children
                // are entries and odd ones are Select buttons: children 2 and 3 belong to the
                // second entry.
                auto* button = dynamic_cast<juce::TextButton*> (holder->getChildComponent (i));
                (i % 2 == 0 ? items : selects).push_back (button);
            }
    }

    VeskFileListComponent& browser;
    juce::Viewport* viewport = nullptr;
    juce::Component* holder = nullptr;
    BaseSpinner* spinner = nullptr;
    juce::Label* label = nullptr;
    juce::TextButton* home = nullptr;
    std::vector<juce::TextButton*> crumbs, items, selects;
};

// One folder, one video and one file that is neither. The colours cover black text, white text
// just under the brightness limit, and a value with its own alpha byte.
const char* const kThreeEntries = R"({"parentId":"","files":[
    {"name":"Clips","id":"f-clips","parentId":"","userId":"u1","type":"folder","color":"#808080"},
    {"name":"take1.mp4","id":"v-1","parentId":"","userId":"u1","type":"video/mp4","color":"#7f7f7f"},
    {"name":"notes.txt","id":"t-1","parentId":"","userId":"u1","type":"text/plain","color":"80ff0000"}],
  "breadcrumbs":[{"name":"Root","id":""},{"name":"Shows","id":"s-1"},{"name":"Live","id":"s-2"}]})";

class Browser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fake client sends nothing, so this address only turns up in the recorded runs.
        FileServiceAddress::setAddressForTesting ("http://127.0.0.1:9/list");
        browser = std::make_unique<VeskFileListComponent>();
        browser->setHttpStreamClient (&client);
    }

    void TearDown() override
    {
        // The browser goes while the client is still there, because its destructor unregisters it
        // from the client.
        browser.reset();
        FileServiceAddress::setAddressForTesting ({});
    }

    // Requests the root and lets the fake client answer it with text.
    void listRoot (const juce::String& text)
    {
        // The count before the request is also the index the new run will get.
        const size_t before = client.runCount();
        browser->fetchFolderContent ({}, false);
        ASSERT_EQ (client.runCount(), before + 1);
        // The fake client joins its worker before returning, so both reports are queued by the
        // time the loop is run.
        client.finish (before, text);
        pumpUntilIdle();
    }

    // Runs the message loop until the browser is enabled again and the answer has been applied.
    void pumpUntilIdle()
    {
        // The queue is emptied first because the browser is still enabled until the queued busy
        // report is applied; waiting for isEnabled alone could end before the answer is in.
        ASSERT_TRUE (testkit::runPendingMessages());
        ASSERT_TRUE (testkit::runMessageLoopUntil ([this] { return browser->isEnabled(); }, 10s));
    }

    // Declared before the browser, so it is destroyed after it.
    FakeHttpClient client;
    std::unique_ptr<VeskFileListComponent> browser;
};

TEST_F (Browser, StartsIdleAndEmpty)
{
    View v (*browser);
    ASSERT_NE (v.viewport, nullptr);
    ASSERT_NE (v.home, nullptr);
    ASSERT_NE (v.spinner, nullptr);
    ASSERT_NE (v.label, nullptr);
    EXPECT_EQ (browser->getBounds(), juce::Rectangle<int> (0, 0, 600, 600));
    EXPECT_EQ (v.home->getButtonText(), "Home");
    EXPECT_EQ (v.home->getBounds(), juce::Rectangle<int> (10, 10, 100, 30));
    EXPECT_FALSE (v.spinner->isVisible());
    EXPECT_EQ (v.spinner->m_colour.getARGB(), 0xccffffffu);
    EXPECT_EQ (v.label->getName(), "noItemsLabel");
    EXPECT_EQ (v.label->getText(), "No items in this folder");
    EXPECT_FALSE (v.label->isVisible());
    EXPECT_FLOAT_EQ (v.label->getFont().getHeight(), 26.0f);
    EXPECT_EQ (v.label->getJustificationType(), juce::Justification::centred);
    EXPECT_NE (dynamic_cast<FileListLookAndFeel*> (&v.home->getLookAndFeel()), nullptr);
    EXPECT_TRUE (v.crumbs.empty());
    EXPECT_TRUE (v.items.empty());
    EXPECT_EQ (client.currentOwner(), browser.get());
}

TEST_F (Browser, RequestCarriesEmailParentIdAndGetParentFalse)
{
    // Sent before an email is known; the field must still be there, only empty.
    browser->fetchFolderContent ({}, false);
    browser->emailChanged ("ana@example.org");
    browser->fetchFolderContent ("f-42", false);
    ASSERT_EQ (client.runCount(), 2u);

    const auto first = client.runAt (0);
    EXPECT_EQ (first.url, "http://127.0.0.1:9/list");
    EXPECT_EQ (first.timeoutMs, 0);
    EXPECT_NE (first.context, nullptr);
    // Compares the exact text, so it depends on the order in which the properties are set and on
    // the line breaks and indents of juce::JSON::toString.
    EXPECT_EQ (first.body, "{\r\n  \"email\": \"\",\r\n  \"parentId\": \"\",\r\n  \"getParent\": false\r\n}");

    const auto second = client.runAt (1);
    EXPECT_EQ (second.body, "{\r\n  \"email\": \"ana@example.org\",\r\n  \"parentId\": \"f-42\",\r\n  \"getParent\": false\r\n}");
    EXPECT_NE (second.context, first.context);
}

TEST_F (Browser, BodyEscapesOutsideText)
{
    browser->emailChanged ("a\"b@example.org");
    // Pasted in without escaping, this id would close its string and add a second getParent and a
    // further property.
    browser->fetchFolderContent ("x\"}, \"getParent\": true, \"y\": {\"", false);
    const auto parsed = juce::JSON::parse (client.runAt (0).body);
    EXPECT_EQ (parsed.getProperty ("email", {}).toString(), "a\"b@example.org");
    EXPECT_EQ (parsed.getProperty ("parentId", {}).toString(), "x\"}, \"getParent\": true, \"y\": {\"");
    EXPECT_FALSE ((bool) parsed.getProperty ("getParent", true));
    // Exactly three properties: nothing from the id has become a field of its own.
    EXPECT_EQ (parsed.getDynamicObject()->getProperties().size(), 3);
}

TEST_F (Browser, BusyWhileConnectingThenListsTheAnswer)
{
    View before (*browser);
    browser->fetchFolderContent ({}, false);
    // The fake client reports the start during the call, but the browser queues even that, so the
    // busy state shows only after the loop has run.
    ASSERT_TRUE (testkit::runPendingMessages());
    EXPECT_FALSE (browser->isEnabled());
    // Home is disabled through its parent, not by a call on the button itself.
    EXPECT_FALSE (before.home->isEnabled());
    EXPECT_TRUE (before.spinner->isVisible());

    // A click while the request is being set up does nothing.
    before.home->triggerClick();
    // triggerClick only queues the click; without running the loop the unchanged count would prove
    // nothing.
    ASSERT_TRUE (testkit::runPendingMessages());
    EXPECT_EQ (client.runCount(), 1u);

    client.finish (0, kThreeEntries);
    pumpUntilIdle();
    EXPECT_FALSE (before.spinner->isVisible());

    View v (*browser);
    ASSERT_EQ (v.items.size(), 3u);
    ASSERT_EQ (v.selects.size(), 3u);
    EXPECT_FALSE (v.label->isVisible());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (v.items[(size_t) i]->getBounds(), juce::Rectangle<int> (10, 60 * i, 470, 50));
        EXPECT_EQ (v.selects[(size_t) i]->getBounds(), juce::Rectangle<int> (490, 60 * i, 100, 50));
        EXPECT_EQ (v.selects[(size_t) i]->getButtonText(), "Select");
        EXPECT_TRUE (v.items[(size_t) i]->isVisible());
    }
    EXPECT_EQ (v.holder->getWidth(), 590);
    // Three rows of 60 pixels.
    EXPECT_EQ (v.holder->getHeight(), 180);
    EXPECT_EQ (v.viewport->getBounds(), juce::Rectangle<int> (0, 50, 600, 550));
    EXPECT_EQ (v.spinner->getBounds(), juce::Rectangle<int> (560, 0, 30, 50));

    // Entries carry a look-and-feel of their own, while Select buttons inherit the list's from the
    // browser.
    EXPECT_NE (dynamic_cast<FileButtonLookAndFeel*> (&v.items[0]->getLookAndFeel()), nullptr);
    EXPECT_EQ (dynamic_cast<FileButtonLookAndFeel*> (&v.selects[0]->getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<FileListLookAndFeel*> (&v.selects[0]->getLookAndFeel()), nullptr);
    EXPECT_EQ (v.items[0]->getButtonText(), "Clips");
    EXPECT_EQ (v.items[1]->getButtonText(), "take1.mp4");
    EXPECT_EQ (v.items[0]->findColour (juce::TextButton::buttonColourId).getARGB(), 0xff808080u);
    EXPECT_EQ (v.items[0]->findColour (juce::TextButton::textColourOffId).getARGB(), 0xff000000u);
    // 0x7f7f7f has a brightness of 0.498, just under the limit, so this text is white while the
    // first entry's is black.
    EXPECT_EQ (v.items[1]->findColour (juce::TextButton::textColourOffId).getARGB(), 0xffffffffu);
    // The alpha 0x80 of the answer is forced to 0xff.
    EXPECT_EQ (v.items[2]->findColour (juce::TextButton::buttonColourId).getARGB(), 0xffff0000u);
    EXPECT_EQ (v.items[2]->findColour (juce::TextButton::textColourOffId).getARGB(), 0xffffffffu);

    ASSERT_EQ (v.crumbs.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (v.crumbs[(size_t) i]->getBounds(), juce::Rectangle<int> (120 + 110 * i, 10, 100, 30));
    EXPECT_EQ (v.crumbs[1]->getButtonText(), "Shows");
    EXPECT_EQ (v.home->getX(), 10);
}

// An entry type and whether each of its two buttons must be enabled.
struct TypeCase
{
    const char* type;
    bool itemEnabled, selectEnabled;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class EntryTypes : public Browser, public ::testing::WithParamInterface<TypeCase> {};

TEST_P (EntryTypes, EnableTheirButtons)
{
    // The raw string ends right after the opening quote of the type's value, and the last piece
    // closes the quote, entry, array and object.
    listRoot (juce::String (R"({"files":[{"name":"e","id":"1","type":")") + GetParam().type + "\"}]}");
    View v (*browser);
    ASSERT_EQ (v.items.size(), 1u);
    EXPECT_EQ (v.items[0]->isEnabled(), GetParam().itemEnabled) << GetParam().type;
    EXPECT_EQ (v.selects[0]->isEnabled(), GetParam().selectEnabled) << GetParam().type;
}

// A folder must match as a whole word in any case, so "folders" fails. A video needs the
// lower-case prefix including its slash, so "Video/mp4" and "video" both fail.
INSTANTIATE_TEST_SUITE_P (Types, EntryTypes, ::testing::Values (
    TypeCase { "folder", true, false },
    TypeCase { "FOLDER", true, false },
    TypeCase { "folders", false, false },
    TypeCase { "video/mp4", false, true },
    TypeCase { "Video/mp4", false, false },
    TypeCase { "video", false, false },
    TypeCase { "", false, false }));

TEST_F (Browser, ClicksRequestTheFolderOfTheirEntryOrBreadcrumb)
{
    listRoot (kThreeEntries);
    View v (*browser);

    v.items[0]->triggerClick();
    ASSERT_TRUE (testkit::runPendingMessages());
    // Run 0 was the root listing, so this click is run 1.
    ASSERT_EQ (client.runCount(), 2u);
    EXPECT_EQ (juce::JSON::parse (client.runAt (1).body).getProperty ("parentId", {}).toString(), "f-clips");
    // The request must be answered before the next click, since the browser is disabled while it
    // is busy.
    client.finish (1, kThreeEntries);
    pumpUntilIdle();

    // The answer has replaced every entry and crumb button, so the pointers in the earlier View
    // are no longer valid.
    View again (*browser);
    again.crumbs[2]->triggerClick();
    ASSERT_TRUE (testkit::runPendingMessages());
    ASSERT_EQ (client.runCount(), 3u);
    EXPECT_EQ (juce::JSON::parse (client.runAt (2).body).getProperty ("parentId", {}).toString(), "s-2");
    client.finish (2, kThreeEntries);
    pumpUntilIdle();

    View last (*browser);
    last.selects[1]->triggerClick();
    last.home->triggerClick();
    ASSERT_TRUE (testkit::runPendingMessages());
    // Root, folder, breadcrumb and Home make four; the Select click sends nothing.
    ASSERT_EQ (client.runCount(), 4u);
    EXPECT_EQ (juce::JSON::parse (client.runAt (3).body).getProperty ("parentId", {}).toString(), "");
}

TEST_F (Browser, FailedToConnectGivesAnEmptyListing)
{
    // Fills the list first, so that the error text has something to clear.
    listRoot (kThreeEntries);
    listRoot ("Failed to connect");
    View v (*browser);
    EXPECT_TRUE (v.items.empty());
    EXPECT_TRUE (v.selects.empty());
    EXPECT_TRUE (v.crumbs.empty());
    EXPECT_TRUE (v.label->isVisible());
    EXPECT_EQ (v.label->getBounds(), juce::Rectangle<int> (0, 50, 600, 50));
    // The holder shrinks with the listing: no rows, no height.
    EXPECT_EQ (v.holder->getHeight(), 0);
    EXPECT_FALSE (v.spinner->isVisible());
    EXPECT_TRUE (browser->isEnabled());
}

TEST_F (Browser, EmptyFolderShowsTheLabelAndTheTrail)
{
    listRoot (R"({"files":[],"breadcrumbs":[{"name":"Root","id":""},{"name":"Empty","id":"e"}]})");
    View v (*browser);
    // The label depends on the entries alone, so it appears even though there are breadcrumbs.
    EXPECT_TRUE (v.label->isVisible());
    EXPECT_EQ (v.crumbs.size(), 2u);
    EXPECT_EQ (v.holder->getHeight(), 0);
}

struct SizeCase
{
    int w, h;
    // The viewport's rectangle is relative to the browser, the two buttons' rectangles to the
    // scrolled holder, which is why their y is 0.
    juce::Rectangle<int> viewport, item0, select0;
};

class Sizes : public Browser, public ::testing::WithParamInterface<SizeCase> {};

TEST_P (Sizes, LayOutTheList)
{
    listRoot (kThreeEntries);
    const auto& c = GetParam();
    // setSize lays the children out before it returns, so the loop need not run.
    browser->setSize (c.w, c.h);
    View v (*browser);
    EXPECT_EQ (v.viewport->getBounds(), c.viewport);
    EXPECT_EQ (v.items[0]->getBounds(), c.item0);
    EXPECT_EQ (v.selects[0]->getBounds(), c.select0);
    EXPECT_EQ (v.holder->getWidth(), c.w - 10);
    // The spinner is 30 wide and keeps a margin of 10 on its right.
    EXPECT_EQ (v.spinner->getX(), c.w - 40);
}

// At width 250 the entry shrinks to 250 - 130 = 120 while Select keeps its 100. Heights 40 and 50
// lie below and exactly at the top bar's height: both leave the viewport with no height, never a
// negative one.
INSTANTIATE_TEST_SUITE_P (Browser, Sizes, ::testing::Values (
    SizeCase { 600, 600, { 0, 50, 600, 550 }, { 10, 0, 470, 50 }, { 490, 0, 100, 50 } },
    SizeCase { 250, 250, { 0, 50, 250, 200 }, { 10, 0, 120, 50 }, { 140, 0, 100, 50 } },
    SizeCase { 300, 40, { 0, 40, 300, 0 }, { 10, 0, 170, 50 }, { 190, 0, 100, 50 } },
    SizeCase { 300, 50, { 0, 50, 300, 0 }, { 10, 0, 170, 50 }, { 190, 0, 100, 50 } }));

TEST_F (Browser, AnswersReplaceTheListingInArrivalOrder)
{
    browser->fetchFolderContent ("a", false);
    browser->fetchFolderContent ("b", false);
    // The second request is answered first, so the answer to the first one arrives last and is the
    // listing that stays.
    client.finish (1, R"({"files":[{"name":"from b"}]})");
    client.finish (0, R"({"files":[{"name":"from a"},{"name":"a2"}]})");
    pumpUntilIdle();
    View v (*browser);
    ASSERT_EQ (v.items.size(), 2u);
    EXPECT_EQ (v.items[0]->getButtonText(), "from a");
}

TEST_F (Browser, ReportsWithoutContextAreIgnored)
{
    listRoot (kThreeEntries);
    const juce::String text ("Failed to connect");
    // With a context this report would disable the browser and show the spinner, and the next one
    // would empty the list. A null text pointer makes the fake client call onUpdate, any other
    // onResponse.
    client.reportFromWorker (true, false, nullptr, nullptr);
    client.reportFromWorker (false, false, &text, nullptr);
    // The test expects that nothing happens, so there is no condition to wait for, only a short
    // fixed time.
    testkit::runMessageLoopFor (50ms);
    View v (*browser);
    EXPECT_TRUE (browser->isEnabled());
    EXPECT_FALSE (v.spinner->isVisible());
    EXPECT_EQ (v.items.size(), 3u);
}

TEST_F (Browser, WithoutClientNothingIsSentOrShown)
{
    browser->setHttpStreamClient (nullptr);
    EXPECT_EQ (client.currentOwner(), nullptr);
    // The request ends before anything is built or sent, so no busy report arrives that could
    // disable the browser.
    browser->fetchFolderContent ({}, false);
    ASSERT_TRUE (testkit::runPendingMessages());
    EXPECT_EQ (client.runCount(), 0u);
    EXPECT_TRUE (browser->isEnabled());
    EXPECT_FALSE (View (*browser).spinner->isVisible());
}

TEST_F (Browser, HandingOverAnotherClientDetachesTheFirst)
{
    // Lives only in this test body while the browser lasts until TearDown, so the browser has to
    // let go of it at the end.
    FakeHttpClient other;
    browser->setHttpStreamClient (&other);
    EXPECT_EQ (client.currentOwner(), nullptr);
    EXPECT_EQ (other.currentOwner(), browser.get());

    const int changes = other.ownerChangeCount();
    browser->setHttpStreamClient (&other);   // the same one again: stays registered
    EXPECT_EQ (other.currentOwner(), browser.get());
    // One more change, not two: the client is registered again without being set to nullptr in
    // between.
    EXPECT_EQ (other.ownerChangeCount(), changes + 1);

    browser->fetchFolderContent ({}, false);
    EXPECT_EQ (client.runCount(), 0u);
    EXPECT_EQ (other.runCount(), 1u);
    browser->setHttpStreamClient (nullptr);
}

TEST_F (Browser, DestructionDetachesAndDropsPostedReports)
{
    browser->fetchFolderContent ({}, false);
    // Keeps the context alive on its own, so the reports below carry a valid one even after the
    // browser is gone.
    const auto context = client.runAt (0).context;
    const juce::String text (kThreeEntries);
    // Posted from the worker but not yet delivered when the browser goes.
    client.reportFromWorker (false, true, nullptr, context);
    client.reportFromWorker (false, false, &text, context);
    // The destructor unregisters from the client, and the poster marks its receiver as gone, so
    // the two queued reports return without touching the deleted browser.
    browser.reset();
    EXPECT_EQ (client.currentOwner(), nullptr);
    ASSERT_TRUE (testkit::runPendingMessages());   // the posted reports find nobody

    // Later reports of the client reach no one.
    client.reportFromWorker (false, false, &text, context);
    testkit::runMessageLoopFor (20ms);
}

// Does not use the fixture, because it needs the real client and a server; it therefore sets and
// restores the shared address itself.
TEST (BrowserRoundTrip, ListsWhatTheServiceAnswersThroughTheRealClient)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&)
    {
        LoopbackHttpServer::Reply reply;
        reply.body = kThreeEntries;
        reply.headers.push_back ({ "Content-Type", "application/json" });
        return reply;
    });
    FileServiceAddress::setAddressForTesting (server.url ("/folders/list"));

    HttpStreamProvider::Options options;
    options.signingKey = [] { return std::optional<std::string> ("Zq3vL8wP0rT5yU2iO7pA4sD9fG1hJ6kX3cV8bN5mQ0wE7rT2yU9iO4pA1sD6fG3h"); };
    // Declared outside the block so that it outlives the browser, which unregisters from it on
    // destruction.
    HttpStreamProvider provider (options);
    {
        VeskFileListComponent browser;
        browser.setHttpStreamClient (&provider);
        browser.emailChanged ("ana@example.org");
        browser.fetchFolderContent ({}, false);

        // A new View is made at each check, since the answer swaps the buttons while the loop is
        // running.
        ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return View (browser).items.size() == 3; }, 5s));
        EXPECT_TRUE (browser.isEnabled());
        const auto requests = server.requests();
        ASSERT_EQ (requests.size(), 1u);
        EXPECT_EQ (requests[0].method, "POST");
        EXPECT_EQ (requests[0].target, "/folders/list");
        EXPECT_EQ (juce::JSON::parse (juce::String (requests[0].body)).getProperty ("email", {}).toString(), "ana@example.org");

        // Nobody listening: the listing empties.
        FileServiceAddress::setAddressForTesting ("http://127.0.0.1:" + juce::String (LoopbackHttpServer::closedPort()) + "/list");
        browser.fetchFolderContent ({}, false);
        // The three old entries stay until the failure has been applied, so this wait cannot end
        // too early.
        ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return View (browser).items.empty(); }, 5s));
        EXPECT_TRUE (View (browser).label->isVisible());
    }
    // Later tests in the same process would otherwise still use the closed port.
    FileServiceAddress::setAddressForTesting ({});
}

} // namespace
