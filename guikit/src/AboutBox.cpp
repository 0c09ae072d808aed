/*
 * Builds the about panel from one plug-in's values: a version label and a link button at fixed
 * bounds over a stretched picture. CAboutBoxBase places the panel in an overlay, whose visibility
 * events come back here to renew the version text. The destructor cuts that connection before the
 * label goes.
 */
#include "guikit/AboutBox.h"
#include "guikit/AboutBoxLayer.h"

CAboutBox::CAboutBox (const CAboutBoxValues& values)
    : m_values (values)
{
    m_versionLabel = std::make_unique<juce::Label> ("new label", VersionText());
    m_versionLabel->setFont (juce::Font (13.0f, juce::Font::plain).withTypefaceStyle ("Regular"));
    m_versionLabel->setJustificationType (juce::Justification::centredRight);
    m_versionLabel->setEditable (false, false, false);
    if (m_values.versionColour)
        m_versionLabel->setColour (juce::Label::textColourId, *m_values.versionColour);
    m_versionLabel->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    m_versionLabel->setColour (juce::TextEditor::textColourId, juce::Colours::black);
    m_versionLabel->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (m_versionLabel.get());
    m_versionLabel->setBounds (m_values.versionBounds);

    // The empty button text draws nothing over the picture, so the tooltip is what shows the
    // address.
    m_linkButton = std::make_unique<juce::HyperlinkButton> (juce::String(), juce::URL (m_values.linkAddress));
    m_linkButton->setTooltip (m_values.linkAddress);
    addAndMakeVisible (m_linkButton.get());
    m_linkButton->setBounds (m_values.linkBounds);

    // The children already have their bounds, so the resized call this triggers has nothing to do.
    setSize (m_values.panelSize.getWidth(), m_values.panelSize.getHeight());
}

CAboutBox::~CAboutBox()
{
    // The overlay outlives this part of the object; it must not call back into it.
    if (auto* layer = GetLayer())
        layer->removeComponentListener (this);
    m_versionLabel.reset();
    m_linkButton.reset();
}

// The values hold only a pointer to the picture data, so those bytes must still exist at the first
// paint. Without data, or when decoding fails, the image stays invalid and paint shows just the
// panel colour.
const juce::Image& CAboutBox::GetBackground() const
{
    // Decoded when first needed: every editor makes its about box, which few users open.
    if (! m_background.isValid() && m_values.imageData != nullptr && m_values.imageDataSize > 0)
        m_background = juce::ImageCache::getFromMemory (m_values.imageData, m_values.imageDataSize);
    return m_background;
}

juce::String CAboutBox::VersionText() const
{
    return "Version: " + m_values.version;
}

void CAboutBox::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (kPanelColour));
    g.setColour (juce::Colours::black);
    if (GetBackground().isValid())
        g.drawImage (GetBackground(), m_values.imageArea, juce::RectanglePlacement::stretchToFit);
}

void CAboutBox::resized() {}

void CAboutBox::modalStateFinished (int) {}

void CAboutBox::componentVisibilityChanged (juce::Component&)
{
    m_versionLabel->setText (VersionText(), juce::dontSendNotification);
}
