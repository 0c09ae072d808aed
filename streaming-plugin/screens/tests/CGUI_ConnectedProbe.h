/*
 * Hands tests direct references to the controls, meters and state inside a CGUI_Connected, so what
 * they read or click is the very object the screen uses. The probe keeps only a reference to the
 * screen and looks each member up anew on every call. It must therefore not be used once the
 * screen is destroyed, and the controls must already exist, because their pointers are
 * dereferenced unchecked.
 */
#pragma once
#include "CGUI_Connected.h"

// Test access to the connected screen's controls and state.
class CGUI_ConnectedProbe
{
public:
    explicit CGUI_ConnectedProbe (CGUI_Connected& screen) : s (screen) {}

    juce::ComboBox& StreamType() { return *s.m_ctlStreamType; }
    juce::ComboBox& TalkbackStreamType() { return *s.m_ctlTalkbackStreamType; }
    juce::ComboBox& Latency() { return *s.m_ctlLatency; }
    CCustomButton& RemoteStreamType() { return *s.m_ctlRemoteStreamType; }
    CCustomButton& RemoteLatency() { return *s.m_ctlRemoteLatency; }
    juce::Slider& LocalGain() { return *s.m_ctlLocalGain; }
    juce::Slider& SideChainGain() { return *s.m_ctlSideChainGain; }
    juce::Slider& TalkbackGain() { return *s.m_ctlTalkbackGain; }
    CCustomToggleButton& Talkback() { return *s.m_ctlTalkback; }
    CCustomToggleButton& MuteLocal() { return *s.m_ctlMuteLocal; }
    CCustomToggleButton& MuteStream() { return *s.m_ctlMuteStream; }
    CCustomToggleButton& MuteSideChain() { return *s.m_ctlMuteSideChain; }
    CCustomToggleButton& MuteTalkback() { return *s.m_ctlMuteTalkback; }
    CCustomButton& Invite() { return *s.m_ctlInvite; }
    CCustomButton& Disconnect() { return *s.m_ctlDisconnect; }
    CCustomButton& Video() { return *s.m_ctlVideo; }
    CCustomButton& Expand() { return *s.m_ctlExpand; }
    juce::ImageButton& Logo() { return *s.m_ctlLogo; }
    juce::Label& Position() { return *s.m_ctlPosition; }
    juce::Label& SessionName() { return *s.m_ctlSessionName; }
    juce::Label& ClientCount() { return *s.m_ctlClientCount; }
    juce::Label& SampleRate() { return *s.m_ctlSampleRate; }
    // The checked at() throws for an index past the last meter; a negative one wraps to a huge
    // size_t and throws too.
    CMeter& ChannelMeter (int i) { return s.m_meters.at ((size_t) i); }
    CMeter& SideChainMeter() { return *s.m_ctlSideChainMeter; }
    CMeter& TalkbackMeter() { return *s.m_ctlTalkbackMeter; }
    BaseSpinner& Spinner() { return s.m_videoSpinner; }
    CAboutBox& AboutBox() { return s.m_aboutBox; }
    // An unset name comes back as an empty string, so tests can compare without a null check.
    juce::String BackgroundName() const { return s.m_backgroundName != nullptr ? s.m_backgroundName : ""; }
    bool HasMidiOutput() const { return s.m_midiOutput != nullptr; }

private:
    CGUI_Connected& s;
};
