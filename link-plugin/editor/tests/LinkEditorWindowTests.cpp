// The editor on a real (virtual) screen: snapshots of both roles, the source list and settings
// popups as the look and feel draws them, the invisible combo box frame and the framework's
// corner resizer. Writes link-editor-sender.png and link-editor-receiver.png beside the test.
#include "LinkEditorFixture.h"

#include "TolvaneLinkBinaryData.h"
#include "guikit/AboutBoxLayer.h"
#include "testkit/GuiTestSupport.h"

namespace {

using namespace std::chrono_literals;
using juce::Colour;
using LnF = TolvaneLinkCustomLookAndFeel;

// The background picture alone, drawn as the main component draws it.
juce::Image backgroundOnly (float scale)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt (452 * scale), juce::roundToInt (538 * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.fillAll (Colour (TolvaneLinkUI::kPanelColour));
    const auto picture = juce::ImageCache::getFromMemory (TolvaneLinkBinaryData::link_background_png,
                                                          TolvaneLinkBinaryData::link_background_pngSize);
    g.drawImage (picture, 0, 0, 452, 538, 0, 0, picture.getWidth(), picture.getHeight());
    return image;
}

int pixelsDiffering (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int tolerance = 2)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! testkit::coloursClose (a.getPixelAt (x, y), b.getPixelAt (x, y), tolerance))
                ++count;
    return count;
}

bool anyPixelClose (const juce::Image& image, juce::Rectangle<int> area, Colour wanted, int tolerance)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (testkit::coloursClose (image.getPixelAt (x, y), wanted, tolerance))
                return true;
    return false;
}

class LinkEditorWindow : public LinkEditorTest
{
protected:
    void SetUp() override
    {
        LinkEditorTest::SetUp();
        helper->applicationRunning = true;
        // Keep the pointer away from every popup, so that no row is highlighted by accident.
        juce::Desktop::setMousePosition ({ 1270, 1010 });
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        quietly ([&] { testkit::runMessageLoopFor (50ms); });
        LinkEditorTest::TearDown();
    }

    // Puts the editor on screen at (20, 20) and waits until it shows.
    static void show (TolvaneLinkEditor& editor)
    {
        editor.setTopLeftPosition (20, 20);
        editor.addToDesktop (juce::ComponentPeer::windowHasDropShadow);
        editor.setVisible (true);
        quietly ([&] { testkit::runMessageLoopUntil ([&] { return editor.isShowing(); }, 3s); });
        ASSERT_TRUE (editor.isShowing());
        // Popup menus close themselves while the application has no focus.
        editor.toFront (true);
        quietly ([&] { testkit::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }, 3s); });
        ASSERT_TRUE (juce::Process::isForegroundProcess());
    }

    // The popup menu window that is open now, after letting it appear.
    static juce::Component* openMenu()
    {
        juce::Component* menu = nullptr;
        quietly ([&] {
            testkit::runMessageLoopUntil ([&] {
                menu = juce::Component::getCurrentlyModalComponent();
                return menu != nullptr && menu->isShowing();
            }, 3s);
            testkit::runMessageLoopFor (50ms);
        });
        return menu;
    }

    // The bounds of the menu's row `index` (rows are the window's children, in item order).
    static juce::Rectangle<int> rowOf (juce::Component& menu, int index)
    {
        if (auto* row = menu.getChildComponent (index))
            return row->getBounds();
        return {};
    }

    // Where a row draws its tick: the row inset by 1, by 5 more left and right, then as wide as
    // the tallest font the row allows.
    static juce::Rectangle<int> iconOf (juce::Rectangle<int> row)
    {
        auto r = row.reduced (1);
        r.reduce (juce::jmin (5, row.getWidth() / 20), 0);
        return r.withWidth ((int) ((float) r.getHeight() / 1.3f) - 1);
    }

    // A corner outside the panel's rounded shape shows what is under the menu window: nothing
    // where the desktop composes translucent windows, else the window's own opaque fill.
    static bool outsidePanel (Colour pixel)
    {
        if (juce::Desktop::canUseSemiTransparentWindows())
            return pixel.getAlpha() == 0;
        return pixel == juce::Colours::white;
    }

    static void savePng (const juce::Image& image, const char* name)
    {
        EXPECT_TRUE (testkit::writePng (image, name));
    }
};

