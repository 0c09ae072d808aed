#include "EngineTestSupport.h"
#include "InitScreenRig.h"
#include "screen_init/EngineConnect.h"

#include <guikit/AboutBoxLayer.h>
#include <guikit/AppProperties.h>
#include <tavisk_gui/GuiFonts.h>
#include <testkit/GuiTestSupport.h>
#include <testkit/JuceTestSupport.h>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using Item = InitScreenRig::Item;

namespace
{
juce::Component* ChildNamed (juce::Component& parent, const juce::String& name, int nth = 0)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name && nth-- == 0)
            return child;
    return nullptr;
}

// The bubble shows `text` above `anchor`, centred on it, 3 px clear of it.
void ExpectMessageAbove (CGUI_Init& screen, const juce::String& text, juce::Component& anchor)
{
    auto& bubble = screen.GetMessageBubble();
    EXPECT_TRUE (bubble.isVisible());
    EXPECT_EQ (bubble.GetText(), text);
    EXPECT_EQ (bubble.getParentComponent(), &screen);
    EXPECT_EQ (bubble.getBottom() + 3, anchor.getY());
    EXPECT_EQ (bubble.getX(), anchor.getX() - (bubble.getWidth() - anchor.getWidth()) / 2);
}
} // namespace

// ---- construction ----

TEST (InitScreenLayout, ControlsHaveTheirNamesBoundsAndVisibility)
{
    InitScreenRig rig;
    auto& s = *rig.screen;
    EXPECT_EQ (s.getWidth(), CGUI_Init::kWidth);
    EXPECT_EQ (s.getHeight(), CGUI_Init::kHeight);

    struct Row
    {
        juce::Component* control;
        const char* name;
        juce::Rectangle<int> bounds;
        bool visible;
    };
    const Row rows[] = {
        { &s.GetSessionField(), "new combo box", { 117, 144, 218, 28 }, true },
        { &s.GetOwnerPasswordField(), "new text editor", { 115, 196, 221, 28 }, true },
        { &s.GetQualityList(), "", { 504, 96, 136, 28 }, true },
        { &s.GetLatencyList(), "", { 504, 144, 128, 28 }, true },
        { &s.GetStartButton(), "Start Stream", { 108, 262, 236, 40 }, true },
        { &s.GetJoinButton(), "Join Stream", { 166, 424, 120, 40 }, true },
        { &s.GetJoinPasswordField(), "join password", { 488, 272, 272, 28 }, true },
        { &s.GetProductLabel(), "new label", { 472, 208, 328, 32 }, true },
        { &s.GetLogoButton(), "new button", { 12, 12, 220, 32 }, true },
        { &s.GetSessionListButton(), "m_showSessionNameButton", { 303, 144, 32, 28 }, true },
        { &s.GetFolderButton(), "Join Stream", { 24, 336, 120, 40 }, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (row.control->getParentComponent(), &s);
        EXPECT_EQ (row.control->getName(), row.name);
        EXPECT_EQ (row.control->getBounds(), row.bounds);
        EXPECT_EQ (row.control->isVisible(), row.visible);
    }
    // The controls are children in the order of creation (the session list button over the field).
    EXPECT_EQ (ChildNamed (s, "Join Stream", 0), &s.GetJoinButton());
    EXPECT_EQ (ChildNamed (s, "Join Stream", 1), &s.GetFolderButton());
    EXPECT_GT (s.getIndexOfChildComponent (&s.GetSessionListButton()), s.getIndexOfChildComponent (&s.GetSessionField()));

    // Image buttons and the GUI kit buttons show no text; the names are names only.
    EXPECT_TRUE (s.GetStartButton().getButtonText().isEmpty());
    EXPECT_TRUE (s.GetJoinButton().getButtonText().isEmpty());
    EXPECT_EQ (s.GetSessionListButton().getButtonText(), "new button");
    for (juce::Component* c : { (juce::Component*) &s.GetLogoButton(), (juce::Component*) &s.GetStartButton(),
                                (juce::Component*) &s.GetJoinButton() })
        EXPECT_EQ (c->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor)) << c->getName();
}

