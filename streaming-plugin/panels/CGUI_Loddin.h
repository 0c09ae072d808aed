#pragma once
#include "ApplicationHostGUICommon.h"

#include <tavisk_gui/ApplicationHostCustomLookAndFeel.h>

// The Loddin panel ("Mode" 1 dark, 2 light): a 104 x 440 column with the session name,
// password, quality and latency, and while connected Video, Disconnect, Invite, Expand and the
// number of listeners. Message thread only, except OnUpdateState and showVideoSpinner.
class CGUI_Loddin : public ApplicationHostGUICommon,
                    public juce::Timer,
                    public juce::Button::Listener,
                    public juce::ComboBox::Listener
{
public:
    // A column of `processor` in skin `mode`; `thumb` is the look-and-feel's slider thumb.
    CGUI_Loddin (TaviskPluginProcessor& processor, EPluginSkinMode mode, std::unique_ptr<juce::Drawable> thumb);
    // Leaves the engine's listeners and clears the look-and-feel before the controls go.
    ~CGUI_Loddin() override;

    // ---- ApplicationHostGUICommon ----
    // Text colour and the Start, Invite and Expand pictures of the skin (Video and Disconnect
    // keep theirs), unless `mode` is current and `force` false.
    void UpdateSkin (EPluginSkinMode mode, bool force) override;
    // Session name, owner password, stream type and latency between the controls and the engine.
    void UpdateUserData (bool toProcess) override;
    // Shows or hides the spinner and the Video pictures of the current skin (any thread).
    void showVideoSpinner (bool show) override;
    std::unique_ptr<juce::ComboBox>& GetControl_SessionName() override { return m_ctlSessionName; }
    std::unique_ptr<CCustomButton>& GetControl_CreateSession() override { return m_ctlStart; }
    // Start before a session; Video, Disconnect, Invite, users and Expand while connected.
    void UpdateDisplay() override;

    // Every second while connected: an owner shows the number of listeners.
    void timerCallback() override;
    // Nothing: the host's surface shows behind the controls.
    void paint (juce::Graphics&) override {}
    // Places the spinner over Video.
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;

    // The controls, for the host's tests and snapshots.
    CCustomButton& GetStart() { return *m_ctlStart; }
    CCustomButton& GetInvite() { return *m_ctlInvite; }
    CCustomButton& GetExpand() { return *m_ctlExpand; }
    CCustomButton& GetVideo() { return *m_ctlVideo; }
    CCustomButton& GetDisconnect() { return *m_ctlDisconnect; }
    juce::ComboBox& GetSessionName() { return *m_ctlSessionName; }
    juce::TextEditor& GetPassword() { return *m_ctlPassword; }
    juce::ComboBox& GetQuality() { return *m_ctlQuality; }
    juce::ComboBox& GetLatency() { return *m_ctlLatency; }
    juce::Label& GetUsers() { return *m_ctlNumConnectedUsers; }
    juce::Label& GetSessionNameLabel() { return *m_ctlSessionNameLabel; }
    CApplicationHostCustomLookAndFeel& GetLookAndFeel() { return m_lookAndFeel; }
    // The skin's face colour (kept, not painted).
    juce::Colour GetFaceColour() const { return m_faceColour; }
    // Artwork names of the pictures that Start, Invite, Video and Disconnect show at rest.
    juce::String GetStartImageName() const { return m_startImage; }
    juce::String GetInviteImageName() const { return m_inviteImage; }
    juce::String GetVideoImageName() const { return m_videoImage; }
    juce::String GetDisconnectImageName() const { return m_disconnectImage; }

    // Size of the panel's own coordinates.
    static constexpr int kWidth = 104, kHeight = 440;
    // Where Expand sits: centred below the users row, inside the column.
    static juce::Rectangle<int> ExpandBounds() { return { 31, 325, 41, 33 }; }

private:
    void SetVideoImagesForSkin (bool busy);
    bool IsDark() const { return m_skinMode == ePluginSkinLoddinDark; }

    CApplicationHostCustomLookAndFeel m_lookAndFeel;
    juce::String m_lastUsersText;
    juce::Colour m_faceColour;
    std::unique_ptr<CCustomButton> m_ctlStart;
    std::unique_ptr<CCustomButton> m_ctlInvite;
    std::unique_ptr<CCustomButton> m_ctlExpand;
    std::unique_ptr<juce::TextButton> m_ctlSessionListButton;
    std::unique_ptr<juce::Label> m_ctlSessionNameLabel;
    std::unique_ptr<juce::Label> m_ctlPasswordLabel;
    std::unique_ptr<juce::Label> m_ctlQualityLabel;
    std::unique_ptr<juce::Label> m_ctlLatencyLabel;
    std::unique_ptr<juce::ComboBox> m_ctlSessionName;
    std::unique_ptr<juce::TextEditor> m_ctlPassword;
    std::unique_ptr<juce::ComboBox> m_ctlQuality;
    std::unique_ptr<juce::ComboBox> m_ctlLatency;
    std::unique_ptr<CCustomButton> m_ctlVideo;
    std::unique_ptr<CCustomButton> m_ctlDisconnect;
    std::unique_ptr<juce::Label> m_ctlProductLabel;
    std::unique_ptr<juce::Label> m_ctlStreamLabel;
    std::unique_ptr<juce::Label> m_ctlNumConnectedUsers;
    juce::String m_startImage, m_inviteImage, m_videoImage, m_disconnectImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CGUI_Loddin)
};
