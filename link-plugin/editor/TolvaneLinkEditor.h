#pragma once
// The link plug-in's editor: the main component drawn at a scale that the host or the corner
// resizer chooses, with the aspect ratio of 452 : 538 kept and the scale remembered in the
// plug-in's settings ("ScaleFactor").
#include "TolvaneLinkUI.h"

#include "processor/LinkDisplayListener.h"

#include <juce_audio_processors/juce_audio_processors.h>

class TolvaneLinkProcessor;

class TolvaneLinkEditor : public juce::AudioProcessorEditor,
                          public LinkDisplayListener
{
public:
    // Builds the main component from the processor's values at the stored scale.
    explicit TolvaneLinkEditor (TolvaneLinkProcessor& processor);
    // Tells the processor first, so that nothing reaches a half-destroyed editor.
    ~TolvaneLinkEditor() override;

    // Draws nothing: the main component covers the editor.
    void paint (juce::Graphics& g) override;
    // Derives the scale from the new width, stores it and scales the main component.
    void resized() override;

    // LinkDisplayListener: the processor's news for the main component.
    void linkStateRefreshed() override;
    void displayChanged() override;
    void trackNameChanged (const juce::String& name) override;

    // The main component.
    TolvaneLinkUI& getUI() noexcept { return m_ui; }

    // The editor factory the plug-in installs on its processors.
    static juce::AudioProcessorEditor* create (TolvaneLinkProcessor& processor);
    // Points the GUI kit's settings at the plug-in's own file (when the location changed).
    static void configureSettings (const juce::String& pluginName);

private:
    TolvaneLinkUI m_ui;
    int m_baseWidth = 0;
    int m_baseHeight = 0;
    TolvaneLinkProcessor& m_processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvaneLinkEditor)
};