TEST (InitScreenLayout, FieldsAndListsAreSetUp)
{
    InitScreenRig rig;
    auto& s = *rig.screen;

    EXPECT_TRUE (s.GetSessionField().isTextEditable());
    EXPECT_EQ (s.GetSessionField().getTextWhenNoChoicesAvailable(), "(no choices)");
    EXPECT_TRUE (s.GetSessionField().getTextWhenNothingSelected().isEmpty());
    EXPECT_EQ (s.GetSessionField().getJustificationType().getFlags(), juce::Justification::centred);

    for (juce::TextEditor* field : { &s.GetOwnerPasswordField(), (juce::TextEditor*) &s.GetJoinPasswordField() })
    {
        SCOPED_TRACE (field->getName());
        EXPECT_FALSE (field->isMultiLine());
        EXPECT_FALSE (field->isReadOnly());
        EXPECT_EQ (field->getPasswordCharacter(), CGUI_Init::kPasswordCharacter);
        EXPECT_EQ (field->getTextToShowWhenEmpty(), "Password (optional)");
        EXPECT_EQ (field->getLeftIndent(), 7);
        EXPECT_EQ (field->getTopIndent(), 0);
        EXPECT_EQ (field->getJustificationType().getFlags(), juce::Justification::centred);
        EXPECT_EQ (field->findColour (juce::TextEditor::textColourId).getARGB(), CGUI_Init::kPasswordTextColour);
        EXPECT_EQ (field->findColour (juce::TextEditor::backgroundColourId).getARGB(), CGUI_Init::kPasswordBackgroundColour);
    }
    EXPECT_EQ (s.GetJoinPasswordField().m_background, nullptr);

    auto itemsOf = [] (juce::ComboBox& list) {
        std::vector<std::pair<juce::String, int>> items;
        for (int i = 0; i < list.getNumItems(); ++i)
            items.emplace_back (list.getItemText (i), list.getItemId (i));
        return items;
    };
    using Items = std::vector<std::pair<juce::String, int>>;
    EXPECT_EQ (itemsOf (s.GetQualityList()),
               (Items { { "PCM 32", 1 }, { "PCM 16", 2 }, { "Opus 512", 4 }, { "Opus 256", 5 }, { "Opus 128", 6 } }));
    EXPECT_EQ (itemsOf (s.GetLatencyList()), (Items { { "minimal", 20 }, { "0.25 sec", 250 }, { "0.5 sec", 500 },
                                                      { "0.75 sec", 750 }, { "1 sec", 1000 }, { "1.5 sec", 1500 },
                                                      { "2 sec", 2000 } }));
    for (juce::ComboBox* list : { &s.GetQualityList(), &s.GetLatencyList() })
    {
        EXPECT_FALSE (list->isTextEditable());
        EXPECT_EQ (list->findColour (juce::ComboBox::textColourId), juce::Colours::black);
    }

    EXPECT_EQ (s.GetProductLabel().getText(), "Tavisk");
    EXPECT_FLOAT_EQ (s.GetProductLabel().getFont().getHeight(), 36.0f);
    EXPECT_EQ (s.GetProductLabel().getFont().getTypefaceName(), s.GetLookAndFeel().m_font.getTypefaceName());
    EXPECT_EQ (s.GetProductLabel().findColour (juce::Label::textColourId).getARGB(), 0xff353535u);

    // The look-and-feel draws the chevron as both arrows and no combo backgrounds.
    EXPECT_EQ (&s.getLookAndFeel(), &s.GetLookAndFeel());
    EXPECT_NE (s.GetLookAndFeel().m_comboArrow, nullptr);
    EXPECT_NE (s.GetLookAndFeel().m_comboArrowEditable, nullptr);
    EXPECT_EQ (s.GetLookAndFeel().m_comboBackground, nullptr);
    EXPECT_EQ (s.GetLookAndFeel().m_comboBackgroundEditable, nullptr);
}

TEST (InitScreenLayout, AboutBoxAndFolderWindowAreAttachedButHidden)
{
    InitScreenRig rig;
    auto& s = *rig.screen;
    auto* overlay = s.GetAboutBox().GetLayer();
    ASSERT_NE (overlay, nullptr);
    EXPECT_EQ (overlay->getParentComponent(), &s);
    EXPECT_FALSE (overlay->isVisible());
    EXPECT_EQ (overlay->getBounds(), s.getLocalBounds());

    EXPECT_FALSE (s.GetFolderWindow().isVisible());
    EXPECT_FALSE (s.GetFolderWindow().isOnDesktop());
    // The browser took the HTTP client and registered as its owner.
    EXPECT_EQ (rig.http.owner, static_cast<HttpStreamResponseOwner*> (&s.GetFolderWindow().fileList()));
}

