#pragma once
// The link editor's main component: track name and layout, the source list, mute, the product's
// application button, the settings menu and the link-state indicator, laid out at 452 x 538.
// It copies values between its controls and the processor and refreshes itself every 400 ms
// from the receiver beat of the link segment. Message thread only.
#include "TolvaneLinkCustomLookAndFeel.h"

#include "guikit/AboutBox.h"
#include "guikit/CommonComponent.h"
#include "guikit/CustomButton.h"
#include "guikit/CustomToggleButton.h"
#include "processor/ConnectionHelper.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <vector>

class TolvaneLinkProcessor;

class TolvaneLinkUI : public CCommonComponent,
                      public juce::Timer,
                      public juce::ComboBox::Listener,
                      public juce::Button::Listener
{
public:
    // Builds every control from the processor's values and starts the display timer.
    explicit TolvaneLinkUI (TolvaneLinkProcessor& processor);
    // Detaches the look and feel before the controls go.
    ~TolvaneLinkUI() override;

    // Fills the panel colour and draws the background picture.
    void paint (juce::Graphics& g) override;
    // Places the menu button at the top right.
    void resized() override;
    // The 400 ms tick: diagnostic texts, then the receiver-alive flag.
    void timerCallback() override;
    // The source list changed: the processor follows and reconnects.
    void comboBoxChanged (juce::ComboBox* box) override;
    // Any button: controls go to the processor, then the button's own action.
    void buttonClicked (juce::Button* button) override;

    // Refreshes everything that shows processor state.
    void UpdateDisplay();
    // Rebuilds the source list, disabling taken sources and keeping the selection.
    void updateSourcesComboBox();
    // Copies the controls into the processor (true) or the processor into the controls (false).
    void UpdateUserData (bool toProcessor);
    // The menu item "Disable on offline bounce": flips the setting.
    void toggleDisableOnOfflineBounce();
    // Shows the host's track name.
    void setTrackName (const juce::String& name);

    // The link-state picture the indicator shows.
    enum class Indicator { none, linked, noReceiver, unsupported };
    // What the indicator shows now.
    Indicator getIndicator() const noexcept { return m_indicator; }
    // The composed user message (never placed on screen by itself).
    const juce::Label& getMessageLabel() const noexcept { return m_MessageValue; }
    // The registration result text.
    const juce::Label& getResultLabel() const noexcept { return m_ResultValue; }
    // The settings menu as the menu button shows it.
    juce::PopupMenu buildMenu();
    // The about panel (built, shown only from the menu).
    CAboutBox& getAboutBox() noexcept { return m_aboutBox; }
    // The look and feel every child and popup uses.
    TolvaneLinkCustomLookAndFeel& getLinkLookAndFeel() noexcept { return m_lookAndFeel; }

    // Unscaled size of the component.
    static constexpr int kWidth = 452;
    static constexpr int kHeight = 538;
    // Period of the display timer.
    static constexpr int kTimerMs = 400;
    // Panel colour under the background picture.
    static constexpr juce::uint32 kPanelColour = 0xff323e44;
    // Menu item ids.
    static constexpr int kMenuOfflineBounce = 1;
    static constexpr int kMenuAbout = 2;

private:
    const ConnectionHelper::Product* currentProduct() const;
    juce::String composeMessage (int message) const;
    void setIndicator (Indicator indicator);

    TolvaneLinkProcessor& m_processor;
    TolvaneLinkCustomLookAndFeel m_lookAndFeel;
    CAboutBox m_aboutBox;
    bool m_receiverAlive = false;
    juce::Image m_background;
    juce::Image m_scaledBackground;   // panel colour and picture composed at the last drawing scale

    juce::Label m_TrackNameValue, m_LayoutValue, m_TrackColorValue, m_ResultValue, m_MessageValue;
    ConnectionHelper m_productRows;

    std::unique_ptr<juce::ComboBox> m_ctlSources;
    std::unique_ptr<CCustomButton> m_ctlOpenApp;
    std::unique_ptr<juce::ToggleButton> m_ctlRoleSender;
    std::unique_ptr<juce::ToggleButton> m_ctlRoleReceiver;
    std::unique_ptr<juce::Label> m_ctlBlockSize;
    std::unique_ptr<juce::Label> m_ctlLatency;
    std::unique_ptr<juce::TextEditor> m_ctlLatencyEdit;
    std::unique_ptr<juce::TextButton> m_ctlLatencySet;
    std::unique_ptr<CCustomToggleButton> m_ctlMute;
    std::unique_ptr<CCustomButton> m_ctlConnected;
    std::unique_ptr<juce::ImageButton> m_ctlMenu;

    Indicator m_indicator = Indicator::none;
    int m_openAppImagesFor = 0;       // product whose images the open-app button carries
    bool m_muteImagesSet = false;
    juce::String m_loggedMessage;     // last message text written to the log

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvaneLinkUI)
};
