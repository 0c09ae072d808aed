#include "TolvaneLinkEditor.h"

#include "guikit/AppProperties.h"
#include "processor/TolvaneLinkProcessor.h"

#include <cmath>

namespace {

// The stored scale, 1.0 when absent or without meaning (0, negative, not a number).
double storedScale()
{
    double scale = 1.0;
    if (auto* settings = CAppProperties::Get())
        scale = settings->getDoubleValue (CAppProperties::kScaleFactor, 1.0);
    return std::isfinite (scale) && scale > 0.0 ? scale : 1.0;
}

} // namespace

void TolvaneLinkEditor::configureSettings (const juce::String& pluginName)
{
    // The location follows the environment (tests give each case its own folder); an unchanged
    // location keeps the open store and its pending changes.
    static juce::String configuredFor;
    const auto location = CAppProperties::DefaultLocation (pluginName);
    const auto key = location.applicationName + "\n" + location.userFolder.getFullPathName();
    if (key == configuredFor)
        return;
    CAppProperties::Configure (location);
    configuredFor = key;
}

juce::AudioProcessorEditor* TolvaneLinkEditor::create (TolvaneLinkProcessor& processor)
{
    return new TolvaneLinkEditor (processor);
}

TolvaneLinkEditor::TolvaneLinkEditor (TolvaneLinkProcessor& processor)
    : juce::AudioProcessorEditor (processor),
      m_ui (processor),
      m_processor (processor)
{
    addAndMakeVisible (m_ui);
    m_ui.UpdateUserData (false);

    m_baseWidth = m_ui.getWidth();
    m_baseHeight = m_ui.getHeight();
    configureSettings (processor.getName());
    const double scale = storedScale();

    getConstrainer()->setFixedAspectRatio ((double) m_baseWidth / (double) m_baseHeight);
    // The corner resizer is the editor's child: it keeps the framework's own drawing.
    setResizable (true, true);
    setSize ((int) (m_baseWidth * scale), (int) (m_baseHeight * scale));
}

TolvaneLinkEditor::~TolvaneLinkEditor()
{
    m_processor.editorBeingDeleted (this);
}

void TolvaneLinkEditor::paint (juce::Graphics&)
{
}

void TolvaneLinkEditor::resized()
{
    if (m_baseWidth <= 0 || getWidth() <= 0)
        return;

    const double scale = (double) getWidth() / (double) m_baseWidth;
    if (auto* settings = CAppProperties::Get())
        settings->setValue (CAppProperties::kScaleFactor, scale);

    m_ui.setTransform (juce::AffineTransform::scale ((float) scale));
    m_ui.setBounds (0, 0, m_baseWidth, m_baseHeight);
}

void TolvaneLinkEditor::linkStateRefreshed()
{
    m_ui.updateSourcesComboBox();
    m_ui.UpdateDisplay();
}

void TolvaneLinkEditor::displayChanged()
{
    m_ui.UpdateDisplay();
}

void TolvaneLinkEditor::trackNameChanged (const juce::String& name)
{
    m_ui.setTrackName (name);
}