TEST (InitScreenLayout, SnapshotShowsTheBackgroundAndButtonPictures)
{
    InitScreenRig rig;
    rig.engine->sessionName = "Friday rehearsal";
    rig.engine->ownerPassword = "secret";
    rig.screen->UpdateUserData (false);
    const auto image = testkit::snapshot (*rig.screen);
    ASSERT_EQ (image.getWidth(), 452);
    ASSERT_EQ (image.getHeight(), 538);

    // Start pill: sky blue; Join pill: grey-blue; both brighter than the dark panel around them.
    const auto start = juce::Colour (testkit::pixelAt (image, 226, 290));
    EXPECT_GT (start.getBlue(), start.getRed() + 60) << std::hex << start.getARGB();
    const auto join = juce::Colour (testkit::pixelAt (image, 180, 444));
    EXPECT_GT (join.getBlue(), join.getRed());
    EXPECT_GT (join.getBrightness(), 0.55f);
    // The hidden folder button leaves the panel dark where it would be.
    EXPECT_LT (juce::Colour (testkit::pixelAt (image, 84, 356)).getBrightness(), 0.4f);

    if (const char* out = std::getenv ("TAVISK_SNAPSHOT_DIR"))
    {
        EXPECT_TRUE (testkit::writePng (image, std::string (out) + "/tavisk-not-connected.png"));
    }
    EXPECT_TRUE (testkit::writePng (image, rig.dir.file ("not-connected.png")));
}

// The session field has one arrow: the look-and-feel's chevron inside (box.width - 25, 5, 10,
// box.height - 10) of the field, and nothing of the background's own drawing right of it.
TEST (InitScreenLayout, SessionFieldShowsOnlyTheLookAndFeelsArrow)
{
    InitScreenRig rig;
    const auto image = testkit::snapshot (*rig.screen);
    auto* field = ChildNamed (*rig.screen, "new combo box");
    ASSERT_NE (field, nullptr);
    const auto arrowArea = juce::Rectangle<int> (field->getRight() - 25, field->getY() + 5, 10, field->getHeight() - 10);

    const auto brightIn = [&] (juce::Rectangle<int> area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += juce::Colour (testkit::pixelAt (image, x, y)).getBrightness() > 0.5f ? 1 : 0;
        return count;
    };
    EXPECT_GT (brightIn (arrowArea), 0) << "the look-and-feel's chevron is missing";
    // Between the chevron and the end of the field's well only the dark well shows.
    const auto rightOfArrow = juce::Rectangle<int>::leftTopRightBottom (arrowArea.getRight(), field->getY() + 2,
                                                                        field->getRight() + 2, field->getBottom() - 2);
    EXPECT_EQ (brightIn (rightOfArrow), 0) << "a second arrow shows right of the field's own one";
}

// A caption left of a field well shows whole: all its ink lies left of the well, at least 2 px
// clear of it, and is as wide as the word set in the screen's font.
TEST (InitScreenLayout, FieldCaptionsShowWholeLeftOfTheirWells)
{
    InitScreenRig rig;
    const auto image = testkit::snapshot (*rig.screen);
    struct Caption
    {
        const char* text;
        const char* field;   // the component name of the field beside the caption
    };
    for (const auto& c : { Caption { "Session", "new combo box" }, Caption { "Password", "new text editor" } })
    {
        SCOPED_TRACE (c.text);
        auto* field = ChildNamed (*rig.screen, c.field);
        ASSERT_NE (field, nullptr);
        // The well drawn under a field starts 4 px left of it.
        const int wellLeft = field->getX() - 4;
        int left = -1, right = -1;
        for (int x = 20; x < field->getX(); ++x)
            for (int y = field->getY() + 4; y < field->getBottom() - 4; ++y)
            {
                const auto colour = juce::Colour (testkit::pixelAt (image, x, y));
                // caption ink is a light grey-blue; the panel and the well are dark
                if (colour.getBrightness() > 0.45f && colour.getBlue() > colour.getRed())
                {
                    left = left < 0 ? x : left;
                    right = x;
                }
            }
        ASSERT_GE (left, 0) << "no caption";
        EXPECT_LE (right, wellLeft - 2) << "the caption runs into the well";
        const auto font = juce::Font (GuiFonts::CreateSoraRegular()).withHeight (12.0f);
        EXPECT_GE (right - left + 1, (int) font.getStringWidthFloat (c.text) - 3)
            << "ink from x " << left << " to " << right << " is narrower than the whole word";
    }
}

// ---- recent sessions ----

