#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// A drawable button whose picture fills it and whose text is painted over the picture.
class CCustomButton : public juce::DrawableButton
{
public:
    // Builds a button named `name` that toggles on click when `toggles` is true; its text
    // starts empty.
    CCustomButton (const juce::String& name, bool toggles);
    // Same, from a C string name.
    CCustomButton (const char* name, bool toggles);
    ~CCustomButton() override;

    // Paints the button text over the picture.
    void paintOverChildren (juce::Graphics& g) override;

    // Extra space at the right edge that the text keeps free, in pixels.
    int m_textRightIndent = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CCustomButton)
};
