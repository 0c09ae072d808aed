/*
 * A text editor that paints a stretched picture as its background when one is set, and otherwise
 * leaves painting to juce::TextEditor.
 */
#include "guikit/CustomTextEditor.h"

CCustomTextEditor::CCustomTextEditor (const juce::String& name)
    : juce::TextEditor (name, 0)
{
}

CCustomTextEditor::~CCustomTextEditor() = default;

void CCustomTextEditor::paint (juce::Graphics& g)
{
    if (m_background != nullptr)
        m_background->drawWithin (g, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit, 1.0f);
    else
        juce::TextEditor::paint (g);
}