TEST (InitScreenRecentList, ItemsAreTheNamedEntriesWithTheirPositionsAndADisabledHint)
{
    struct Case
    {
        const char* what;
        std::vector<CTaviskProcess::CRecent> recent;
        std::vector<Item> items;
    };
    const Case cases[] = {
        { "empty list", {}, {} },
        { "one entry", { { "A", "id-a", "pa" } }, { { "A", 1, true }, { "<Hold Cmd to delete>", 2, false } } },
        { "an unnamed entry keeps its place",
          { { "A", "id-a", "pa" }, { "", "id-x", "" }, { "B", "id-b", "pb" } },
          { { "A", 1, true }, { "B", 3, true }, { "<Hold Cmd to delete>", 4, false } } },
        { "only unnamed entries", { { "", "x", "" } }, { { "<Hold Cmd to delete>", 2, false } } },
    };
    InitScreenRig rig;
    rig.screen->GetSessionField().setText ("typed", juce::dontSendNotification);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        rig.SetRecent (c.recent);
        EXPECT_EQ (rig.SessionItems(), c.items);
        // Rebuilding keeps the field's text.
        EXPECT_EQ (rig.screen->GetSessionField().getText(), "typed");
    }
}

TEST (InitScreenRecentList, ChoosingAnEntrySelectsItIntoEngineAndFields)
{
    InitScreenRig rig;
    rig.SetRecent ({ { "A", "id-a", "pa" }, { "", "id-x", "" }, { "B", "id-b", "pb" } });
    rig.screen->GetSessionField().setSelectedId (3, juce::sendNotificationSync);

    EXPECT_EQ (rig.engine->sessionName, "B");
    EXPECT_EQ (rig.engine->id, "id-b");
    EXPECT_EQ (rig.engine->ownerPassword, "pb");
    EXPECT_EQ (rig.screen->GetSessionField().getText(), "B");
    EXPECT_EQ (rig.screen->GetOwnerPasswordField().getText(), "pb");
    EXPECT_EQ (rig.engine->recentList.size(), 3u);
    EXPECT_EQ (rig.screen->listOpenings, 0);
}

TEST (InitScreenRecentList, ChoosingWithTheCommandKeyDeletesAndReopensTheList)
{
    InitScreenRig rig;
    rig.SetRecent ({ { "A", "id-a", "pa" }, { "", "id-x", "" }, { "B", "id-b", "pb" } });
    rig.engine->id = "mine";
    {
        ScopedModifiers command (juce::ModifierKeys::commandModifier);
        rig.screen->GetSessionField().setSelectedId (3, juce::sendNotificationSync);
    }
    ASSERT_EQ (rig.engine->recentList.size(), 2u);
    EXPECT_EQ (rig.engine->recentList[0].sessionName, "A");
    EXPECT_EQ (rig.engine->recentList[1].sessionId, "id-x");
    EXPECT_EQ (rig.SessionItems(), (std::vector<Item> { { "A", 1, true }, { "<Hold Cmd to delete>", 3, false } }));
    EXPECT_EQ (rig.screen->listOpenings, 1);
    // Deleting does not select: the owned id stays.
    EXPECT_EQ (rig.engine->id, "mine");

    // Deleting the last named entry leaves only the hint of the unnamed one.
    ScopedModifiers command (juce::ModifierKeys::commandModifier);
    rig.screen->GetSessionField().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (rig.SessionItems(), (std::vector<Item> { { "<Hold Cmd to delete>", 2, false } }));
    EXPECT_EQ (rig.screen->listOpenings, 2);
}

TEST (InitScreenRecentList, ATypedNameChangesOnlyTheSessionName)
{
    InitScreenRig rig;
    rig.SetRecent ({ { "A", "id-a", "pa" } });
    rig.engine->id = "mine";
    rig.screen->GetSessionField().setText ("New one", juce::sendNotificationSync);
    EXPECT_EQ (rig.engine->sessionName, "New one");
    EXPECT_EQ (rig.engine->id, "mine");
    EXPECT_EQ (rig.engine->recentList.size(), 1u);
}

TEST (InitScreenRecentList, AConnectedReportRebuildsTheList)
{
    InitScreenRig rig;
    rig.engine->recentList = { { "Now", "id-now", "" }, { "Before", "id-b", "" } };
    rig.screen->OnUpdateState (true, kDisconnectReasonNone);
    EXPECT_EQ (rig.SessionItems(), (std::vector<Item> { { "Now", 1, true }, { "Before", 2, true },
                                                        { "<Hold Cmd to delete>", 3, false } }));
    EXPECT_FALSE (rig.screen->GetMessageBubble().isVisible());
}

