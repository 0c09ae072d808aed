/*
 * Checks the embedded pictures and the loaders in front of them. The first tests go through
 * resource names, decode PNGs or parse SVGs straight from the raw bytes and compare sizes, so a
 * missing or resized picture fails under its own name. The later ones go through Artwork and hold
 * the lazily decoded PNG drawable against a juce::DrawableImage of the same data, pixel by pixel,
 * for drawing, copying and hit-testing.
 */
#include "TaviskArtwork.h"
#include "tavisk_gui/Artwork.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace {

// Pixels for a name ending in _png; for an SVG, the width and height attributes of its root
// element.
struct Expected { const char* name; int width, height; };

// Every picture the screens and panels name, at the size they state.
const Expected kPictures[] = {
    { "resource_CCustomLookAndFeel_slider_thumb_svg", 14, 14 },
    { "resource_CCommonComponent_message_bubble_svg", 1046, 472 },
    { "resource_Common_chevron_svg", 50, 45 },
    { "resource_CAboutBox_aboutbox_bg_png", 913, 1080 },
    { "resource_CGUI_Init_bg_png", 1808, 2152 },
    { "resource_CGUI_Init_start_png", 944, 160 }, { "resource_CGUI_Init_start_over_png", 944, 160 },
    { "resource_CGUI_Init_join_png", 480, 160 }, { "resource_CGUI_Init_join_over_png", 480, 160 },
    { "resource_CGUI_Connected_bg_small_mono_png", 1808, 2152 },
    { "resource_CGUI_Connected_bg_small_stereo_png", 1808, 2152 },
    { "resource_CGUI_Connected_bg_small_multi_channel_png", 1808, 2152 },
    { "resource_CGUI_Connected_bg_advanced_mono_svg", 858, 538 },
    { "resource_CGUI_Connected_bg_advanced_stereo_svg", 858, 538 },
    { "resource_CGUI_Connected_bg_advanced_multi_channel_svg", 858, 538 },
    { "resource_CGUI_Connected_video_busy_svg", 120, 40 },
    { "resource_CGUI_Ferrow_face_png", 430, 92 },
    { "resource_CGUI_Ferrow_arrow_png", 20, 20 },
    { "resource_CGUI_Ferrow_start_png", 121, 28 }, { "resource_CGUI_Ferrow_streaming_png", 121, 28 },
    { "resource_CGUI_Ferrow_invite_png", 34, 27 }, { "resource_CGUI_Ferrow_invite_pressed_png", 34, 27 },
    { "resource_CGUI_Ferrow_expand_png", 34, 27 }, { "resource_CGUI_Ferrow_expand_pressed_png", 34, 27 },
    { "resource_CGUI_Ferrow_video_inactive_png", 52, 36 }, { "resource_CGUI_Ferrow_video_active_png", 52, 36 },
    { "resource_CGUI_Ferrow_disconnect_inactive_png", 52, 36 }, { "resource_CGUI_Ferrow_disconnect_active_png", 52, 36 },
    { "resource_CGUI_Ferrow_video_pill_svg", 120, 40 }, { "resource_CGUI_Ferrow_video_pill_pressed_svg", 120, 40 },
    { "resource_CGUI_Ferrow_video_pill_busy_svg", 120, 40 },
    { "resource_CGUI_Dovrin_start_png", 496, 96 }, { "resource_CGUI_Dovrin_start_pressed_png", 496, 96 },
    { "resource_CGUI_Dovrin_invite_png", 80, 64 }, { "resource_CGUI_Dovrin_invite_pressed_png", 80, 64 },
    { "resource_CGUI_Dovrin_video_png", 96, 96 }, { "resource_CGUI_Dovrin_video_pressed_png", 96, 96 },
    { "resource_CGUI_Dovrin_video_busy_png", 96, 96 }, { "resource_CGUI_Dovrin_video_busy_pressed_png", 96, 96 },
    { "resource_CGUI_Dovrin_disconnect_png", 96, 96 }, { "resource_CGUI_Dovrin_disconnect_pressed_png", 96, 96 },
    { "resource_CGUI_Dovrin_users_badge_png", 240, 136 },
    { "resource_CGUI_Dovrin_expand_skin4_png", 41, 33 }, { "resource_CGUI_Dovrin_expand_skin4_pressed_png", 41, 33 },
    { "resource_CGUI_Dovrin_expand_other_png", 41, 33 }, { "resource_CGUI_Dovrin_expand_other_pressed_png", 41, 33 },
};

