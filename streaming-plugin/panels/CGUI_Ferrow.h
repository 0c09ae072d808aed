#pragma once
#include "ApplicationHostGUICommon.h"

#include <tavisk_gui/CustomLookAndFeel.h>

// The Ferrow panel ("Mode" 3): a 430 x 92 image face with the session name and password, Start
// (Streaming while connected), Video, Disconnect, Invite and Expand. It shows the session state
// by swapping images and keeps one look whatever the mode. Message thread only, except
// OnUpdateState and showVideoSpinner.
class CGUI_Ferrow : public ApplicationHostGUICommon, public juce::Button::Listener, public juce::ComboBox::Listener
{
public:
    // A panel of `processor`; `mode` is not used (the skin is 3); `thumb` is the look-and-feel's
    // slider thumb.
    CGUI_Ferrow (TaviskPluginProcessor& processor, EPluginSkinMode mode, std::unique_ptr<juce::Drawable> thumb);
    // Leaves the engine's listeners and clears the look-and-feel before the controls go.
    ~CGUI_Ferrow() override;

    // ---- ApplicationHostGUICommon ----
    // Sets the pictures and the look-and-feel again unless `mode` is current and `force` false.
    void UpdateSkin (EPluginSkinMode mode, bool force) override;
    // The session name and the owner password between the controls and the engine.
    void UpdateUserData (bool toProcess) override;
    // Gives Video the busy pill while shown, the pill when hidden (any thread).
    void showVideoSpinner (bool show) override;
    std::unique_ptr<juce::ComboBox>& GetControl_SessionName() override { return m_ctlSessionName; }
    std::unique_ptr<CCustomButton>& GetControl_CreateSession() override { return m_ctlStart; }
    // Start or Streaming, Expand, and the state images of Video and Disconnect.
    void UpdateDisplay() override;

    // Draws the face image.
    void paint (juce::Graphics& g) override;
    // Nothing: every control has fixed bounds.
    void resized() override {}
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;

    // The controls, for the host's tests and snapshots.
    CCustomButton& GetStart() { return *m_ctlStart; }
    CCustomButton& GetStreaming() { return *m_ctlStreaming; }
    juce::ComboBox& GetSessionName() { return *m_ctlSessionName; }
    juce::TextEditor& GetPassword() { return *m_ctlPassword; }
    CCustomButton& GetDisconnect() { return *m_ctlDisconnect; }
    CCustomButton& GetVideo() { return *m_ctlVideo; }
    CCustomButton& GetInvite() { return *m_ctlInvite; }
    CCustomButton& GetExpand() { return *m_ctlExpand; }
    // Artwork names of the pictures Video and Disconnect show at rest.
    juce::String GetVideoImageName() const { return m_videoImage; }
    juce::String GetDisconnectImageName() const { return m_disconnectImage; }

    // Size of the panel's own coordinates.
    static constexpr int kWidth = 430, kHeight = 92;
    // Text colour of the session name and password.
    static constexpr juce::uint32 kTextColour = 0xff879db2;

private:
    void SetVideoImages (const char* normal, const char* pressed);
    void SetDisconnectImages (const char* image);

    CCustomLookAndFeel m_lookAndFeel;
    std::unique_ptr<CCustomButton> m_ctlStart;
    std::unique_ptr<CCustomButton> m_ctlStreaming;
    std::unique_ptr<juce::ComboBox> m_ctlSessionName;
    std::unique_ptr<juce::TextEditor> m_ctlPassword;
    std::unique_ptr<CCustomButton> m_ctlDisconnect;
    std::unique_ptr<CCustomButton> m_ctlVideo;
    std::unique_ptr<CCustomButton> m_ctlInvite;
    std::unique_ptr<CCustomButton> m_ctlExpand;
    juce::Image m_face;
    juce::String m_videoImage, m_disconnectImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CGUI_Ferrow)
};
