/*
 * These tests check what two look-and-feel classes paint and the sizes, fonts and colours they
 * report. Most paint into a transparent image, then read single pixels or the bounding box of one
 * colour. The typed tests run every shared expectation against both classes, and the later tests
 * cover behaviour that belongs to one class. A SpyDrawable takes the place of the slider thumb: it
 * paints blue unless given another colour, so its placement can be found by colour. Several tests
 * change public members of the look-and-feel between draws, since those are read when painting.
 */
#include "SpyDrawable.h"
#include "tavisk_gui/ApplicationHostCustomLookAndFeel.h"
#include "tavisk_gui/CustomLookAndFeel.h"
#include "tavisk_gui/GuiPalette.h"
#include "testkit/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace {

using juce::Colour;

// The last argument clears the pixels. Without it their content is undefined, and the many checks
// for alpha 0 would mean nothing.
juce::Image blank (int w, int h) { return juce::Image (juce::Image::ARGB, w, h, true); }

// The tests of this suite are instantiated once per class in Both. The fixture depends on the
// template parameter, so a test body has to reach its members through this->.
template <typename LnF>
class LookAndFeelTest : public ::testing::Test
{
protected:
    // Declared before lf, so that it is initialised before the spy gets its address and still
    // exists when lf and the spy are destroyed.
    int thumbPaints = 0;
    LnF lf { std::make_unique<SpyDrawable> (&thumbPaints) };
};

using Both = ::testing::Types<CCustomLookAndFeel, CApplicationHostCustomLookAndFeel>;
TYPED_TEST_SUITE (LookAndFeelTest, Both);

TYPED_TEST (LookAndFeelTest, SharedColourIds)
{
    auto& lf = this->lf;
    // Only the general text colour differs between the two classes. The popup menu rows below name
    // 0x99ffffff directly, because both classes use it there.
    const Colour text = std::is_same_v<TypeParam, CCustomLookAndFeel> ? Colour (0xffbec5cc) : Colour (0x99ffffff);
    // Full ARGB values are compared, so a fully transparent entry must also have the right colour
    // channels: 0x00ececec and 0x00000000 look the same on screen but are not equal here.
    const struct { int id; Colour colour; } table[] = {
        { juce::ResizableWindow::backgroundColourId, Colour (0x00ececec) },
        { juce::Label::textWhenEditingColourId, text },
        { juce::Label::backgroundColourId, Colour (0x00ececec) },
        { juce::Label::outlineWhenEditingColourId, Colour (0x00000000) },
        { juce::ComboBox::textColourId, text },
        { juce::ComboBox::backgroundColourId, Colour (0xff253646) },
        { juce::ComboBox::outlineColourId, Colour (0xff253646) },
        { juce::ComboBox::arrowColourId, text },
        { juce::TextEditor::backgroundColourId, Colour (0xff253646) },
        { juce::TextEditor::textColourId, text },
        { juce::TextEditor::outlineColourId, Colour (0x00000000) },
        { juce::TextEditor::focusedOutlineColourId, Colour (0x00000000) },
        { juce::TextButton::buttonColourId, Colour (0xff2085b4) },
        { juce::TextButton::textColourOffId, Colour (0xffdddddd) },
        { juce::TextButton::textColourOnId, Colour (0xff2085b4) },
        { juce::DrawableButton::textColourId, text },
        { juce::DrawableButton::textColourOnId, Colour (0x00ececec) },
        { juce::DrawableButton::backgroundOnColourId, Colour (0x00ececec) },
        { juce::PopupMenu::backgroundColourId, Colour (0x00000000) },
        { juce::PopupMenu::textColourId, Colour (0x99ffffff) },
        { juce::PopupMenu::headerTextColourId, Colour (0x99ffffff) },
    };
    // A failed row prints its colour id in hex, which identifies the entry since the loop itself
    // gives no other hint.
    for (const auto& row : table)
        EXPECT_EQ (lf.findColour (row.id).getARGB(), row.colour.getARGB()) << std::hex << row.id;
    EXPECT_EQ (lf.m_font.getTypefaceName(), "Inter");
}