TEST (Artwork, EveryNamedPictureExistsAtItsSize)
{
    for (const auto& e : kPictures)
    {
        int size = 0;
        const char* data = TaviskArtwork::getNamedResource (e.name, size);
        // ASSERT ends the test here, as the code below would read through a null pointer; the size
        // checks use EXPECT and let the remaining pictures be tested.
        ASSERT_NE (data, nullptr) << e.name;
        const juce::String name (e.name);
        // The name's ending decides the check, so a new table entry must end in _png or be an SVG.
        if (name.endsWith ("_png"))
        {
            // Decoded straight from the bytes, without JUCE's image cache or the drawable.
            const auto img = juce::ImageFileFormat::loadFrom (data, (size_t) size);
            ASSERT_TRUE (img.isValid()) << e.name;
            EXPECT_EQ (img.getWidth(), e.width) << e.name;
            EXPECT_EQ (img.getHeight(), e.height) << e.name;
        }
        else
        {
            // The text is parsed once: its attributes give the stated size, and the same XML must
            // also build a drawable, which XML with another root element would not.
            const auto xml = juce::parseXML (juce::String::fromUTF8 (data, size));
            ASSERT_NE (xml, nullptr) << e.name;
            EXPECT_EQ (xml->getIntAttribute ("width"), e.width) << e.name;
            EXPECT_EQ (xml->getIntAttribute ("height"), e.height) << e.name;
            EXPECT_NE (juce::Drawable::createFromSVG (*xml), nullptr) << e.name;
        }
    }
}

TEST (Artwork, PerSkinPanelPicturesExist)
{
    // Five controls in two states and two skins make 20 pictures, each of which must have the size
    // given here.
    const struct { const char* control; int w, h; } loddin[] = {
        { "start", 320, 96 }, { "invite", 240, 240 }, { "video", 480, 240 }, { "disconnect", 480, 240 }, { "expand", 41, 33 } };
    for (const char* skin : { "dark", "light" })
    {
        for (const auto& c : loddin)
            for (const char* state : { "", "_pressed" })
            {
                // For example, dark, start and _pressed give
                // resource_CGUI_Loddin_dark_start_pressed_png.
                const auto name = juce::String ("resource_CGUI_Loddin_") + skin + "_" + c.control + state + "_png";
                int size = 0;
                const char* data = TaviskArtwork::getNamedResource (name.toRawUTF8(), size);
                ASSERT_NE (data, nullptr) << name;
                const auto img = juce::ImageFileFormat::loadFrom (data, (size_t) size);
                // An image that failed to decode has empty bounds, so this catches it without a
                // validity check.
                EXPECT_EQ (img.getBounds(), juce::Rectangle<int> (c.w, c.h)) << name;
            }
        int size = 0;
        // The busy picture is looked up apart from the table because it is checked in one state
        // only, with no _pressed variant.
        const auto busy = juce::String ("resource_CGUI_Loddin_") + skin + "_video_busy_png";
        const char* data = TaviskArtwork::getNamedResource (busy.toRawUTF8(), size);
        const auto img = juce::ImageFileFormat::loadFrom (data, (size_t) size);
        EXPECT_EQ (img.getBounds(), juce::Rectangle<int> (480, 240)) << busy;
    }

    // Connected screen's button and switch pictures: normal and over, four mute states.
    for (const char* control : { "disconnect", "video", "invite", "expand" })
        for (const char* state : { "", "_over" })
        {
            // Only presence is checked for these eight pictures, not their size.
            int size = 0;
            const auto name = juce::String ("resource_CGUI_Connected_") + control + state + "_png";
            EXPECT_NE (TaviskArtwork::getNamedResource (name.toRawUTF8(), size), nullptr) << name;
        }
    for (const char* set : { "mute", "mute_stream" })
        for (const char* state : { "off", "off_over", "on", "on_over" })
        {
            int size = 0;
            // The set and the state join with an underscore of their own, as in
            // resource_CGUI_Connected_mute_off_over_png.
            const auto name = juce::String ("resource_CGUI_Connected_") + set + "_" + state + "_png";
            EXPECT_NE (TaviskArtwork::getNamedResource (name.toRawUTF8(), size), nullptr) << name;
        }
}

TEST (Artwork, SliderThumbIsTheExactCircle)
{
    const auto svg = juce::String::fromUTF8 (TaviskArtwork::resource_CCustomLookAndFeel_slider_thumb_svg,
                                             TaviskArtwork::resource_CCustomLookAndFeel_slider_thumb_svgSize);
    const auto xml = juce::parseXML (svg);
    ASSERT_NE (xml, nullptr);
    auto* circle = xml->getChildByName ("circle");
    ASSERT_NE (circle, nullptr);
    EXPECT_EQ (circle->getDoubleAttribute ("cx"), 7.0);
    EXPECT_EQ (circle->getDoubleAttribute ("cy"), 7.0);
    // The radius plus half the stroke, 6.75 + 0.25, is 7, which from a centre of 7 reaches from 0
    // to 14: the bounds tested below.
    EXPECT_EQ (circle->getDoubleAttribute ("r"), 6.75);
    EXPECT_EQ (circle->getStringAttribute ("fill"), "#8E9DAB");
    EXPECT_EQ (circle->getStringAttribute ("stroke"), "#C7CED5");
    EXPECT_EQ (circle->getDoubleAttribute ("stroke-width"), 0.5);
    auto drawable = juce::Drawable::createFromSVG (*xml);
    ASSERT_NE (drawable, nullptr);
    const auto bounds = drawable->getDrawableBounds();   // the stroke reaches the canvas edges
    // A tolerance, because the bounds come from a curve computed in floats.
    EXPECT_NEAR (bounds.getX(), 0.0f, 0.01f);
    EXPECT_NEAR (bounds.getY(), 0.0f, 0.01f);
    EXPECT_NEAR (bounds.getRight(), 14.0f, 0.01f);
    EXPECT_NEAR (bounds.getBottom(), 14.0f, 0.01f);
}

