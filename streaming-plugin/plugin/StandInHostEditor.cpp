/*
 * Holds a panel at its fixed design size and fits it to the editor with a transform, so the
 * panel's own layout never sees the scaling.
 */
#include "StandInHostEditor.h"

StandInHostEditor::StandInHostEditor (juce::AudioProcessor& processor, std::unique_ptr<StandInHostPanel> panel)
    : juce::AudioProcessorEditor (processor), m_panel (std::move (panel))
{
    m_panel->setVisible (true);
    addAndMakeVisible (*m_panel);
    // At least 1, because both sizes serve as divisors.
    m_designWidth = std::max (1, m_panel->getWidth());
    m_designHeight = std::max (1, m_panel->getHeight());
    setResizable (true, false);
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (static_cast<double> (m_designWidth) / m_designHeight);
    // Comes last because it triggers resized(), which needs the panel and the design width. A 104
    // x 440 panel in an editor 208 wide gets scale 2.
    setSize (m_designWidth, m_designHeight);
}

StandInHostEditor::~StandInHostEditor()
{
    m_panel.reset();
}

void StandInHostEditor::resized()
{
    if (m_panel == nullptr)
        return;
    // The panel keeps its design bounds; a uniform scale fits it to the editor's width.
    const float scale = static_cast<float> (getWidth()) / static_cast<float> (m_designWidth);
    m_panel->setBounds (0, 0, m_designWidth, m_designHeight);
    m_panel->setTransform (juce::AffineTransform::scale (scale));
}
