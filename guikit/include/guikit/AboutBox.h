#pragma once
#include "guikit/AboutBoxBase.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <optional>

// What differs between the plug-ins' about panels.
struct CAboutBoxValues
{
    juce::Rectangle<int> panelSize;               // the panel's size (x and y unused)
    juce::Rectangle<float> imageArea;             // where the picture is stretched
    const void* imageData = nullptr;              // embedded PNG of the picture
    int imageDataSize = 0;                        // its size in bytes
    juce::Rectangle<int> linkBounds;              // invisible click area of the product page
    juce::String linkAddress;                     // the product page
    juce::Rectangle<int> versionBounds;           // the version label
    juce::String version;                         // shown after "Version: "
    std::optional<juce::Colour> versionColour;    // label text colour; none keeps the look-and-feel's
};

// The about panel: product picture, version number and a link to the product page.
class CAboutBox : public juce::Component,
                  public CAboutBoxBase,
                  public juce::ModalComponentManager::Callback,
                  public juce::ComponentListener
{
public:
    // Builds the panel from one plug-in's values.
    explicit CAboutBox (const CAboutBoxValues& values);
    ~CAboutBox() override;

    // Fills the panel colour and stretches the picture over its area.
    void paint (juce::Graphics& g) override;
    // Nothing to lay out: the children have fixed bounds.
    void resized() override;
    // Unused: the panel is not run modally.
    void modalStateFinished (int) override;
    // Refreshes the version text whenever the overlay is shown or hidden.
    void componentVisibilityChanged (juce::Component& component) override;

    // The version label.
    juce::Label& GetVersionLabel() { return *m_versionLabel; }
    // The invisible link to the product page.
    juce::HyperlinkButton& GetLinkButton() { return *m_linkButton; }
    // The background picture, decoded on the first call (message thread).
    const juce::Image& GetBackground() const;

    // Colour filled under the picture.
    static constexpr juce::uint32 kPanelColour = 0xff323e44;

private:
    juce::String VersionText() const;

    CAboutBoxValues m_values;
    std::unique_ptr<juce::Label> m_versionLabel;
    std::unique_ptr<juce::HyperlinkButton> m_linkButton;
    mutable juce::Image m_background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CAboutBox)
};