TYPED_TEST (LookAndFeelTest, PopupMenuBackgroundIsRoundedGradientPanel)
{
    auto img = blank (200, 100);
    {
        // The Graphics context lives in its own block in these tests, so drawing has ended before
        // the pixels are read.
        juce::Graphics g (img);
        this->lf.drawPopupMenuBackground (g, 200, 100);
    }
    EXPECT_EQ (img.getPixelAt (0, 0).getAlpha(), 0);          // outside the panel: window stays transparent
    EXPECT_EQ (img.getPixelAt (199, 99).getAlpha(), 0);
    EXPECT_EQ (img.getPixelAt (3, 3).getAlpha(), 0);          // corner 12 cuts the corner
    // Sampled at half the width, far from the rounded corners. The tolerance of 4 allows for the
    // gradient having already moved slightly by row 6.
    EXPECT_TRUE (testkit::coloursClose (img.getPixelAt (100, 6), kBgColourTop, 4));
    EXPECT_LT (img.getPixelAt (100, 94).getRed(), 0x10);      // darkens towards the bottom
    EXPECT_LT (img.getPixelAt (100, 94).getAlpha(), 0xff);    // and lets a little through
    // Rows 2 and 97 mirror each other in a height of 100 (99 - 2 = 97), so both samples hit the
    // outline and not the gradient inside it.
    const auto top = img.getPixelAt (100, 2), bottom = img.getPixelAt (100, 97);
    EXPECT_GT (top.getRed(), 0xb0);                           // outline: light at the top
    EXPECT_LT (bottom.getRed(), top.getRed());                // greyer at the bottom
}

