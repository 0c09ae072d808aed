/*
 * Shows one panel that keeps its design size and is fitted to the host's window by a transform
 * alone. SetPanel records the design size, and resized() derives the scale from it.
 */
#include "ApplicationHostEditor.h"

#include "TaviskPluginProcessor.h"

ApplicationHostEditor::ApplicationHostEditor (TaviskPluginProcessor& processor)
    : juce::AudioProcessorEditor (processor), m_processor (&processor)
{
}

ApplicationHostEditor::~ApplicationHostEditor()
{
    m_panel.reset();
}

void ApplicationHostEditor::SetPanel (std::unique_ptr<ApplicationHostGUICommon> panel)
{
    m_panel = std::move (panel);
    if (m_panel == nullptr)
        return;
    m_panel->setVisible (true);
    addAndMakeVisible (*m_panel);
    // Must be stored before setSize below, because the resize it triggers divides by this width.
    m_designWidth = m_panel->getWidth();
    m_designHeight = m_panel->getHeight();
    if (auto* constrainer = getConstrainer(); constrainer != nullptr && m_designHeight > 0)
        constrainer->setFixedAspectRatio (static_cast<double> (m_designWidth) / m_designHeight);
    setResizable (true, false);
    setSize (m_designWidth, m_designHeight);
    m_panel->SetProcess (&m_processor->GetProcess());
}

void ApplicationHostEditor::resized()
{
    if (m_panel == nullptr || m_designWidth <= 0)
        return;
    const double scale = static_cast<double> (getWidth()) / m_designWidth;
    if (scale == 0.0)
        return;
    // A 400 wide panel in a 600 wide editor gets scale 1.5; its bounds stay in design units.
    m_panel->setTransform (juce::AffineTransform::scale (static_cast<float> (scale)));
    m_panel->setBounds (0, 0, m_designWidth, m_designHeight);
}
