#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

// A text editor that can paint a picture in place of its background.
class CCustomTextEditor : public juce::TextEditor
{
public:
    // Builds an editor named `name` without a password character.
    explicit CCustomTextEditor (const juce::String& name);
    ~CCustomTextEditor() override;

    // Paints m_background when set, else the look-and-feel's background.
    void paint (juce::Graphics& g) override;

    // Picture drawn stretched as the editor's background (owned, may be null).
    std::unique_ptr<juce::Drawable> m_background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CCustomTextEditor)
};
