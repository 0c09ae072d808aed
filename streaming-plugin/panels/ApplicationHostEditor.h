#pragma once
#include "ApplicationHostGUICommon.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class TaviskPluginProcessor;

// The editor inside a maker host application: holds one compact panel and scales it uniformly
// to the width the host gives, at the panel's fixed aspect ratio. Message thread only.
class ApplicationHostEditor : public juce::AudioProcessorEditor
{
public:
    // An empty editor for `processor`; SetPanel gives it its panel.
    explicit ApplicationHostEditor (TaviskPluginProcessor& processor);
    // Deletes the panel (with its connection window) before the editor base.
    ~ApplicationHostEditor() override;

    // Shows `panel`, takes its size as the design size and aspect ratio, makes the editor
    // resizable by the host without a corner, sizes itself and attaches the panel to the engine.
    void SetPanel (std::unique_ptr<ApplicationHostGUICommon> panel);
    // The panel, or null before SetPanel.
    ApplicationHostGUICommon* GetPanel() const { return m_panel.get(); }
    // The panel's size in its own units.
    juce::Rectangle<int> GetDesignSize() const { return { m_designWidth, m_designHeight }; }

    // Nothing: the panel paints itself.
    void paint (juce::Graphics&) override {}
    // Scales the panel by editor width / design width.
    void resized() override;

private:
    std::unique_ptr<ApplicationHostGUICommon> m_panel;
    int m_designWidth = 0;
    int m_designHeight = 0;
    TaviskPluginProcessor* m_processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ApplicationHostEditor)
};