TEST_F (LinkEditorWindow, SenderSnapshotAndItsSourceList)
{
    ASSERT_EQ (control.addForeignTrack ("OtherHost", 2), 0); // SOURCE C is taken elsewhere
    auto p = make();
    p->setConnectionType (0);
    p->setSourceIndex (4);
    prepare (*p);
    auto editor = open (*p);
    show (*editor);

    auto& ui = editor->getUI();
    EXPECT_EQ (ui.getIndicator(), TolvaneLinkUI::Indicator::noReceiver);
    const auto shot = testkit::snapshot (*editor);
    savePng (shot, "link-editor-sender.png");
    const auto plain = backgroundOnly (1.0f);

    // The list draws no frame, background or arrow of its own: only its text, over the picture.
    const juce::Rectangle<int> list (98, 259, 256, 34);
    EXPECT_EQ (pixelsDiffering (shot, plain, list.withTrimmedLeft (150)), 0) << "right part of the list (where an arrow would be)";
    EXPECT_EQ (pixelsDiffering (shot, plain, { 98, 259, 256, 2 }), 0) << "top edge (where an outline would be)";
    EXPECT_GT (pixelsDiffering (shot, plain, list.withWidth (100)), 20) << "the selected source's text";
    EXPECT_EQ (sources (*editor).getText(), "SOURCE E");

    // The editor's own corner resizer keeps the framework's drawing.
    const juce::Rectangle<int> corner (434, 520, 18, 18);
    const auto uiOnly = testkit::snapshot (ui);
    EXPECT_GT (pixelsDiffering (shot, uiOnly, corner), 10);
    EXPECT_EQ (pixelsDiffering (shot, uiOnly, { 0, 0, 434, 520 }), 0) << "nothing else lies over the main component";

    // The source list popup: rounded dark panel, the taken source dimmed, the selected one ticked.
    sources (*editor).showPopup();
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    auto popup = testkit::snapshot (*menu);
    savePng (popup, "link-editor-sender-sources.png");
    const int w = popup.getWidth(), h = popup.getHeight();
    ASSERT_GT (h, 12 * 16);
    const Colour body (LnF::kMenuBody);
    const auto border = body.overlaidWith (Colour (LnF::kMenuBorder));
    ASSERT_EQ (menu->getNumChildComponents(), 12);
    for (const auto& [x, y] : { std::pair { 0, 0 }, { 1, 1 }, { w - 1, 0 }, { 0, h - 1 }, { w - 1, h - 1 }, { w - 2, h - 2 } })
        EXPECT_TRUE (outsidePanel (popup.getPixelAt (x, y))) << "corner " << x << "," << y << " " << popup.getPixelAt (x, y).toDisplayString (true);
    EXPECT_TRUE (testkit::coloursClose (popup.getPixelAt (0, h / 2), border, 3)) << popup.getPixelAt (0, h / 2).toDisplayString (true);
    EXPECT_TRUE (testkit::coloursClose (popup.getPixelAt (1, h / 2), border, 3));
    EXPECT_TRUE (testkit::coloursClose (popup.getPixelAt (w / 2, 0), border, 3));
    EXPECT_TRUE (testkit::coloursClose (popup.getPixelAt (3, h / 2), body, 2));

    const auto text = ui.getLinkLookAndFeel().findColour (juce::PopupMenu::textColourId);
    const auto rowC = rowOf (*menu, 2), rowD = rowOf (*menu, 3), rowE = rowOf (*menu, 4);
    ASSERT_FALSE (rowC.isEmpty());
    ASSERT_FALSE (rowE.isEmpty());
    EXPECT_TRUE (anyPixelClose (popup, rowC, body.overlaidWith (text.withMultipliedAlpha (0.5f)), 4)) << "taken: half bright";
    EXPECT_FALSE (anyPixelClose (popup, rowC, body.overlaidWith (text), 30));
    EXPECT_TRUE (anyPixelClose (popup, rowD, body.overlaidWith (text), 4)) << "free: full bright";
    // The selected row opens highlighted: the mint band inset by one pixel, the tick and the
    // text in mint.
    const auto band = body.overlaidWith (Colour (LnF::kHighlightBand));
    const auto mint = band.overlaidWith (Colour (LnF::kHighlightText));
    // (x 3: the panel's border covers the first two columns.)
    EXPECT_TRUE (testkit::coloursClose (popup.getPixelAt (3, rowE.getY() + 1), band, 3)) << popup.getPixelAt (3, rowE.getY() + 1).toDisplayString (true);
    EXPECT_TRUE (testkit::coloursClose (popup.getPixelAt (3, rowE.getBottom() - 2), band, 3));
    EXPECT_TRUE (testkit::coloursClose (popup.getPixelAt (3, rowE.getY()), body, 2)) << "inset by one";
    EXPECT_TRUE (testkit::coloursClose (popup.getPixelAt (3, rowE.getBottom() - 1), body, 2)) << "inset by one";
    EXPECT_TRUE (anyPixelClose (popup, iconOf (rowE), mint, 4)) << "tick";
    EXPECT_TRUE (anyPixelClose (popup, rowE.withTrimmedLeft (rowE.getHeight()), mint, 4)) << "text";
    EXPECT_FALSE (anyPixelClose (popup, iconOf (rowD), body.overlaidWith (text), 60)) << "no tick on another row";

    // Upwards the highlight skips the taken row: it cannot be picked.
    juce::Component::SafePointer<juce::Component> window (menu);
    for (int i = 0; i < 2 && window != nullptr; ++i)
        window->keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    quietly ([&] { testkit::runMessageLoopFor (30ms); });
    ASSERT_NE (window.getComponent(), nullptr);
    popup = testkit::snapshot (*window);
    const auto rowB = rowOf (*window, 1);
    EXPECT_TRUE (testkit::coloursClose (popup.getPixelAt (3, rowB.getY() + 1), band, 3));
    EXPECT_FALSE (testkit::coloursClose (popup.getPixelAt (3, rowC.getY() + 1), band, 3));
    EXPECT_FALSE (testkit::coloursClose (popup.getPixelAt (3, rowE.getY() + 1), band, 3));
}

