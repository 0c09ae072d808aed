#pragma once
#include "CGUI_ConnectedSettings.h"

#include <CProcessNotificationsCallback.h>
#include <guikit/AboutBox.h>
#include <guikit/BaseSpinner.h>
#include <guikit/CommonComponent.h>
#include <guikit/CustomButton.h>
#include <guikit/CustomToggleButton.h>
#include <mididevices/MidiOutputDevices.h>
#include <tavisk_gui/CustomLookAndFeel.h>
#include <tavisk_gui/Meter.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>

class CTaviskProcess;
class CProcessHost;

// The screen shown while a streaming session is connected: session displays, meters of the main
// bus, the side chain and the incoming talkback, mutes and gains, the talkback switch, and the
// Invite, Video and Disconnect buttons. Collapsed it is 452 x 538; the expanded part (x >= 452)
// holds the talkback controls. Everything runs on the message thread except Process (audio
// thread) and OnUpdateState, prepareToPlay and showVideoSpinner, which may come from any thread.
class CGUI_Connected : public CCommonComponent,
                       public CProcessNotificationsCallback,
                       public juce::Timer,
                       public juce::ComboBox::Listener,
                       public juce::Button::Listener,
                       public juce::Slider::Listener
{
public:
    // Builds the screen: `bubble` is the message bubble's picture, `sliderThumb` the look-and-feel's.
    CGUI_Connected (std::unique_ptr<juce::Drawable> bubble, std::unique_ptr<juce::Drawable> sliderThumb,
                    CGUI_ConnectedSettings settings = {});
    // Leaves the last control values in the engine and leaves its listener set.
    ~CGUI_Connected() override;

    // Hands over the engine and the processor it belongs to (neither owned; set once).
    void SetProcess (CTaviskProcess* process, CProcessHost* host);

    // ---- CProcessNotificationsCallback ----
    // Copies the invitation link and shows the role's controls on connect; collapses on disconnect.
    void OnUpdateState (bool connected, EServerDisconnectReason reason) override;
    // Re-arms the meters for the wanted configuration; timers and controls follow on the message thread.
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    // Nothing to release.
    void releaseResources() override;
    // Feeds the meters from one host block and the incoming talkback (audio thread, no allocation).
    void Process (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& talkback, unsigned long mainChannels,
                  unsigned long sideChainChannels) override;

    // ---- listeners ----
    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;
    // Refreshes the displays of the role every 200 ms and follows the output bus layout.
    void timerCallback() override;

    // Draws the background artwork stretched over the screen.
    void paint (juce::Graphics& g) override;
    // Nothing: every control has fixed bounds.
    void resized() override;

    // Moves the control values into the engine (true) or the engine's values into the controls.
    void UpdateUserData (bool toProcess);
    // Refreshes the owner's displays: clients, sample rate, session name, position.
    void UpdateUI_Owner();
    // Refreshes a client's displays: the owner's sample rate, stream type, latency and position.
    void UpdateUI_Client();
    // Chooses the background for the output channels and the expanded flag, lays out the meters.
    void UpdateExpandCollapse();
    // Arms all eighteen meters for the wanted channel count and sample rate.
    void InitMetersBeforePlay();
    // Puts the invitation link of the connected session on the clipboard and says so.
    void CopyURLToClipboard();
    // Shows the controls of the session's role.
    void UpdateVisibleControls();
    // Shows or hides the Video button's spinner and busy picture (any thread).
    void showVideoSpinner (bool show);
    // Asks the companion video application to show the session.
    void OnVideo();

    // The invitation link of the connected session as CopyURLToClipboard builds it; empty when
    // there is no engine or the session is not connected.
    juce::String BuildInvitationLink();
    // True while the expanded view is chosen.
    bool IsExpanded() const { return m_expanded; }

    // Screen sizes.
    static constexpr int kCollapsedWidth = 452, kExpandedWidth = 858, kHeight = 538;
    // Channel meters of the main bus.
    static constexpr int kChannelMeters = 16;

private:
    friend class CGUI_ConnectedProbe; // tests look at the controls

    void SetMeterFields (int mainChannels, double sampleRate);
    void RunMeterTimers();
    int ReadOutputChannels() const;
    bool IsOwner() const;
    juce::String CurrentHub();
    void SetVideoImages (bool busy);
    static void ArmMeter (CMeter& meter, int channel, double sampleRate);

    CCustomLookAndFeel m_lookAndFeel;
    CTaviskProcess* m_pProcess = nullptr;
    CProcessHost* m_pHost = nullptr;
    CGUI_ConnectedSettings m_settings;
    juce::String m_textClients, m_textSampleRate, m_textRemoteStreamType, m_textSessionName, m_textRemoteLatency;
    CAboutBox m_aboutBox;
    std::array<CMeter, kChannelMeters> m_meters;
    uint64_t m_lastPositionSeconds = 0;
    bool m_expanded = false;
    std::unique_ptr<juce::Drawable> m_background;
    const char* m_backgroundName = nullptr; // artwork resource of m_background
    juce::Image m_backgroundImage;          // m_background drawn at the size and scale last painted
    int m_lastOutputChannels = 0;
    BaseSpinner m_videoSpinner;
    std::unique_ptr<MidiOutputPort> m_midiOutput;

    std::unique_ptr<juce::ComboBox> m_ctlStreamType;
    std::unique_ptr<CCustomButton> m_ctlRemoteStreamType;
    std::unique_ptr<CCustomButton> m_ctlRemoteLatency;
    std::unique_ptr<juce::Slider> m_ctlLocalGain;
    std::unique_ptr<juce::Label> m_ctlSampleRate;
    std::unique_ptr<CCustomToggleButton> m_ctlTalkback;
    std::unique_ptr<CCustomToggleButton> m_ctlMuteLocal;
    std::unique_ptr<CCustomButton> m_ctlInvite;
    std::unique_ptr<juce::ImageButton> m_ctlLogo;
    std::unique_ptr<CMeter> m_ctlSideChainMeter;
    std::unique_ptr<CMeter> m_ctlTalkbackMeter;
    std::unique_ptr<juce::ComboBox> m_ctlTalkbackStreamType;
    std::unique_ptr<juce::Label> m_ctlPosition;
    std::unique_ptr<CCustomButton> m_ctlDisconnect;
    std::unique_ptr<juce::Label> m_ctlSessionName;
    std::unique_ptr<juce::Slider> m_ctlSideChainGain;
    std::unique_ptr<juce::Slider> m_ctlTalkbackGain;
    std::unique_ptr<CCustomButton> m_ctlVideo;
    std::unique_ptr<CCustomToggleButton> m_ctlMuteSideChain;
    std::unique_ptr<CCustomToggleButton> m_ctlMuteTalkback;
    std::unique_ptr<juce::Label> m_ctlClientCount;
    std::unique_ptr<juce::Label> m_ctlSampleRateCaption;
    std::unique_ptr<CCustomButton> m_ctlExpand;
    std::unique_ptr<CCustomToggleButton> m_ctlMuteStream;
    std::unique_ptr<juce::ComboBox> m_ctlLatency;

    // Made on the message thread at construction, so other threads only copy it when they post.
    juce::Component::SafePointer<CGUI_Connected> m_self;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CGUI_Connected)
};