TEST (Artwork, LoadsByName)
{
    auto chevron = Artwork::CreateDrawable ("resource_Common_chevron_svg");
    ASSERT_NE (chevron, nullptr);
    EXPECT_EQ (chevron->getDrawableBounds(), juce::Rectangle<float> (0, 0, 50, 45));   // the whole canvas
    EXPECT_NE (Artwork::CreateDrawable ("resource_CGUI_Ferrow_arrow_png"), nullptr);
    // An unknown name yields null rather than an empty drawable, and LoadImage below yields an
    // invalid image.
    EXPECT_EQ (Artwork::CreateDrawable ("no_such_picture"), nullptr);
    EXPECT_EQ (Artwork::LoadImage ("resource_CGUI_Ferrow_face_png").getBounds(), juce::Rectangle<int> (430, 92));
    EXPECT_FALSE (Artwork::LoadImage ("no_such_picture").isValid());
}

// A PNG's drawable knows its size before it decodes, then draws, copies and hit-tests exactly as
// a juce::DrawableImage of the decoded picture.
TEST (Artwork, PngDrawablesDrawAsTheDecodedPicture)
{
    // One picture is 20 by 20 and the other 80 by 64, so the drawing below enlarges the first, by
    // 27 / 20 = 1.35, and shrinks the second, by 27 / 64 or about 0.42.
    for (const char* name : { "resource_CGUI_Ferrow_arrow_png", "resource_CGUI_Dovrin_invite_pressed_png" })
    {
        SCOPED_TRACE (name);
        int size = 0;
        const char* data = TaviskArtwork::getNamedResource (name, size);
        juce::DrawableImage reference (juce::ImageFileFormat::loadFrom (data, (size_t) size));
        auto picture = Artwork::CreateDrawable (name);
        ASSERT_NE (picture, nullptr);
        // Checked before anything is painted, so these values can come only from the PNG header.
        EXPECT_EQ (picture->getDrawableBounds(), reference.getDrawableBounds());
        EXPECT_EQ (picture->getBounds(), reference.getBounds());

        // Draws at an offset, scaled and at 0.8 opacity into a transparent image, so that
        // placement, resampling and alpha all count in the comparison.
        const auto drawn = [] (juce::Drawable& d) {
            juce::Image out (juce::Image::ARGB, 53, 31, true);
            juce::Graphics g (out);
            d.drawWithin (g, { 3.0f, 2.0f, 47.0f, 27.0f }, juce::RectanglePlacement::centred, 0.8f);
            return out;
        };
        // Compares exactly, with no tolerance, and reports the first pixel that differs. It
        // assumes both images have one size, as those from drawn do.
        const auto same = [] (const juce::Image& a, const juce::Image& b) {
            for (int y = 0; y < a.getHeight(); ++y)
                for (int x = 0; x < a.getWidth(); ++x)
                    if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                        return testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
            return testing::AssertionSuccess();
        };
        const auto expected = drawn (reference);
        // The copy is taken while the original still holds no image, so it must decode for itself.
        auto copy = picture->createCopy();
        EXPECT_TRUE (same (drawn (*copy), expected)) << "a copy made before the first paint";
        EXPECT_TRUE (same (drawn (*picture), expected));

        // Drawables take no clicks by default, which would make every hit test false.
        reference.setInterceptsMouseClicks (true, false);
        picture->setInterceptsMouseClicks (true, false);
        int opaque = 0, clear = 0;
        for (int y = 0; y < reference.getHeight(); ++y)
            for (int x = 0; x < reference.getWidth(); ++x)
            {
                // The DrawableImage is the standard for what counts as a hit.
                const bool hit = reference.hitTest (x, y);
                (hit ? opaque : clear) += 1;
                ASSERT_EQ (picture->hitTest (x, y), hit) << x << "," << y;
            }
        // Without both kinds of pixel the loop would pass for a hit test that returned a constant.
        EXPECT_GT (opaque, 0);
        EXPECT_GT (clear, 0);
    }
    EXPECT_EQ (Artwork::CreateDrawable ("resource_CGUI_Dovrin_invite_png")->getWidth(), 80) << "the size without a paint";
}

} // namespace
