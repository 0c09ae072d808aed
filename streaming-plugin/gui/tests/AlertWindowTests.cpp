// Alert windows need a display, so this case runs under Xvfb.
#include "SpyDrawable.h"
#include "tavisk_gui/ApplicationHostCustomLookAndFeel.h"

#include <gtest/gtest.h>

namespace {

// With outlines switched on, an editor inside an alert window must still get none. The image
// starts fully transparent, so any alpha at the middle of the top edge would show that an outline
// was drawn.
TEST (HostLookAndFeelWindows, NoTextEditorOutlineInsideAlertWindow)
{
    int thumb = 0;
    CApplicationHostCustomLookAndFeel lf (std::make_unique<SpyDrawable> (&thumb));
    lf.m_colorText = juce::Colours::white;
    lf.m_drawOutlines = true;
    juce::TextEditor editor;
    juce::AlertWindow alert ("t", "m", juce::MessageBoxIconType::NoIcon);
    alert.addAndMakeVisible (editor);
    juce::Image img (juce::Image::ARGB, 60, 20, true);
    {
        juce::Graphics g (img);
        lf.drawTextEditorOutline (g, 60, 20, editor);
    }
    EXPECT_EQ (img.getPixelAt (30, 0).getAlpha(), 0);
    alert.removeChildComponent (&editor);
}

} // namespace