// ---- Start and Join ----

TEST (InitScreenStart, OwnedIdIsClearedOnlyForANewTypedName)
{
    struct Case
    {
        const char* what;
        juce::String lastConnected;
        bool chooseFromList;     // else the name is typed
        juce::String typed;
        juce::String expectedId;
    };
    const Case cases[] = {
        { "new typed name", "Old", false, "Brand new", "" },
        { "typed name equal to the last connected one", "Again", false, "Again", "id-kept" },
        { "name chosen from the list", "Old", true, "", "id-b" },
        { "case differs from the last connected name", "again", false, "Again", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        InitScreenRig rig;
        rig.SetRecent ({ { "B", "id-b", "pb" } });
        rig.engine->lastConnectedSessionName = c.lastConnected;
        rig.engine->id = "id-kept";
        rig.screen->GetOwnerPasswordField().setText ("owner-pw");
        // Choosing an entry puts its password into the field.
        if (c.chooseFromList)
            rig.screen->GetSessionField().setSelectedId (1, juce::sendNotificationSync);
        else
            rig.screen->GetSessionField().setText (c.typed, juce::dontSendNotification);

        rig.screen->GetStartButton().triggerClick();
        InitScreenRig::Settle();

        ASSERT_EQ (rig.connects.size(), 1u);
        const auto& call = rig.connects[0];
        EXPECT_EQ (call.link, "");
        EXPECT_EQ (call.role, EConnectionRole::owner);
        EXPECT_TRUE (call.broadcast);
        EXPECT_EQ (call.id, c.expectedId);
        EXPECT_EQ (call.sessionName, c.chooseFromList ? "B" : c.typed);
        EXPECT_EQ (call.ownerPassword, c.chooseFromList ? "pb" : "owner-pw");
        EXPECT_FALSE (rig.screen->GetMessageBubble().isVisible());
    }
}

TEST (InitScreenJoin, ClipboardTextDecidesWhetherToConnect)
{
    struct Case
    {
        const char* what;
        juce::String clipboard;
        bool engineAccepts;
        bool attempt;
        bool message;
    };
    const Case cases[] = {
        { "empty clipboard", "", true, false, true },
        { "accepted link", "https://join.example/?hub=eu-1&id=abc", true, true, false },
        { "white space is passed on untrimmed", "  abc-123 \n", true, true, false },
        { "refused link", "not a link", false, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        InitScreenRig rig;
        rig.clipboardText.SetText (c.clipboard);
        rig.connectResult = c.engineAccepts;
        rig.screen->GetJoinPasswordField().setText ("join-pw");

        rig.screen->GetJoinButton().triggerClick();
        InitScreenRig::Settle();

        // The controls reach the engine whatever happens next.
        EXPECT_EQ (rig.engine->clientPassword, "join-pw");
        ASSERT_EQ (rig.connects.size(), c.attempt ? 1u : 0u);
        if (c.attempt)
        {
            EXPECT_EQ (rig.connects[0].link, c.clipboard.toStdString());
            EXPECT_EQ (rig.connects[0].role, EConnectionRole::client);
            EXPECT_TRUE (rig.connects[0].broadcast);
            EXPECT_EQ (rig.connects[0].clientPassword, "join-pw");
        }
        if (c.message)
            ExpectMessageAbove (*rig.screen, CGUI_Init::kNoInvitationText, rig.screen->GetJoinButton());
        else
            EXPECT_FALSE (rig.screen->GetMessageBubble().isVisible());
    }
}

TEST (InitScreenJoin, TheEngineRefusesAnUnusableLinkAndTheScreenSaysSo)
{
    InitScreenRig rig (false);   // the engine's own connection path
    rig.clipboardText.SetText ("no link at all!");
    rig.screen->GetJoinButton().triggerClick();
    InitScreenRig::Settle();
    EXPECT_EQ (rig.engine->GetSession().GetState(), kSessionNone);
    ExpectMessageAbove (*rig.screen, CGUI_Init::kNoInvitationText, rig.screen->GetJoinButton());
}

// A transport that cannot start: the engine ends the attempt with reason 6.
class UnstartableTransport : public CMyTransportLayer
{
public:
    bool Init (std::string) override { return false; }
    bool Send (std::string) override { return false; }
    bool Send (const nlohmann::json&) override { return false; }
    bool Send (std::vector<uint8_t>) override { return false; }
    bool IsConnected() const override { return false; }
    bool IsRunning() const override { return false; }
    bool ForceClose (int) override { return true; }
    bool Connect() override { return false; }
};

TEST (InitScreenStart, ATransportThatCannotStartEndsInTheConnectionFailedMessage)
{
    InitScreenRig rig (false);
    rig.screen->SetConnectFunction ([&rig] (const std::string&, EConnectionRole role, bool broadcast) {
        return rig.engine->ConnectTransport (std::make_shared<UnstartableTransport>(), "wss://127.0.0.1:1/", role,
                                            broadcast);
    });
    rig.screen->GetStartButton().triggerClick();
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return rig.screen->GetMessageBubble().isVisible(); }, 2000ms));
    ExpectMessageAbove (*rig.screen, "Connection failed, probably no internet connection to server",
                        rig.screen->GetStartButton());
    EXPECT_EQ (rig.engine->GetSession().GetState(), kSessionNone);
}

