#pragma once
#include "StandInHostPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The editor that holds one compact panel inside a maker host application and scales it
// uniformly to whatever size the host gives, keeping the panel's aspect ratio.
class StandInHostEditor : public juce::AudioProcessorEditor
{
public:
    // An editor for `processor` showing `panel`, sized to the panel's design size.
    StandInHostEditor (juce::AudioProcessor& processor, std::unique_ptr<StandInHostPanel> panel);
    // Deletes the panel before the editor base.
    ~StandInHostEditor() override;

    // The panel.
    StandInHostPanel& GetPanel() { return *m_panel; }

    void paint (juce::Graphics&) override {}
    void resized() override;

private:
    std::unique_ptr<StandInHostPanel> m_panel;
    int m_designWidth = 1, m_designHeight = 1;
};