TEST_F (LinkEditorWindow, ReceiverSnapshotAndTheSettingsMenu)
{
    auto p = make ("DOVRIN");
    p->setConnectionType (1);
    p->setSourceIndex (1);
    p->toggleDisableOnOfflineBounce();
    prepare (*p);
    auto editor = open (*p);
    show (*editor);
    auto& ui = editor->getUI();

    // The receiver keeps its own beat fresh: the linked picture and no message.
    quietly ([&] { testkit::runMessageLoopUntil ([&] { return ui.getIndicator() == TolvaneLinkUI::Indicator::linked; }, 3s); });
    EXPECT_EQ (ui.getIndicator(), TolvaneLinkUI::Indicator::linked);
    EXPECT_EQ (ui.getMessageLabel().getText(), "");
    const auto shot = testkit::snapshot (*editor);
    savePng (shot, "link-editor-receiver.png");
    EXPECT_GT (pixelsDiffering (shot, backgroundOnly (1.0f), { 168, 331, 116, 92 }), 500) << "the indicator picture";

    // The menu button opens the settings menu; its ticked item is drawn in the item colour.
    child<juce::Button> (*editor, kMenu).triggerClick();
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    const auto popup = testkit::snapshot (*menu);
    savePng (popup, "link-editor-receiver-menu.png");
    ASSERT_EQ (menu->getNumChildComponents(), 2);
    const auto row = rowOf (*menu, 0);
    const Colour body (LnF::kMenuBody);
    const auto text = ui.getLinkLookAndFeel().findColour (juce::PopupMenu::textColourId);
    EXPECT_TRUE (anyPixelClose (popup, iconOf (row), body.overlaidWith (text), 4)) << "tick";
    EXPECT_FALSE (anyPixelClose (popup, iconOf (rowOf (*menu, 1)), body.overlaidWith (text), 60)) << "no tick";
    EXPECT_TRUE (outsidePanel (popup.getPixelAt (0, 0)));

    // Choosing it flips the setting.
    juce::Component::SafePointer<juce::Component> window (menu);
    window->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    if (window != nullptr)
        window->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    quietly ([&] { testkit::runMessageLoopUntil ([&] { return ! p->isDisableOnOfflineBounceEnabled(); }, 3s); });
    EXPECT_FALSE (p->isDisableOnOfflineBounceEnabled());
    EXPECT_FALSE (p->isOfflineBounceDisabled());
}

TEST_F (LinkEditorWindow, AboutPanelOpensFromTheMenu)
{
    auto p = make();
    auto editor = open (*p);
    show (*editor);
    const auto menu = editor->getUI().buildMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().itemID == TolvaneLinkUI::kMenuAbout)
            it.getItem().action();
    auto& about = editor->getUI().getAboutBox();
    ASSERT_NE (about.GetLayer(), nullptr);
    EXPECT_TRUE (about.GetLayer()->isVisible());
    EXPECT_EQ (about.getWidth(), 376);
    EXPECT_EQ (about.GetVersionLabel().getText(), "Version: 1.0.1");
    about.Hide (false);
}

TEST_F (LinkEditorWindow, ScaledEditorDrawsTheSamePictureTwiceAsLarge)
{
    CAppProperties::Get()->setValue (CAppProperties::kScaleFactor, 2.0);
    auto p = make();
    auto editor = open (*p);
    show (*editor);
    ASSERT_EQ (editor->getWidth(), 904);
    const auto shot = testkit::snapshot (*editor);
    const auto plain = backgroundOnly (2.0f);
    EXPECT_EQ (pixelsDiffering (shot, plain, { 2 * 354 - 100, 2 * 259, 100, 68 }), 0);
    EXPECT_GT (pixelsDiffering (shot, plain, { 2 * 98, 2 * 259, 200, 68 }), 40);
}

} // namespace