// ---- while the last session is still closing ----

TEST (InitScreenWhileClosing, StartAndJoinGoOnOnceTheLastSessionHasClosed)
{
    struct Case
    {
        const char* what;
        bool join;
        EConnectionRole role;
    };
    for (const auto& c : { Case { "Start", false, EConnectionRole::owner }, Case { "Join", true, EConnectionRole::client } })
    {
        SCOPED_TRACE (c.what);
        InitScreenRig rig (false); // the engine's own connection path
        const auto made = ServeOffline (*rig.engine, rig.dir.path());
        rig.clipboardText.SetText ("https://join.example/?hub=127&id=abc");

        // The last session has been left, but its transport is still closing.
        auto closing = std::make_shared<RecordingTransport>();
        closing->lingerOnDisconnect = true;
        ASSERT_TRUE (rig.engine->ConnectTransport (closing, "wss://127.0.0.1:1/", EConnectionRole::owner, true));
        rig.engine->GetSession().Disconnect();
        ASSERT_EQ (rig.engine->GetSession().GetState(), kSessionDisconnecting);

        (c.join ? rig.screen->GetJoinButton() : rig.screen->GetStartButton()).triggerClick();
        InitScreenRig::Settle();
        EXPECT_EQ (made->load(), 0);
        EXPECT_FALSE (rig.screen->GetMessageBubble().isVisible()) << rig.screen->GetMessageBubble().GetText();

        closing->running = false; // its thread has ended
        EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return made->load() == 1; }, 2000ms));
        EXPECT_EQ (rig.engine->GetSession().PeekState(), kSessionConnecting);
        EXPECT_EQ (rig.engine->GetSession().GetRole(), c.role);
        EXPECT_FALSE (rig.screen->GetMessageBubble().isVisible()) << rig.screen->GetMessageBubble().GetText();
    }
}

// ---- state reports ----

TEST (InitScreenReports, EachReasonShowsItsMessageAtItsAnchor)
{
    struct Case
    {
        EServerDisconnectReason reason;
        const char* text;   // null: nothing shown
        bool atJoin;
    };
    const Case cases[] = {
        { kDisconnectReasonNone, nullptr, false },
        { kDisconnectReasonSelf, nullptr, false },
        { kDisconnectReasonOwnerLeft, "Owner disconnected", false },
        { kDisconnectReasonInvalidPassword, "Can't connect, invalid password", true },
        { kDisconnectReasonNoSession, "Can't connect, session not exists", true },
        { kDisconnectReasonDuplicateOwner, "Owner with same session ID already exists", false },
        { kDisconnectReasonConnectionFailed, "Connection failed, probably no internet connection to server", false },
        { static_cast<EServerDisconnectReason> (7), nullptr, false },
        { static_cast<EServerDisconnectReason> (-1), nullptr, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (static_cast<int> (c.reason));
        InitScreenRig rig;
        rig.screen->OnUpdateState (false, c.reason);
        EXPECT_EQ (CGUI_Init::MessageForReason (c.reason), juce::String (c.text == nullptr ? "" : c.text));
        if (c.text == nullptr)
        {
            EXPECT_FALSE (rig.screen->GetMessageBubble().isVisible());
            continue;
        }
        auto& anchor = c.atJoin ? static_cast<juce::Component&> (rig.screen->GetJoinButton())
                                : static_cast<juce::Component&> (rig.screen->GetStartButton());
        ExpectMessageAbove (*rig.screen, c.text, anchor);
        // Shown for the default 4000 ms.
        EXPECT_EQ (rig.screen->GetMessageBubble().getTimerInterval(), 4000);
    }
}

TEST (InitScreenReports, AReportFromAnotherThreadWaitsForTheMessageLoop)
{
    InitScreenRig rig;
    std::thread worker ([&] { rig.screen->OnUpdateState (false, kDisconnectReasonOwnerLeft); });
    worker.join();
    EXPECT_FALSE (rig.screen->GetMessageBubble().isVisible());
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return rig.screen->GetMessageBubble().isVisible(); }, 2000ms));
    ExpectMessageAbove (*rig.screen, "Owner disconnected", rig.screen->GetStartButton());
}

