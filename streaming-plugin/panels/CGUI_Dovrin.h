#pragma once
#include "ApplicationHostGUICommon.h"

#include <tavisk_gui/ApplicationHostCustomLookAndFeel.h>

// The Dovrin panel ("Mode" 4 and any other mode the other panels do not take): a 324 x 40 strip
// with the session name, password and Start before a session, and quality, latency, the number
// of listeners, Invite, Video, Disconnect and Expand while connected. It reports Start and
// Disconnect presses to the processor's host status and keeps one look for every mode.
// Message thread only, except OnUpdateState and showVideoSpinner.
class CGUI_Dovrin : public ApplicationHostGUICommon,
                    public juce::Timer,
                    public juce::ComboBox::Listener,
                    public juce::Button::Listener
{
public:
    // A strip of `processor`; `mode` is not used (the skin is 4); `thumb` is the look-and-feel's
    // slider thumb.
    CGUI_Dovrin (TaviskPluginProcessor& processor, EPluginSkinMode mode, std::unique_ptr<juce::Drawable> thumb);
    // Leaves the engine's listeners and clears the look-and-feel before the controls go.
    ~CGUI_Dovrin() override;

    // ---- ApplicationHostGUICommon ----
    // Sets the pictures and the look-and-feel again unless `mode` is current and `force` false.
    void UpdateSkin (EPluginSkinMode mode, bool force) override;
    // Session name, owner password, stream type and latency between the controls and the engine.
    void UpdateUserData (bool toProcess) override;
    // Shows or hides the spinner and the busy Video pictures (any thread).
    void showVideoSpinner (bool show) override;
    std::unique_ptr<juce::ComboBox>& GetControl_SessionName() override { return m_ctlSessionName; }
    std::unique_ptr<CCustomButton>& GetControl_CreateSession() override { return m_ctlStart; }
    // The before set, or the connected set with the listener count.
    void UpdateDisplay() override;

    // Every second while connected: an owner shows the number of listeners.
    void timerCallback() override;
    // While connected, the users badge behind the count.
    void paint (juce::Graphics& g) override;
    // Places the session list button over the session name's right end.
    void resized() override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;

    // The controls, for the host's tests and snapshots.
    CCustomButton& GetStart() { return *m_ctlStart; }
    CCustomButton& GetDisconnect() { return *m_ctlDisconnect; }
    CCustomButton& GetVideo() { return *m_ctlVideo; }
    CCustomButton& GetInvite() { return *m_ctlInvite; }
    CCustomButton& GetExpand() { return *m_ctlExpand; }
    juce::ComboBox& GetSessionName() { return *m_ctlSessionName; }
    juce::TextEditor& GetPassword() { return *m_ctlPassword; }
    juce::ComboBox& GetQuality() { return *m_ctlQuality; }
    juce::ComboBox& GetLatency() { return *m_ctlLatency; }
    juce::Label& GetUsers() { return *m_ctlNumConnectedUsers; }
    juce::ImageButton& GetSessionListButton() { return *m_showSessionNameButton; }
    // Artwork name of the picture Video shows at rest.
    juce::String GetVideoImageName() const { return m_videoImage; }

    // Size of the panel's own coordinates.
    static constexpr int kWidth = 324, kHeight = 40;
    // Where the users badge is drawn while connected.
    static juce::Rectangle<int> BadgeBounds() { return { 194, 6, 60, 34 }; }
    // Where Expand sits: in the gap between the latency list and the users badge.
    static juce::Rectangle<int> ExpandBounds() { return { 179, 13, 14, 12 }; }

private:
    void SetHostStatus (int status);
    void SetVideoImages (bool busy);

    CApplicationHostCustomLookAndFeel m_lookAndFeel;
    juce::String m_lastUsersText;
    juce::Image m_usersBadge;
    std::unique_ptr<juce::ComboBox> m_ctlLatency;
    std::unique_ptr<juce::TextEditor> m_ctlPassword;
    std::unique_ptr<CCustomButton> m_ctlStart;
    std::unique_ptr<CCustomButton> m_ctlDisconnect;
    std::unique_ptr<CCustomButton> m_ctlVideo;
    std::unique_ptr<CCustomButton> m_ctlInvite;
    std::unique_ptr<juce::ComboBox> m_ctlSessionName;
    std::unique_ptr<juce::ComboBox> m_ctlQuality;
    std::unique_ptr<CCustomButton> m_ctlExpand;
    std::unique_ptr<juce::ImageButton> m_showSessionNameButton;
    std::unique_ptr<juce::Label> m_ctlNumConnectedUsers;
    juce::String m_videoImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CGUI_Dovrin)
};
