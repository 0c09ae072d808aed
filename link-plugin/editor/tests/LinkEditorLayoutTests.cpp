// The editor's construction (every control's name, place, visibility and text), its scale and
// the aspect ratio it keeps, without a window.
#include "LinkEditorFixture.h"

namespace {

using LinkEditorLayout = LinkEditorTest;

// The processor is prepared before the editor opens because the layout label is expected to read
// "2.0"; the next test covers a processor that was not prepared.
TEST_F (LinkEditorLayout, ConstructionTable)
{
    auto p = make();
    prepare (*p);
    auto editor = open (*p);
    ASSERT_NE (editor, nullptr);
    auto& ui = editor->getUI();
    // The count comes first and stops the test on a mismatch, since the rows below look each
    // control up by its Child value. A surplus or missing control is then reported once, not as a
    // string of odd rows.
    ASSERT_EQ (ui.getNumChildComponents(), (int) kNumChildren);

    // Names repeat between rows ("new toggle button" and "new label" each appear twice) and the
    // last one is empty, so a failing trace may need the bounds as well to tell which row it was.
    struct Row { Child child; const char* name; juce::Rectangle<int> bounds; bool visible; };
    const Row rows[] {
        { kSources,      "new combo box",      { 98, 259, 256, 34 },  true },
        { kOpenApp,      "m_ctlOpenApp",       { 150, 452, 152, 40 }, true },
        { kRoleSender,   "new toggle button",  { 24, 416, 192, 16 },  false },
        { kRoleReceiver, "new toggle button",  { 24, 440, 192, 16 },  false },
        { kBlockSize,    "new label",          { 16, 484, 150, 16 },  false },
        { kLatency,      "new label",          { 16, 504, 112, 16 },  false },
        { kLatencyEdit,  "new text editor",    { 176, 504, 40, 17 },  false },
        { kLatencySet,   "new button",         { 224, 504, 40, 16 },  false },
        { kMute,         "m_ctlMute",          { 392, 120, 32, 32 },  true },
        { kConnected,    "m_ctlConnected",     { 168, 331, 116, 92 }, true },
        { kMenu,         "m_ctlMenu",          { 412, 16, 24, 24 },   true },
        { kTrackName,    "m_TrackNameValue",   { 90, 80, 340, 20 },   true },
        { kLayout,       "m_LayoutValue",      { 90, 127, 200, 20 },  true },
        { kTrackColor,   "m_TrackColorValue",  { 20, 174, 200, 20 },  false },
        { kMessage,      "",                   { 16, 426, 420, 22 },  true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto& c = child (*editor, row.child);
        EXPECT_EQ (c.getName(), row.name);
        EXPECT_EQ (c.getBounds(), row.bounds);
        EXPECT_EQ (c.isVisible(), row.visible);
        // Compared by address. JUCE's getLookAndFeel climbs the parents until it finds one that
        // was set, so a control passes whether it sets this look and feel itself or inherits it.
        EXPECT_EQ (&c.getLookAndFeel(), &ui.getLinkLookAndFeel());
    }

    // Texts and settings.
    auto& list = sources (*editor);
    EXPECT_FALSE (list.isTextEditable());
    EXPECT_EQ (list.getJustificationType().getFlags(), juce::Justification::centredLeft);
    EXPECT_EQ (list.getTextWhenNoChoicesAvailable(), "(no choices)");
    EXPECT_EQ (list.getTextWhenNothingSelected(), "");
    for (auto id : { juce::ComboBox::backgroundColourId, juce::ComboBox::outlineColourId, juce::ComboBox::focusedOutlineColourId })
        EXPECT_EQ (list.findColour (id), juce::Colours::transparentBlack);

    auto& sender = child<juce::ToggleButton> (*editor, kRoleSender);
    auto& receiver = child<juce::ToggleButton> (*editor, kRoleReceiver);
    EXPECT_EQ (sender.getButtonText(), "DAW side, sending to application");
    EXPECT_EQ (receiver.getButtonText(), "App side, receiving from DAWs");
    // JUCE reads a radio group id of 0 as no group, so both toggles need the same non-zero id for
    // switching one on to switch the other off.
    EXPECT_EQ (sender.getRadioGroupId(), 1);
    EXPECT_EQ (receiver.getRadioGroupId(), 1);
    EXPECT_EQ (sender.findColour (juce::ToggleButton::textColourId), juce::Colours::grey);

    auto& blockSize = child<juce::Label> (*editor, kBlockSize);
    EXPECT_EQ (blockSize.getText(), "Block size:");
    EXPECT_EQ (child<juce::Label> (*editor, kLatency).getText(), "Latency reported:");
    EXPECT_FLOAT_EQ (blockSize.getFont().getHeight(), 15.0f);
    EXPECT_EQ (blockSize.findColour (juce::Label::textColourId), juce::Colours::grey);
    EXPECT_EQ (blockSize.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0x00000000));
    EXPECT_EQ (child<juce::TextButton> (*editor, kLatencySet).getButtonText(), "Set");

    auto& latencyEdit = child<juce::TextEditor> (*editor, kLatencyEdit);
    EXPECT_FALSE (latencyEdit.isMultiLine());
    EXPECT_FALSE (latencyEdit.isReadOnly());
    EXPECT_EQ (latencyEdit.getText(), "0"); // the display writes the reported latency

    auto& mute = child<CCustomButton> (*editor, kMute);
    // Of the three custom buttons, mute alone flips its own toggle state on a click; the other two
    // act as plain push buttons.
    EXPECT_TRUE (mute.getClickingTogglesState());
    EXPECT_EQ (mute.getButtonText(), "");
    EXPECT_EQ (mute.findColour (juce::DrawableButton::backgroundOnColourId), juce::Colours::transparentBlack);
    EXPECT_FALSE (child<CCustomButton> (*editor, kConnected).getClickingTogglesState());
    EXPECT_FALSE (child<CCustomButton> (*editor, kOpenApp).getClickingTogglesState());
    EXPECT_EQ (child<juce::ImageButton> (*editor, kMenu).getButtonText(), "new button");

    // The track record and the labels.
    const auto record = p->getTrackInfo();
    EXPECT_EQ (record.clientType, 1);
    EXPECT_STREQ (record.hostName, "Reaper");
    // Only the prefix is fixed here; the full name is compared with the label's text below.
    EXPECT_TRUE (juce::String (record.trackName).startsWith ("Audio Track "));
    EXPECT_TRUE (record.dawAttached);
    auto& trackName = child<juce::Label> (*editor, kTrackName);
    EXPECT_EQ (trackName.getText(), juce::String (record.trackName));
    EXPECT_FLOAT_EQ (trackName.getFont().getHeight(), 16.0f);
    // White at alpha 0xd9, which is 217 / 255 or about 85 % opaque.
    EXPECT_EQ (trackName.findColour (juce::Label::textColourId), juce::Colour (0xd9ffffff));
    EXPECT_EQ (trackName.findColour (juce::Label::backgroundColourId), juce::Colours::transparentBlack);
    EXPECT_FALSE (trackName.isEditable());
    EXPECT_EQ (child<juce::Label> (*editor, kLayout).getText(), "2.0"); // the first display refresh wrote it
    EXPECT_EQ (child<juce::Label> (*editor, kTrackColor).getText(), "COLOR??");

    // The editor: base size, the main component without a transform, the framework's resizer.
    EXPECT_EQ (editor->getWidth(), 452);
    EXPECT_EQ (editor->getHeight(), 538);
    EXPECT_EQ (ui.getBounds(), juce::Rectangle<int> (0, 0, 452, 538));
    // At scale 1.0 the transform must be the identity; other scales are applied through this
    // transform, not by laying the controls out again.
    EXPECT_TRUE (ui.getTransform().isIdentity());
    EXPECT_EQ (p->getActiveEditor(), editor.get());
    // The resizer is a child of the editor, not of the main component, so it is not among the
    // children counted above and has to be found by its type.
    juce::ResizableCornerComponent* corner = nullptr;
    for (auto* c : editor->getChildren())
        if (auto* r = dynamic_cast<juce::ResizableCornerComponent*> (c))
            corner = r;
    ASSERT_NE (corner, nullptr);
    // The 18 pixel square sits flush in the bottom right corner: 452 - 18 = 434 and 538 - 18 =
    // 520.
    EXPECT_EQ (corner->getBounds(), juce::Rectangle<int> (434, 520, 18, 18));
    EXPECT_TRUE (corner->isAlwaysOnTop());
    // The link look and feel draws nothing for a corner resizer, so if the corner picked it up the
    // grip would be invisible.
    EXPECT_NE (&corner->getLookAndFeel(), &ui.getLinkLookAndFeel());
}

TEST_F (LinkEditorLayout, AnUnpreparedProcessorShowsItsOwnLayoutText)
{
    // Before any preparation the processor's own text ("N.A.") is what the refresh writes.
    auto p = make();
    auto editor = open (*p);
    EXPECT_EQ (child<juce::Label> (*editor, kLayout).getText(), p->getLayoutText());
}

TEST_F (LinkEditorLayout, StoredScaleSizesTheEditorAndAResizeStoresIt)
{
    // A void value stands for a missing key. The sizes are the base size times the stored scale,
    // for example 452 * 1.5 = 678 and 538 * 1.5 = 807.
    struct Case { const char* name; juce::var stored; int width, height; };
    const Case cases[] {
        { "absent", juce::var(), 452, 538 },
        { "one-and-a-half", 1.5, 678, 807 },
        { "two", 2.0, 904, 1076 },
        { "zero", 0.0, 452, 538 },        // no meaning: read as 1.0
        { "negative", -2.0, 452, 538 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* settings = CAppProperties::Get();
        ASSERT_NE (settings, nullptr);
        // The key is removed, not just left unset, so the row does not depend on what the settings
        // held before.
        if (c.stored.isVoid())
            settings->removeValue (CAppProperties::kScaleFactor);
        else
            settings->setValue (CAppProperties::kScaleFactor, c.stored);

        // Each row gets a new processor and editor, made only after the setting is in place,
        // because the scale is expected to apply from the moment the editor opens.
        auto p = make();
        auto editor = open (*p);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_EQ (editor->getUI().getBounds(), juce::Rectangle<int> (0, 0, 452, 538));
        // mat00 is the horizontal factor of the transform: 678 / 452 = 1.5 for the second row, and
        // 1.0 for the rows whose stored value is missing or unusable.
        EXPECT_FLOAT_EQ (editor->getUI().getTransform().mat00, (float) c.width / 452.0f);
    }
}

TEST_F (LinkEditorLayout, HostResizeStoresTheScaleAndKeepsTheAspectRatio)
{
    auto p = make();
    auto editor = open (*p);

    // A host that resizes to 904 wide: the scale 2.0 is stored, the component still lays out at 452 x 538.
    editor->setBoundsConstrained ({ 0, 0, 904, 600 });
    // The requested 904 x 600 is too flat for the ratio, so the width stays and the height grows
    // to 904 * 538 / 452 = 1076.
    EXPECT_EQ (editor->getWidth(), 904);
    EXPECT_EQ (editor->getHeight(), 1076);
    EXPECT_DOUBLE_EQ (CAppProperties::Get()->getDoubleValue (CAppProperties::kScaleFactor), 2.0);
    auto& ui = editor->getUI();
    EXPECT_EQ (ui.getBounds(), juce::Rectangle<int> (0, 0, 452, 538));
    // getBoundsInParent includes the transform while getBounds does not, which is why the same
    // component reports 904 x 1076 here and 452 x 538 above.
    EXPECT_EQ (ui.getBoundsInParent(), juce::Rectangle<int> (0, 0, 904, 1076));
    EXPECT_EQ (child (*editor, kMenu).getBounds(), juce::Rectangle<int> (412, 16, 24, 24));

    // Every size the constrainer lets through keeps 452 : 538.
    const juce::Rectangle<int> asked[] { { 0, 0, 500, 500 }, { 0, 0, 700, 2000 }, { 0, 0, 1200, 300 }, { 0, 0, 300, 1000 } };
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 452.0 / 538.0);
    // The requests are square, too tall or too wide, so each one has to be corrected. They run on
    // the same editor, each starting from the size the one before left.
    for (const auto& bounds : asked)
    {
        editor->setBoundsConstrained (bounds);
        SCOPED_TRACE (editor->getBounds().toString());
        // Sizes are whole pixels, so the ratio is only nearly exact: 500 x 595 gives 0.8403
        // against 0.8401.
        EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 452.0 / 538.0, 0.005);
        // The scale comes from the width alone, so rounding in the height does not enter the
        // stored value.
        EXPECT_DOUBLE_EQ (CAppProperties::Get()->getDoubleValue (CAppProperties::kScaleFactor), editor->getWidth() / 452.0);
        EXPECT_EQ (ui.getBounds(), juce::Rectangle<int> (0, 0, 452, 538));
    }

    // The stored scale reaches the settings file and the next editor opens at it.
    editor->setSize (904, 1076);
    // The old editor goes before the settings are closed, and the file is read only after the
    // close, when the value has to be on disk.
    editor.reset();
    CAppProperties::Close();
    const auto file = juce::File (dir.path()).getChildFile ("Tolvane Link Dovrin.settings");
    // This finds only the key's name in the file; the width of the reopened editor below confirms
    // the value, since 452 * 2.0 = 904.
    EXPECT_TRUE (file.loadFileAsString().contains ("ScaleFactor")) << file.getFullPathName();
    editor = open (*p);
    EXPECT_EQ (editor->getWidth(), 904);
}

} // namespace