// A failure report posted from another thread to a screen that the editor replaces before the
// loop runs reaches neither that screen (ASan sees a call into the freed one) nor the new one.
TEST (InitScreenReports, AReportPostedToAScreenThatIsGoneIsIgnored)
{
    InitScreenRig rig;
    std::thread worker ([&] { rig.screen->OnUpdateState (false, kDisconnectReasonOwnerLeft); });
    worker.join();
    rig.DestroyScreen();
    rig.CreateScreen();
    testkit::runMessageLoopFor (100ms);
    EXPECT_FALSE (rig.screen->GetMessageBubble().isVisible());
    EXPECT_EQ (rig.screen->GetMessageBubble().GetText(), juce::String());
}

// ---- copying between controls and engine ----

TEST (InitScreenEngineFields, EveryActionCopiesTheControlsFirst)
{
    InitScreenRig rig;
    auto& s = *rig.screen;
    s.GetSessionField().setText ("Typed", juce::dontSendNotification);
    s.GetOwnerPasswordField().setText ("o-pw");
    s.GetJoinPasswordField().setText ("j-pw");
    s.GetQualityList().setSelectedId (2, juce::dontSendNotification);
    s.GetLatencyList().setSelectedId (250, juce::dontSendNotification);

    s.GetLogoButton().triggerClick();
    InitScreenRig::Settle();

    EXPECT_EQ (rig.engine->sessionName, "Typed");
    EXPECT_EQ (rig.engine->ownerPassword, "o-pw");
    EXPECT_EQ (rig.engine->clientPassword, "j-pw");
    EXPECT_EQ (rig.engine->wanted.streamType.get(), EStreamType::pcm16);
    EXPECT_EQ (rig.engine->wanted.latencyMs.get(), 250);
    // The logo opens the about box.
    EXPECT_TRUE (s.GetAboutBox().GetLayer()->isVisible());
}

TEST (InitScreenEngineFields, ListChangesReconfigureTheEngine)
{
    InitScreenRig rig;
    const int suspendsBefore = rig.host.suspends;
    rig.screen->GetQualityList().setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (rig.engine->wanted.streamType.get(), EStreamType::opus256);
    EXPECT_EQ (rig.engine->GetCurrentConfig().streamType.get(), EStreamType::opus256);
    rig.screen->GetLatencyList().setSelectedId (20, juce::sendNotificationSync);
    EXPECT_EQ (rig.engine->GetCurrentConfig().latencyMs.get(), 20);
    EXPECT_EQ (rig.host.suspends, suspendsBefore + 2);
    EXPECT_EQ (rig.host.resumes, rig.host.suspends);
}

TEST (InitScreenEngineFields, ListsFollowTheEngineAndAnnounceItLater)
{
    InitScreenRig rig;
    rig.engine->wanted.streamType = EStreamType::pcm32;
    rig.engine->wanted.latencyMs = 1500;
    rig.engine->sessionName = "From engine";
    rig.engine->ownerPassword = "o";
    rig.engine->clientPassword = "c";
    rig.screen->UpdateUserData (false);

    EXPECT_EQ (rig.screen->GetQualityList().getSelectedId(), 1);
    EXPECT_EQ (rig.screen->GetLatencyList().getSelectedId(), 1500);
    EXPECT_EQ (rig.screen->GetSessionField().getText(), "From engine");
    EXPECT_EQ (rig.screen->GetOwnerPasswordField().getText(), "o");
    EXPECT_EQ (rig.screen->GetJoinPasswordField().getText(), "c");
    // The notifications arrive asynchronously and apply the configuration.
    EXPECT_NE (rig.engine->GetCurrentConfig().streamType.get(), EStreamType::pcm32);
    ASSERT_TRUE (testkit::runMessageLoopUntil (
        [&] { return rig.engine->GetCurrentConfig().streamType.get() == EStreamType::pcm32; }, 2000ms));
    EXPECT_EQ (rig.engine->GetCurrentConfig().latencyMs.get(), 1500);
}