TYPED_TEST (LookAndFeelTest, SeparatorIsOnePixelLineAtMiddle)
{
    // An odd height gives the item a true middle row: 11 rows are numbered 0 to 10, with row 5 in
    // the centre.
    auto img = blank (200, 11);
    {
        juce::Graphics g (img);
        // The first flag marks the item as a separator. Text and icon are left empty, so any ink
        // comes from the line.
        this->lf.drawPopupMenuItem (g, { 0, 0, 200, 11 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
    }
    // White at alpha 0x4c, about 30 percent. The line is inset by 5 px on both sides, so it covers
    // columns 5 to 200 - 5 - 1 = 194.
    EXPECT_EQ (img.getPixelAt (5, 5).getARGB(), 0x4cffffffu);
    EXPECT_EQ (img.getPixelAt (194, 5).getARGB(), 0x4cffffffu);
    EXPECT_EQ (img.getPixelAt (4, 5).getAlpha(), 0);
    EXPECT_EQ (img.getPixelAt (195, 5).getAlpha(), 0);
    // Exactly zero above and below means the line sits on whole pixels. Placed half a pixel off,
    // it would be smeared over two rows at a lower alpha.
    EXPECT_EQ (img.getPixelAt (100, 4).getAlpha(), 0);
    EXPECT_EQ (img.getPixelAt (100, 6).getAlpha(), 0);
}

TYPED_TEST (LookAndFeelTest, HighlightOnlyForActiveItems)
{
    // The item is flagged as highlighted in both calls and only the active flag changes, so a
    // difference between the images comes from that flag. The returned juce::Image shares the
    // pixel data that g painted into.
    auto draw = [&] (bool active)
    {
        auto img = blank (200, 30);
        juce::Graphics g (img);
        this->lf.drawPopupMenuItem (g, { 0, 0, 200, 30 }, false, active, true, false, false, "Item", {}, nullptr, nullptr);
        return img;
    };
    const auto active = draw (true);
    const auto inactive = draw (false);
    // Column 190 lies well to the right of the short text, so ink there can only be the panel.
    EXPECT_GT (active.getPixelAt (190, 15).getAlpha(), 0);    // highlight panel, inset 4 px
    EXPECT_EQ (active.getPixelAt (2, 15).getAlpha(), 0);
    EXPECT_EQ (inactive.getPixelAt (190, 15).getAlpha(), 0);  // no panel when not active
    // Glyph edges are antialiased and their positions depend on the font, so the whole image is
    // searched for its strongest pixel. A fully covered one shows the real text alpha: 0x99 / 2 =
    // 76, accepted from 73 to 79.
    int maxAlpha = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 200; ++x)
            maxAlpha = std::max (maxAlpha, (int) inactive.getPixelAt (x, y).getAlpha());
    EXPECT_NEAR (maxAlpha, 0x99 / 2, 3);                     // text at half the text colour's alpha
}

TYPED_TEST (LookAndFeelTest, ComboTextLabelBounds)
{
    juce::ComboBox box;
    box.setLookAndFeel (&this->lf);
    box.setBounds (0, 0, 100, 20);
    // An ASSERT, because the next line dereferences child 0 and must not run if the box has
    // created no label.
    ASSERT_GT (box.getNumChildComponents(), 0);
    // The label starts 1 px in from the left and top, runs to the right edge (100 - 1 = 99) and
    // leaves 1 px at the bottom (20 - 2 = 18).
    EXPECT_EQ (box.getChildComponent (0)->getBounds(), juce::Rectangle<int> (1, 1, 99, 18));
    // The box does not own the look-and-feel, so it is detached before the fixture destroys it.
    box.setLookAndFeel (nullptr);
}

TYPED_TEST (LookAndFeelTest, LinearSliderDrawsOnlyThumb)
{
    juce::Slider h (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    h.setSize (100, 20);
    juce::Slider v (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    v.setSize (20, 100);
    // Both orientations report 20, the short side of the slider, which is also the width and
    // height of the thumb drawn below.
    EXPECT_EQ (this->lf.getSliderThumbRadius (h), 20);
    EXPECT_EQ (this->lf.getSliderThumbRadius (v), 20);

    // The image is larger than either slider, so a thumb placed outside the slider's area would
    // still be seen and widen the measured box.
    auto img = blank (100, 100);
    {
        juce::Graphics g (img);
        this->lf.drawLinearSlider (g, 0, 0, 100, 20, 50.0f, 0, 0, juce::Slider::LinearHorizontal, h);
    }
    // The thumb is centred on the slider position: 50 - 20 / 2 = 40.
    EXPECT_EQ (boxOf (img, juce::Colours::blue), juce::Rectangle<int> (40, 0, 20, 20));

    img = blank (100, 100);
    {
        juce::Graphics g (img);
        this->lf.drawLinearSlider (g, 0, 0, 20, 100, 30.0f, 0, 0, juce::Slider::LinearVertical, v);
    }
    // The same rule along the other axis: 30 - 20 / 2 = 20. The position is passed in pixels, so
    // no value range of the slider is involved.
    EXPECT_EQ (boxOf (img, juce::Colours::blue), juce::Rectangle<int> (0, 20, 20, 20));
}

TYPED_TEST (LookAndFeelTest, LinearBarFillsTrackOnly)
{
    juce::Slider s (juce::Slider::LinearBar, juce::Slider::NoTextBox);
    s.setSize (100, 20);
    // Set on the slider itself, so the bar has to take its colour from the component and not from
    // a fixed value.
    s.setColour (juce::Slider::trackColourId, juce::Colours::red);
    auto img = blank (100, 20);
    {
        juce::Graphics g (img);
        this->lf.drawLinearSlider (g, 0, 0, 100, 20, 60.0f, 0, 0, juce::Slider::LinearBar, s);
    }
    EXPECT_EQ (this->thumbPaints, 0);
    // The bar reaches from the left edge to position 60, so column 30 is solid and column 61 is
    // empty. The boundary pixel is left unchecked because antialiasing may cover it partly.
    EXPECT_EQ (img.getPixelAt (30, 10).getARGB(), 0xffff0000u);
    EXPECT_EQ (img.getPixelAt (61, 10).getAlpha(), 0);
    EXPECT_NEAR (img.getPixelAt (30, 0).getAlpha(), 0x80, 2);     // inset half a pixel at the top
}

TYPED_TEST (LookAndFeelTest, RotaryKnobAndPointer)
{
    // The slider only supplies the component argument. Position and angles are passed to the draw
    // call directly, and position 0 with start angle 0 means straight up.
    juce::Slider s (juce::Slider::Rotary, juce::Slider::NoTextBox);
    auto img = blank (40, 40);
    {
        juce::Graphics g (img);
        this->lf.drawRotarySlider (g, 0, 0, 40, 40, 0.0f, 0.0f, 5.0f, s);
    }
    // Knob within (4, 4, 32, 32); pointer straight up from 13 to 5 px above the centre.
    EXPECT_EQ (img.getPixelAt (5, 20).getARGB(), 0xff0000ffu);
    // Column 3 is just outside the knob's left edge at 4, while column 5 above is just inside.
    EXPECT_EQ (img.getPixelAt (3, 20).getAlpha(), 0);
    // With the centre at row 20 the pointer covers rows 20 - 13 = 7 to 20 - 5 = 15. Rows 10 and 13
    // are therefore white, while 17 and 5 show the blue knob at either end of it.
    EXPECT_EQ (img.getPixelAt (20, 10).getARGB(), 0xffffffffu);
    EXPECT_EQ (img.getPixelAt (20, 13).getARGB(), 0xffffffffu);
    EXPECT_EQ (img.getPixelAt (20, 17).getARGB(), 0xff0000ffu);
    EXPECT_EQ (img.getPixelAt (20, 5).getARGB(), 0xff0000ffu);

    img = blank (40, 40);
    {
        juce::Graphics g (img);   // a quarter turn points right
        // The angle is interpolated between start and end: 0 + 0.5 * pi is a quarter turn. The
        // pointer then covers columns 25 to 33 of row 20, and its former place above the centre is
        // knob again.
        this->lf.drawRotarySlider (g, 0, 0, 40, 40, 0.5f, 0.0f, juce::MathConstants<float>::pi, s);
    }
    EXPECT_EQ (img.getPixelAt (30, 20).getARGB(), 0xffffffffu);
    EXPECT_EQ (img.getPixelAt (20, 10).getARGB(), 0xff0000ffu);
}

TYPED_TEST (LookAndFeelTest, TextEditorGetsNoBackgroundFill)
{
    juce::TextEditor editor;
    editor.setLookAndFeel (&this->lf);
    editor.setSize (60, 20);
    // The editor's background colour id is opaque in the table of SharedColourIds, so alpha 0
    // shows that the fill is skipped and not merely done in a transparent colour.
    EXPECT_EQ (testkit::pixelAt (testkit::snapshot (editor), 30, 10) >> 24, 0u);
    editor.setLookAndFeel (nullptr);
}

// ---- the plug-in screens' class -----------------------------------------------------------

TEST (CustomLookAndFeel, ComboArrowAreaAndZeroHeight)
{
    // Each spy gets its own counter, declared before lf so that the pointers stay valid for as
    // long as lf owns the spies.
    int thumb = 0, arrow = 0, bg = 0;
    CCustomLookAndFeel lf (std::make_unique<SpyDrawable> (&thumb));
    lf.m_comboArrow = std::make_unique<SpyDrawable> (&arrow);
    // Green keeps this background apart from the blue arrow, so boxOf can locate each of them in
    // the same image.
    lf.m_comboBackgroundEditable = std::make_unique<SpyDrawable> (&bg, juce::Colours::green);
    juce::ComboBox box;

    auto img = blank (100, 20);
    {
        juce::Graphics g (img);
        lf.drawComboBox (g, 100, 20, false, 0, 0, 0, 0, box);
    }
    // The arrow starts 25 px from the right edge (100 - 25 = 75) and leaves 5 px above and below,
    // which makes it 20 - 10 = 10 px high.
    EXPECT_EQ (boxOf (img, juce::Colours::blue), juce::Rectangle<int> (75, 5, 10, 10));
    EXPECT_EQ (bg, 0);   // a non-editable box ignores the editable slots

    img = blank (100, 8);
    {
        juce::Graphics g (img);
        lf.drawComboBox (g, 100, 8, false, 0, 0, 0, 0, box);
    }
    // With 5 px kept free above and below, a height of 8 leaves no room (8 - 10 < 0), and nothing
    // may be painted.
    EXPECT_TRUE (boxOf (img, juce::Colours::blue, 1).isEmpty());

    // Making the text editable switches to the other set of drawables: the green background now
    // fills the whole box, and the arrow set above is no longer used.
    box.setEditableText (true);
    img = blank (100, 20);
    {
        juce::Graphics g (img);
        lf.drawComboBox (g, 100, 20, false, 0, 0, 0, 0, box);
    }
    EXPECT_EQ (boxOf (img, juce::Colours::green), juce::Rectangle<int> (0, 0, 100, 20));
    EXPECT_TRUE (boxOf (img, juce::Colours::blue, 1).isEmpty());   // editable arrow slot is empty
}

TEST (CustomLookAndFeel, KeepsBasePopupFontAndLabelColour)
{
    int thumb = 0;
    CCustomLookAndFeel lf (std::make_unique<SpyDrawable> (&thumb));
    // The host panels' class answers 27 to the same call, so this pins down one of the differences
    // between the two classes.
    EXPECT_FLOAT_EQ (lf.getPopupMenuFont().getHeight(), 17.0f);
    EXPECT_EQ (lf.findColour (juce::Label::textColourId).getARGB(), 0xffbec5ccu);
}

// ---- the host panels' class ----------------------------------------------------------------

class HostLookAndFeel : public ::testing::Test
{
protected:
    int thumb = 0;
    CApplicationHostCustomLookAndFeel lf { std::make_unique<SpyDrawable> (&thumb) };

    // The strongest alpha near (x, y).
    static int inkNear (const juce::Image& img, int x, int y)
    {
        // Antialiasing can move a stroke's ink to a neighbouring pixel, so a 3 x 3 area is
        // searched. A result of 0 is therefore a strong statement: all nine pixels are empty.
        // Positions outside the image are skipped.
        int a = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (img.getBounds().contains (x + dx, y + dy))
                    a = std::max (a, (int) img.getPixelAt (x + dx, y + dy).getAlpha());
        return a;
    }
};

TEST_F (HostLookAndFeel, Defaults)
{
    EXPECT_EQ (lf.m_colorHighlight.getARGB(), 0xff79ffdbu);
    EXPECT_FLOAT_EQ (lf.m_comboFontHeight, 14.0f);
    EXPECT_EQ (lf.m_colorText.getARGB(), 0x99ffffffu);
    EXPECT_FALSE (lf.m_drawOutlines);
    // This class leaves the label text colour at the JUCE default. Its labels get their colour
    // from m_colorText when they are painted, as the label test below shows.
    EXPECT_EQ (lf.findColour (juce::Label::textColourId), juce::LookAndFeel_V4().findColour (juce::Label::textColourId));
    EXPECT_FLOAT_EQ (lf.getPopupMenuFont().getHeight(), 27.0f);

    // The colour ids keep the text colour of construction time.
    lf.m_colorText = juce::Colours::red;
    EXPECT_EQ (lf.findColour (juce::ComboBox::textColourId).getARGB(), 0x99ffffffu);
}

TEST_F (HostLookAndFeel, IdealItemSizes)
{
    int w = 0, h = 0;
    lf.getIdealPopupMenuItemSize ("Opus 256", false, 0, w, h);
    EXPECT_EQ (h, 62);
    // The width is the text in the popup menu font, rounded up so that it is never cut, plus 124,
    // which is twice the item height of 62.
    EXPECT_EQ (w, (int) std::ceil (juce::Font (27.0f).getStringWidthFloat ("Opus 256")) + 124);
    // A separator has a fixed width of 50. Its height is 10 when no standard height is given,
    // otherwise a tenth of it: 30 / 10 = 3.
    lf.getIdealPopupMenuItemSize ({}, true, 0, w, h);
    EXPECT_EQ (w, 50);
    EXPECT_EQ (h, 10);
    lf.getIdealPopupMenuItemSize ({}, true, 30, w, h);
    EXPECT_EQ (h, 3);
    // For a normal item, a standard height above 0 replaces the 62 used when it is 0.
    lf.getIdealPopupMenuItemSize ("x", false, 26, w, h);
    EXPECT_EQ (h, 26);
}

TEST_F (HostLookAndFeel, ChevronPlacementOutlinesAndDisabledAlpha)
{
    // Opaque white instead of the default alpha 0x99, so the measured alpha reflects coverage and
    // the dimming under test alone.
    lf.m_colorText = juce::Colours::white;
    juce::ComboBox box;
    auto draw = [&]
    {
        // One column wider than the box, because the chevron's right end lies at x = 100.
        auto img = blank (101, 20);
        juce::Graphics g (img);
        lf.drawComboBox (g, 100, 20, false, 0, 0, 0, 0, box);
        return img;
    };

    // The top offset is (20 - 9) * 0.5 = 5.5, truncated to 5, and the chevron begins 3 px below
    // it, at row 8.
    auto img = draw();   // chevron (94, 8) -> (97, 11) -> (100, 8)
    EXPECT_GT (inkNear (img, 94, 8), 100);
    EXPECT_GT (inkNear (img, 97, 11), 100);
    EXPECT_GT (inkNear (img, 99, 9), 100);
    EXPECT_EQ (inkNear (img, 90, 9), 0);
    EXPECT_EQ (inkNear (img, 97, 14), 0);
    EXPECT_EQ (inkNear (img, 50, 1), 0);   // no outline

    // Switching the outline on also moves the chevron 10 px to the left, so its old place near
    // column 97 has to be empty.
    lf.m_drawOutlines = true;   // chevron (84, 8) -> (87, 11) -> (90, 8), plus the outline
    img = draw();
    EXPECT_GT (inkNear (img, 87, 11), 100);
    EXPECT_EQ (inkNear (img, 97, 11), 0);
    EXPECT_GT (inkNear (img, 50, 0), 0);
    // The outline is visible, but at no more than half strength even with an opaque text colour.
    EXPECT_LE (inkNear (img, 50, 0), 0x80);

    // A disabled box must still show its chevron, only dimmed: 0x33 is 51 of 255, or 20 percent.
    box.setEnabled (false);
    img = draw();
    EXPECT_GT (inkNear (img, 87, 11), 0);
    EXPECT_LE (inkNear (img, 87, 11), 0x33);
}

// For a box of height 0, y0 = (0 - 9) * 0.5 truncated = -4: the chevron runs from (94, -1)
// through (97, 2) to (100, -1), partly above the box. Drawn through an origin 10 px down an
// image taller than the box, it shows from (94, 9) through (97, 12) to (100, 9).
TEST_F (HostLookAndFeel, ChevronOfZeroHeightBoxRunsFromMinusOneThroughTwo)
{
    lf.m_colorText = juce::Colours::white;
    juce::ComboBox box;
    auto img = blank (101, 20);
    {
        juce::Graphics g (img);
        g.setOrigin ({ 0, 10 });
        lf.drawComboBox (g, 100, 0, false, 0, 0, 0, 0, box);
    }
    // The stroke's corners, at full strength.
    EXPECT_GT (img.getPixelAt (94, 9).getAlpha(), 0xc0);
    EXPECT_GT (img.getPixelAt (99, 9).getAlpha(), 0xc0);   // butt end: the last pixel before x 100
    // The tip is at x = 97, the border between columns 96 and 97, so either of them may hold the
    // stronger ink.
    EXPECT_GT (std::max (img.getPixelAt (96, 11).getAlpha(), img.getPixelAt (97, 11).getAlpha()), 0xc0);
    // All its ink lies in rows 8 to 12 and from column 93 on: a chevron one pixel higher,
    // lower or further left shows outside.
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (y < 8 || y > 12 || x < 93)
            {
                // An ASSERT ends the test at the first stray pixel, where an EXPECT could report
                // hundreds.
                ASSERT_EQ (img.getPixelAt (x, y).getAlpha(), 0) << "ink at " << x << ", " << y;
            }
}

TEST_F (HostLookAndFeel, LabelsUseSoraByStyleAndTextColour)
{
    juce::Label bold ("b", "Session Name"), plain ("p", "0");
    bold.setFont (juce::Font (15.0f).withTypefaceStyle ("Bold"));
    plain.setFont (juce::Font (12.0f, juce::Font::plain));
    // The label's own font contributes its height and style, while the typeface is replaced by
    // Sora.
    const auto boldFont = lf.getLabelFont (bold);
    const auto plainFont = lf.getLabelFont (plain);
    EXPECT_EQ (boldFont.getTypefacePtr()->getName(), "Sora");
    EXPECT_EQ (boldFont.getTypefacePtr()->getStyle(), "Bold");
    EXPECT_FLOAT_EQ (boldFont.getHeight(), 15.0f);
    EXPECT_EQ (plainFont.getTypefacePtr()->getStyle(), "Regular");
    EXPECT_FLOAT_EQ (plainFont.getHeight(), 12.0f);
    EXPECT_EQ (lf.getLabelFont (plain).getTypefacePtr(), plainFont.getTypefacePtr());   // made once

    // A combo box has no font of its own to consult here, so its height comes from this member at
    // each call.
    lf.m_comboFontHeight = 12.0f;
    juce::ComboBox box;
    EXPECT_EQ (lf.getComboBoxFont (box).getTypefacePtr()->getName(), "Sora");
    EXPECT_FLOAT_EQ (lf.getComboBoxFont (box).getHeight(), 12.0f);

    // The text is drawn in m_colorText whatever the label's own text colour says.
    lf.m_colorText = juce::Colour (0xff00ff00);
    juce::Label label ("l", "WWWW");
    // Red is a decoy: any trace of it would mean the label's own colour was used. The outline is
    // made transparent so that the text is the only ink.
    label.setColour (juce::Label::textColourId, juce::Colours::red);
    label.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label.setSize (80, 24);
    label.setLookAndFeel (&lf);
    const auto img = testkit::snapshot (label);
    EXPECT_FALSE (boxOf (img, juce::Colour (0xff00ff00)).isEmpty());
    EXPECT_TRUE (boxOf (img, juce::Colours::red, 1).isEmpty());
    label.setLookAndFeel (nullptr);
}

TEST_F (HostLookAndFeel, TextEditorOutlineOnlyWhenSwitchedOn)
{
    lf.m_colorText = juce::Colours::white;
    juce::TextEditor editor;
    // The lambda reads the flag anew at each call, so the same editor can be compared with the
    // outline off and on. It samples the middle of the top edge, away from the corners.
    auto outline = [&]
    {
        auto img = blank (60, 20);
        juce::Graphics g (img);
        lf.drawTextEditorOutline (g, 60, 20, editor);
        return (int) img.getPixelAt (30, 0).getAlpha();
    };
    EXPECT_EQ (outline(), 0);
    lf.m_drawOutlines = true;
    EXPECT_GT (outline(), 0);
    // As with the combo box, the outline stays at half strength or below for an opaque text
    // colour.
    EXPECT_LE (outline(), 0x80);
}

} // namespace