TEST (InitScreenEngineFields, AnUnknownEngineValueLeavesNoSelectionAndTheEngineUnchanged)
{
    struct Case
    {
        EStreamType type;
        int latencyMs;
    };
    const Case cases[] = {
        { EStreamType::none, 100 },
        { EStreamType::pcm24, 0 },
        { EStreamType::integrity, 3000 },
        { EStreamType::speed, -5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (static_cast<int> (c.type));
        InitScreenRig rig;
        rig.screen->GetQualityList().setSelectedId (4, juce::dontSendNotification);
        rig.screen->GetLatencyList().setSelectedId (500, juce::dontSendNotification);
        rig.engine->wanted.streamType = c.type;
        rig.engine->wanted.latencyMs = c.latencyMs;

        rig.screen->UpdateUserData (false);
        EXPECT_EQ (rig.screen->GetQualityList().getSelectedId(), 0);
        EXPECT_EQ (rig.screen->GetLatencyList().getSelectedId(), 0);
        EXPECT_TRUE (rig.screen->GetQualityList().getText().isEmpty());
        InitScreenRig::Settle();

        // The next action copies the controls: the engine keeps its values.
        rig.screen->GetLogoButton().triggerClick();
        rig.screen->GetQualityList().setSelectedId (0, juce::sendNotificationSync);
        EXPECT_EQ (rig.engine->wanted.streamType.get(), c.type);
        EXPECT_EQ (rig.engine->wanted.latencyMs.get(), c.latencyMs);
    }
}

TEST (InitScreenEngineFields, TheSessionListButtonOpensTheList)
{
    InitScreenRig rig;
    rig.screen->GetSessionListButton().triggerClick();
    InitScreenRig::Settle();
    EXPECT_EQ (rig.screen->listOpenings, 1);
}

// ---- destruction ----

TEST (InitScreenLifetime, DestructionLeavesTheEngineAndWritesPendingSettings)
{
    InitScreenRig rig;
    const auto listeners = rig.engine->GetListenerCount();
    CAppProperties::Get()->setValue (CAppProperties::kScaleFactor, 1.5);
    const auto file = juce::File (rig.dir.file ("user")).getChildFile ("Tavisk.settings");
    EXPECT_FALSE (file.existsAsFile());   // still inside the save delay

    rig.DestroyScreen();
    EXPECT_EQ (rig.engine->GetListenerCount(), listeners - 1);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.loadFileAsString().contains ("ScaleFactor"));
    EXPECT_DOUBLE_EQ (CAppProperties::Get()->getDoubleValue (CAppProperties::kScaleFactor), 1.5);
}

TEST (InitScreenStart, ARefusedStartShowsNothing)
{
    InitScreenRig rig;
    rig.connectResult = false;   // e.g. a session that is not idle
    rig.screen->GetStartButton().triggerClick();
    InitScreenRig::Settle();
    EXPECT_EQ (rig.connects.size(), 1u);
    EXPECT_FALSE (rig.screen->GetMessageBubble().isVisible());
}

// ---- the engine's connection entry ----

namespace
{
struct EngineWithConnect
{
    bool Connect (std::string link, EConnectionRole role, bool broadcast)
    {
        calls.push_back ({ link, role, broadcast, {}, {}, {}, {} });
        return link == "ok";
    }
    std::vector<ConnectCall> calls;
};
struct EngineWithoutConnect
{
};
static_assert (screen_init::HasConnect<EngineWithConnect>::value);
static_assert (! screen_init::HasConnect<EngineWithoutConnect>::value);
} // namespace

TEST (InitScreenEngineConnect, PassesLinkRoleAndBroadcastToTheEngine)
{
    EngineWithConnect engine;
    EXPECT_TRUE (screen_init::ConnectEngine (engine, "ok", EConnectionRole::client, true));
    EXPECT_FALSE (screen_init::ConnectEngine (engine, "", EConnectionRole::owner, false));
    ASSERT_EQ (engine.calls.size(), 2u);
    EXPECT_EQ (engine.calls[0].role, EConnectionRole::client);
    EXPECT_TRUE (engine.calls[0].broadcast);
    EXPECT_EQ (engine.calls[1].link, "");
    EXPECT_FALSE (engine.calls[1].broadcast);

    EngineWithoutConnect bare;
    EXPECT_FALSE (screen_init::ConnectEngine (bare, "ok", EConnectionRole::client, true));
}
