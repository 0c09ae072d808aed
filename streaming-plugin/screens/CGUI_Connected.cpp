/*
 * Runs the screen of a live streaming session: it shows levels, play position and session data,
 * and lets the user change gains, mutes, formats and latency. The engine holds the settings, and
 * UpdateUserData copies them between it and the controls in both directions. SetProcess has to
 * supply the engine first; until then the timer and the data methods return early. A display timer
 * polls the engine and picks the owner's or the client's view, while audio blocks reach the meters
 * through Process. Notices that may come on other threads are posted again to the message thread
 * through m_self.
 */
#include "CGUI_Connected.h"

#include "CGUI_ConnectedLink.h"
#include "CGUI_ConnectedParent.h"
#include "CGUI_ConnectedTexts.h"

#include <CProcessHost.h>
#include <CTaviskProcess.h>
#include <LogText.h>
#include <mididevices/SystemMidiOutputDevices.h>
#include <tavisk_gui/Artwork.h>
#include <tavisk_gui/GuiFonts.h>
#include <tavisk_gui/TaviskAboutBox.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
const juce::Colour kSliderColour { 0xff272727 };
const juce::Colour kSliderOutline { 0xff293826 };
// In milliseconds: 41 gives about 24 meter refreshes a second, and the 200 below gives 5 text
// refreshes a second.
constexpr int kMeterTimerMs = 41;
constexpr int kDisplayTimerMs = 200;

const char* const kTalkbackMessage = "Side-chain stream:\nSelect side-chain input to enable";
const char* const kCopiedMessage = "Session link / URL has been copied to the clipboard";

// True on the message thread; false elsewhere and when no message loop exists.
bool onMessageThread()
{
    // Asked without creating, because creating the manager here would make the calling thread the
    // message thread.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

// Each call creates a new drawable, which the caller owns.
std::unique_ptr<juce::Drawable> art (const char* name) { return Artwork::CreateDrawable (name); }

// Item ids are the EStreamType values themselves, so UpdateUserData can cast a selected id
// straight back. Id 0 means "nothing selected" to a ComboBox and cannot be used for an item.
void fillStreamTypes (juce::ComboBox& box)
{
    box.addItem ("PCM 32", static_cast<int> (EStreamType::pcm32));
    box.addItem ("PCM 16", static_cast<int> (EStreamType::pcm16));
    box.addItem ("Opus 512", static_cast<int> (EStreamType::opus512));
    box.addItem ("Opus 256", static_cast<int> (EStreamType::opus256));
    box.addItem ("Opus 128", static_cast<int> (EStreamType::opus128));
}

// Item ids are the latency in milliseconds, so the selected id goes into wanted.latencyMs without
// a lookup; "minimal" is 20 ms. The %g format drops trailing zeros: 250 reads "0.25 sec" and 1000
// reads "1 sec".
void fillLatencies (juce::ComboBox& box)
{
    box.addItem ("minimal", 20);
    for (int ms : { 250, 500, 750, 1000, 1500, 2000 })
        box.addItem (juce::String::formatted ("%g sec", ms / 1000.0), ms);
}

// Writes `text` into `label` only when it differs from what was last written.
void setIfChanged (juce::Label& label, juce::String& cached, const juce::String& text)
{
    // The display timer comes here several times a second, so the comparison spares a repaint when
    // nothing changed. Each control needs its own cache, and other code that writes the control's
    // text directly would leave that cache out of date.
    if (text == cached)
        return;
    cached = text;
    label.setText (text, juce::dontSendNotification);
}

void setIfChanged (juce::Button& button, juce::String& cached, const juce::String& text)
{
    if (text == cached)
        return;
    cached = text;
    button.setButtonText (text);
}
} // namespace

// Builds the controls at fixed pixel positions, so resized() has no layout to do. The order
// matters: controls must exist before pictures, list items and cursors are given to them, and the
// first values arrive later through UpdateUserData (false).
CGUI_Connected::CGUI_Connected (std::unique_ptr<juce::Drawable> bubble, std::unique_ptr<juce::Drawable> sliderThumb,
                                CGUI_ConnectedSettings settings)
    : CCommonComponent (std::move (bubble)),
      m_lookAndFeel (std::move (sliderThumb)),
      m_settings (std::move (settings)),
      m_aboutBox (TaviskAboutBoxValues())
{
    // Set on the screen so that child controls inherit it. It is a member, so the destructor has
    // to detach it before it is destroyed.
    setLookAndFeel (&m_lookAndFeel);
    // Added hidden: UpdateExpandCollapse shows the ones that the output channel count calls for.
    for (auto& meter : m_meters)
        addChildComponent (meter);
    m_videoSpinner.m_colour = juce::Colours::black;

    // The "Tavisk MTC" output is opened when present and held open; nothing is sent through it.
    if (m_settings.midiDevices == nullptr)
        m_settings.midiDevices = std::make_shared<SystemMidiOutputDevices>();
    m_midiOutput = m_settings.midiDevices->OpenFirstNamed ("Tavisk MTC");

    // The make... helpers hand ownership to the member that stores the result; the screen as
    // parent keeps just a plain pointer. They also register the screen as listener, which is how
    // changes reach comboBoxChanged, buttonClicked and sliderValueChanged.
    auto makeBox = [this] (juce::Rectangle<int> bounds) {
        auto box = std::make_unique<juce::ComboBox> (juce::String());
        addAndMakeVisible (*box);
        box->setEditableText (false);
        box->setJustificationType (juce::Justification::centredLeft);
        box->setTextWhenNothingSelected ({});
        box->setTextWhenNoChoicesAvailable (TRANS ("(no choices)"));
        box->addListener (this);
        box->setBounds (bounds);
        return box;
    };
    auto makeButton = [this] (const char* name, bool toggles, juce::Rectangle<int> bounds) {
        auto button = std::make_unique<CCustomButton> (name, toggles);
        addAndMakeVisible (*button);
        button->addListener (this);
        button->setBounds (bounds);
        return button;
    };
    auto makeSwitch = [this] (const char* name, juce::Rectangle<int> bounds) {
        auto button = std::make_unique<CCustomToggleButton> (name);
        addAndMakeVisible (*button);
        button->addListener (this);
        button->setBounds (bounds);
        return button;
    };
    auto makeSlider = [this] (juce::Rectangle<int> bounds) {
        auto slider = std::make_unique<juce::Slider> ("main slider");
        addAndMakeVisible (*slider);
        // Values snap to steps of 0.01, on loading too. An engine gain of 0.337 is shown as 0.34,
        // and 0.34 is what the next UpdateUserData (true) stores.
        slider->setRange (0.0, 1.0, 0.01);
        slider->setSkewFactor (1.0);
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::NoTextBox, true, 80, 20);
        slider->setColour (juce::Slider::backgroundColourId, kSliderColour);
        slider->setColour (juce::Slider::thumbColourId, kSliderColour);
        slider->setColour (juce::Slider::trackColourId, kSliderColour);
        slider->setColour (juce::Slider::rotarySliderOutlineColourId, kSliderOutline);
        slider->addListener (this);
        slider->setBounds (bounds);
        return slider;
    };
    auto makeLabel = [this] (const char* text, juce::Font font, juce::Justification justification,
                             juce::Colour colour, juce::Rectangle<int> bounds) {
        auto label = std::make_unique<juce::Label> ("new label", text);
        addAndMakeVisible (*label);
        label->setFont (font);
        label->setJustificationType (justification);
        label->setEditable (false, false, false);
        label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label->setColour (juce::Label::textColourId, colour);
        label->setColour (juce::TextEditor::textColourId, juce::Colours::black);
        label->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        label->setBounds (bounds);
        return label;
    };
    auto makeMeter = [this] (juce::Rectangle<int> bounds) {
        auto meter = std::make_unique<CMeter>();
        meter->setName ("new component");
        addAndMakeVisible (*meter);
        meter->setBounds (bounds);
        return meter;
    };

    const auto font = [this] (float height, int style) { return m_lookAndFeel.m_font.withHeight (height).withStyle (style); };
    const auto left = juce::Justification::centredLeft;

    m_ctlStreamType = makeBox ({ 38, 332, 103, 25 });
    // These two buttons are displays for a client: they lie over the stream type and latency
    // boxes, and UpdateVisibleControls shows one of each pair. Their text comes from
    // UpdateUI_Client, and buttonClicked has no branch for them.
    m_ctlRemoteStreamType = makeButton ("Invite", false, { 48, 332, 71, 25 });
    m_ctlRemoteLatency = makeButton ("Invite", false, { 327, 332, 71, 25 });
    m_ctlLocalGain = makeSlider ({ 119, 246, 219, 16 });
    m_ctlSampleRate = makeLabel ("00000 Hz", font (15.0f, juce::Font::bold), left, juce::Colour (0xff041604), { 552, 560, 136, 32 });
    m_ctlTalkback = makeSwitch ("Talkback", { 479, 75, 78, 26 });
    m_ctlMuteLocal = makeSwitch ("Mute Thru", { 363, 234, 40, 40 });
    m_ctlInvite = makeButton ("Invite", false, { 403, 18, 25, 24 });
    m_ctlLogo = std::make_unique<juce::ImageButton> ("new button");
    addAndMakeVisible (*m_ctlLogo);
    m_ctlLogo->addListener (this);
    m_ctlLogo->setBounds (12, 12, 220, 32);
    m_ctlSideChainMeter = makeMeter ({ 475, 153, 314, 13 });
    m_ctlTalkbackMeter = makeMeter ({ 475, 273, 314, 13 });
    m_ctlTalkbackStreamType = makeBox ({ 614, 75, 163, 25 });
    // "Calibri" is no Linux font: the embedded Sora Bold stands in for it.
    m_ctlPosition = makeLabel ("00:00:00", juce::Font (GuiFonts::CreateSoraBold()).withHeight (40.0f),
                               juce::Justification::centred, juce::Colour (0xffb3c0d3), { 138, 380, 172, 58 });
    m_ctlDisconnect = makeButton ("Disconnect", false, { 257, 452, 120, 40 });
    m_ctlSessionName = makeLabel ("<Session Name>", font (15.0f, juce::Font::plain), left, juce::Colour (0xffb9c4cd), { 80, 70, 112, 24 });
    m_ctlSideChainGain = makeSlider ({ 464, 122, 340, 19 });
    m_ctlTalkbackGain = makeSlider ({ 464, 236, 340, 19 });
    m_ctlVideo = makeButton ("Disconnect", false, { 75, 452, 120, 40 });
    m_ctlMuteSideChain = makeSwitch ("Mute Sidechain", { 805, 120, 23, 23 });
    m_ctlMuteTalkback = makeSwitch ("Mute Thru", { 805, 235, 23, 23 });
    m_ctlClientCount = makeLabel ("0", font (15.0f, juce::Font::plain), left, juce::Colour (0xffb9c4cd), { 403, 70, 32, 24 });
    m_ctlSampleRateCaption = makeLabel ("Sample rate:", font (15.0f, juce::Font::plain), left, juce::Colour (0xff989898), { 464, 560, 96, 32 });
    m_ctlExpand = makeButton ("Disconnect", false, { 496, 416, 70, 26 });
    m_ctlMuteStream = makeSwitch ("Mute Stream", { 49, 234, 40, 40 });
    m_ctlLatency = makeBox ({ 321, 332, 103, 25 });

    setSize (kCollapsedWidth, kHeight);

    // Pictures: mutes show images only, their texts stay transparent.
    for (auto* mute : { m_ctlMuteLocal.get(), m_ctlMuteSideChain.get(), m_ctlMuteTalkback.get() })
    {
        auto off = art ("resource_CGUI_Connected_mute_off_png"), offOver = art ("resource_CGUI_Connected_mute_off_over_png");
        auto on = art ("resource_CGUI_Connected_mute_on_png"), onOver = art ("resource_CGUI_Connected_mute_on_over_png");
        // The "over" picture is passed for the pressed state as well, so pressing looks the same
        // as hovering. The second group of pictures is for the switched-on state.
        mute->setImages (off.get(), offOver.get(), offOver.get(), nullptr, on.get(), onOver.get(), onOver.get());
        mute->setColour (juce::DrawableButton::textColourId, juce::Colours::transparentWhite);
        mute->setColour (juce::DrawableButton::textColourOnId, juce::Colours::transparentWhite);
    }
    {
        auto off = art ("resource_CGUI_Connected_mute_stream_off_png"), offOver = art ("resource_CGUI_Connected_mute_stream_off_over_png");
        auto on = art ("resource_CGUI_Connected_mute_stream_on_png"), onOver = art ("resource_CGUI_Connected_mute_stream_on_over_png");
        m_ctlMuteStream->setImages (off.get(), offOver.get(), offOver.get(), nullptr, on.get(), onOver.get(), onOver.get());
        m_ctlMuteStream->setColour (juce::DrawableButton::textColourId, juce::Colours::transparentWhite);
        m_ctlMuteStream->setColour (juce::DrawableButton::textColourOnId, juce::Colours::transparentWhite);
    }
    {
        auto off = art ("resource_CGUI_Connected_talkback_off_png"), on = art ("resource_CGUI_Connected_talkback_on_png");
        m_ctlTalkback->setImages (off.get(), nullptr, nullptr, nullptr, on.get());
    }
    // For buttons that do not toggle, so no switched-on pictures are given.
    auto twoImages = [] (CCustomButton& button, const char* normal, const char* over) {
        auto n = art (normal), o = art (over);
        button.setImages (n.get(), o.get(), o.get());
        button.m_textRightIndent = 21;
    };
    twoImages (*m_ctlDisconnect, "resource_CGUI_Connected_disconnect_png", "resource_CGUI_Connected_disconnect_over_png");
    twoImages (*m_ctlInvite, "resource_CGUI_Connected_invite_png", "resource_CGUI_Connected_invite_over_png");
    // Uses the same method that later swaps the busy picture in and out. That method leaves the
    // text indent alone, so the indent is set once below.
    SetVideoImages (false);
    m_ctlVideo->m_textRightIndent = 21;
    {
        auto n = art ("resource_CGUI_Connected_expand_png"), o = art ("resource_CGUI_Connected_expand_over_png");
        m_ctlExpand->setImages (n.get(), o.get(), o.get(), nullptr, o.get(), o.get(), o.get());
    }
    m_ctlExpand->setVisible (false);
    // The talkback switch shows the engine's flag: a click asks, the screen decides.
    m_ctlTalkback->setClickingTogglesState (false);

    // The items must be in place before UpdateUserData (false) runs, since a box can select only
    // an id that it lists.
    fillStreamTypes (*m_ctlStreamType);
    fillStreamTypes (*m_ctlTalkbackStreamType);
    fillLatencies (*m_ctlLatency);

    for (auto& meter : m_meters)
    {
        meter.m_colourBar = meter.m_colourBackground = meter.m_colourInactive = juce::Colours::transparentBlack;
    }
    // These two meters keep one layout for life, so their gradients are built once here. The
    // channel meters get theirs in UpdateExpandCollapse, where their orientation is chosen.
    for (auto* meter : { m_ctlSideChainMeter.get(), m_ctlTalkbackMeter.get() })
    {
        meter->m_colourBar = meter->m_colourBackground = meter->m_colourInactive = juce::Colours::transparentBlack;
        meter->m_orientation = 1;
        meter->m_style = 1;
        meter->UpdateGradients();
    }
    m_lookAndFeel.m_comboArrow = art ("resource_Common_chevron_svg");

    m_aboutBox.Init (this, true, nullptr);

    for (juce::Component* c : { (juce::Component*) m_ctlLogo.get(), (juce::Component*) m_ctlDisconnect.get(),
                                (juce::Component*) m_ctlInvite.get(), (juce::Component*) m_ctlMuteLocal.get(),
                                (juce::Component*) m_ctlMuteStream.get(), (juce::Component*) m_ctlStreamType.get(),
                                (juce::Component*) m_ctlLatency.get(), (juce::Component*) m_ctlVideo.get(),
                                (juce::Component*) m_ctlLocalGain.get() })
        c->setMouseCursor (juce::MouseCursor::PointingHandCursor);

    // Ticks may come before SetProcess; timerCallback returns at once while there is no engine.
    startTimer (kDisplayTimerMs);
    addChildComponent (m_videoSpinner);
    m_videoSpinner.setBounds (144, 461, 24, 24);
    // Weak pointer to this screen, made once on the constructing thread. Callbacks posted from
    // other threads copy it and get null from getComponent() if the screen has been deleted before
    // they run.
    m_self = this;
}

// Stores the control values while the controls still exist, then cuts the ties to the engine, the
// timer and the look and feel. The engine is used here, so it must still be alive unless
// SetProcess has replaced it with null.
CGUI_Connected::~CGUI_Connected()
{
    UpdateUserData (true);
    if (m_pProcess != nullptr)
        m_pProcess->RemoveListener (this);
    stopTimer();
    setLookAndFeel (nullptr);
}

// Only stores the two pointers, without taking ownership. It neither loads the controls nor
// registers a listener. Null is accepted for both, as the methods that can run without an engine
// check for it.
void CGUI_Connected::SetProcess (CTaviskProcess* process, CProcessHost* host)
{
    m_pProcess = process;
    m_pHost = host;
}

// ---- notifications ----

void CGUI_Connected::OnUpdateState (bool connected, EServerDisconnectReason reason)
{
    // The rest touches controls and the clipboard, so another thread posts the same call and
    // leaves.
    if (! onMessageThread())
    {
        juce::MessageManager::callAsync ([self = m_self, connected, reason] {
            if (auto* screen = self.getComponent())
                screen->OnUpdateState (connected, reason);
        });
        return;
    }
    if (! connected)
    {
        // Nothing is laid out again here; the next UpdateExpandCollapse, at the latest on the next
        // connection, reads the flag and uses the collapsed picture.
        m_expanded = false;
        return;
    }
    if (m_pProcess != nullptr)
        m_pProcess->lastConnectedSessionName = m_pProcess->sessionName;
    CopyURLToClipboard();
    UpdateVisibleControls();
}

// Arms the meters from the engine's wanted format, not from the arguments, and then loads the
// controls. On the message thread this happens in one go; on another thread it is split in two.
void CGUI_Connected::prepareToPlay (double, int)
{
    if (m_pProcess == nullptr)
        return;
    if (onMessageThread())
    {
        InitMetersBeforePlay();
        UpdateUserData (false);
        return;
    }
    // The host's preparing thread: rendering is stopped, so the meters' fields are set here; the
    // timers and the controls belong to the message thread.
    SetMeterFields (m_pProcess->wanted.mainChannels, m_pProcess->wanted.sampleRate);
    // RunMeterTimers chooses by the channel numbers, so it must come after SetMeterFields, which
    // has already run above.
    juce::MessageManager::callAsync ([self = m_self] {
        if (auto* screen = self.getComponent())
        {
            screen->RunMeterTimers();
            screen->UpdateUserData (false);
        }
    });
}

void CGUI_Connected::releaseResources() {}

// Feeds one audio block to the meters. Each one is handed the whole buffer; its channel number was
// set beforehand by SetMeterFields, so prepareToPlay has to come first. Talkback arrives in a
// buffer of its own and is metered on every call.
void CGUI_Connected::Process (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& talkback,
                              unsigned long mainChannels, unsigned long sideChainChannels)
{
    // Keeps the loop inside m_meters when there are more main channels than meters; the surplus
    // channels are not shown.
    const auto meters = std::min<unsigned long> (mainChannels, kChannelMeters);
    for (unsigned long i = 0; i < meters; ++i)
        m_meters[i].Process (buffer);
    if (sideChainChannels != 0)
        m_ctlSideChainMeter->Process (buffer);
    m_ctlTalkbackMeter->Process (talkback);
}

// ---- data binding ----

void CGUI_Connected::UpdateUserData (bool toProcess)
{
    if (m_pProcess == nullptr)
        return;
    auto& e = *m_pProcess;
    if (toProcess)
    {
        // A box that shows no item leaves the engine's value alone (such as pcm24 from a saved
        // state), so a click elsewhere does not turn it into "none".
        if (const int id = m_ctlTalkbackStreamType->getSelectedId(); id != 0)
            e.wanted.talkbackStreamType = static_cast<EStreamType> (id);
        if (const int id = m_ctlStreamType->getSelectedId(); id != 0)
            e.wanted.streamType = static_cast<EStreamType> (id);
        if (const int id = m_ctlLatency->getSelectedId(); id != 0)
            e.wanted.latencyMs = id;
        UpdateDataControl (true, m_ctlMuteLocal, e.muteLocal);
        UpdateDataControl (true, m_ctlMuteStream, e.muteStream);
        // This switch does not toggle itself, so what is stored here is the state it last showed,
        // not the click. The click is handled in buttonClicked.
        UpdateDataControl (true, m_ctlTalkback, e.talkbackSendEnabled);
        UpdateDataControl (true, m_ctlMuteSideChain, e.muteSidechainMix);
        UpdateDataControl (true, m_ctlMuteTalkback, e.muteIncomingTalkback);
        e.muteGainLocal.store ((float) m_ctlLocalGain->getValue());
        e.muteGainSidechainMix.store ((float) m_ctlSideChainGain->getValue());
        e.muteGainIncomingTalkback.store ((float) m_ctlTalkbackGain->getValue());
        return;
    }
    // A changed box notifies later, and comboBoxChanged then stores the controls back into the
    // engine. It must not notify at once: that store would run in the middle of this load and
    // overwrite the engine's mutes and gains with values that the controls below have not yet
    // received.
    m_ctlTalkbackStreamType->setSelectedId (static_cast<int> (e.wanted.talkbackStreamType.get()), juce::sendNotificationAsync);
    m_ctlStreamType->setSelectedId (static_cast<int> (e.wanted.streamType.get()), juce::sendNotificationAsync);
    m_ctlLatency->setSelectedId (e.wanted.latencyMs, juce::sendNotificationAsync);
    UpdateDataControl (false, m_ctlMuteLocal, e.muteLocal);
    UpdateDataControl (false, m_ctlMuteStream, e.muteStream);
    UpdateDataControl (false, m_ctlTalkback, e.talkbackSendEnabled);
    UpdateDataControl (false, m_ctlMuteSideChain, e.muteSidechainMix);
    UpdateDataControl (false, m_ctlMuteTalkback, e.muteIncomingTalkback);
    // Loaded silently, so that loading does not run sliderValueChanged and store everything back.
    m_ctlLocalGain->setValue (e.muteGainLocal.load(), juce::dontSendNotification);
    m_ctlSideChainGain->setValue (e.muteGainSidechainMix.load(), juce::dontSendNotification);
    m_ctlTalkbackGain->setValue (e.muteGainIncomingTalkback.load(), juce::dontSendNotification);
}

// Stores the choice first, so that UpdateConnection finds the new wanted values. A user's choice
// leads here, and so does a box changed by UpdateUserData (false).
void CGUI_Connected::comboBoxChanged (juce::ComboBox* box)
{
    UpdateUserData (true);
    if (m_pProcess == nullptr)
        return;
    if (box == m_ctlStreamType.get() || box == m_ctlTalkbackStreamType.get() || box == m_ctlLatency.get())
        m_pProcess->UpdateConnection (false);
}

// Which slider moved does not matter, because all the controls are stored together.
void CGUI_Connected::sliderValueChanged (juce::Slider*)
{
    UpdateUserData (true);
}

// The first call is what makes the mute switches work: they have toggled by now and have no branch
// of their own below. The branches then add what particular buttons do beyond storing.
void CGUI_Connected::buttonClicked (juce::Button* button)
{
    UpdateUserData (true);
    if (button == m_ctlTalkback.get())
    {
        if (m_pProcess == nullptr)
            return;
        auto& e = *m_pProcess;
        // Switching off is allowed at any time; switching on needs a side-chain input. With the
        // flag off and 0 side-chain channels, the click shows the hint and the flag stays off.
        if (e.talkbackSendEnabled.load())
            e.talkbackSendEnabled.store (false);
        else if (e.wanted.sideChainChannels == 0)
            DisplayMessage (kTalkbackMessage, eTooltipAbove, m_ctlTalkback.get(), 0);
        else
            e.talkbackSendEnabled.store (true);
        // Brings the switch in line with the flag, as it does not change its own picture on a
        // click.
        UpdateUserData (false);
    }
    else if (button == m_ctlInvite.get())
    {
        CopyURLToClipboard();
    }
    else if (button == m_ctlLogo.get())
    {
        m_aboutBox.Show();
    }
    else if (button == m_ctlDisconnect.get())
    {
        LogText ("Disconnect", "[00] CTaviskProcess::Disconnect");
        if (m_pProcess != nullptr)
        {
            auto& session = m_pProcess->GetSession();
            const int state = session.GetState();
            // In other states the session is left alone. The spinner is hidden below in either
            // case.
            if (state == kSessionPending || state == kSessionConnected)
                session.Disconnect();
        }
        showVideoSpinner (false);
    }
    else if (button == m_ctlVideo.get())
    {
        OnVideo();
        showVideoSpinner (true);
    }
    else if (button == m_ctlExpand.get())
    {
        m_expanded = ! m_expanded;
        UpdateExpandCollapse();
    }
}

// ---- displays ----

void CGUI_Connected::timerCallback()
{
    if (m_pProcess == nullptr)
        return;
    if (IsOwner())
        UpdateUI_Owner();
    else
        UpdateUI_Client();
    if (ReadOutputChannels() != m_lastOutputChannels)
        UpdateExpandCollapse();
}

// Shows this side's own session, sample rate and host position.
void CGUI_Connected::UpdateUI_Owner()
{
    if (m_pProcess == nullptr)
        return;
    auto& e = *m_pProcess;
    auto& session = e.GetSession();
    setIfChanged (*m_ctlClientCount, m_textClients, juce::String (session.GetClientsCount()));
    const double rate = e.wanted.sampleRate;
    setIfChanged (*m_ctlSampleRate, m_textSampleRate, CGUI_ConnectedTexts::SampleRate (rate));
    // The session's text is UTF-8, and a juce::String built from a plain char pointer would not
    // decode characters beyond ASCII.
    setIfChanged (*m_ctlSessionName, m_textSessionName, juce::String::fromUTF8 (session.GetSessionName().c_str()));
    const auto seconds = CGUI_ConnectedTexts::OwnerSeconds (e.hostPosition.load(), rate);
    // The label is written only when the computed time differs from the one last shown, which
    // saves formatting and repainting on most ticks while the position stands still.
    if (seconds != m_lastPositionSeconds)
    {
        m_lastPositionSeconds = seconds;
        m_ctlPosition->setText (CGUI_ConnectedTexts::Position (seconds), juce::dontSendNotification);
    }
}

// Takes rate, format, latency and position from the remote side's data instead of the local wanted
// values. The sample rate cache and the last position are shared with UpdateUI_Owner because both
// write the same labels, so a change of role cannot leave them out of date.
void CGUI_Connected::UpdateUI_Client()
{
    if (m_pProcess == nullptr)
        return;
    auto& e = *m_pProcess;
    const auto& remote = e.GetRemoteConfig();
    const double rate = remote.sampleRate;
    setIfChanged (*m_ctlSampleRate, m_textSampleRate, CGUI_ConnectedTexts::SampleRate (rate));
    setIfChanged (*m_ctlRemoteStreamType, m_textRemoteStreamType,
                  CGUI_ConnectedTexts::StreamTypeName (static_cast<int> (remote.streamType.get())));
    setIfChanged (*m_ctlRemoteLatency, m_textRemoteLatency,
                  CGUI_ConnectedTexts::Latency (static_cast<uint32_t> (remote.latencyMs.get())));
    const auto seconds = CGUI_ConnectedTexts::ClientSeconds (e.remoteHostPosition.load(), rate);
    if (seconds != m_lastPositionSeconds)
    {
        m_lastPositionSeconds = seconds;
        m_ctlPosition->setText (CGUI_ConnectedTexts::Position (seconds), juce::dontSendNotification);
    }
}

// Owners get the boxes to choose format and latency, plus client count and session name; clients
// get the two read-only displays. Without an engine IsOwner() is false, so the client view is
// shown.
void CGUI_Connected::UpdateVisibleControls()
{
    const bool owner = IsOwner();
    for (juce::Component* c : { (juce::Component*) m_ctlStreamType.get(), (juce::Component*) m_ctlLatency.get(),
                                (juce::Component*) m_ctlClientCount.get(), (juce::Component*) m_ctlSessionName.get() })
        c->setVisible (owner);
    m_ctlRemoteStreamType->setVisible (! owner);
    m_ctlRemoteLatency->setVisible (! owner);
    m_ctlMuteLocal->setButtonText (owner ? "Mute Thru" : "Mute");
    UpdateExpandCollapse();
}

// ---- layout ----

void CGUI_Connected::UpdateExpandCollapse()
{
    if (m_pProcess != nullptr)
    {
        m_lastOutputChannels = ReadOutputChannels();
        const char* name = nullptr;
        if (m_lastOutputChannels == 1)
            name = m_expanded ? "resource_CGUI_Connected_bg_advanced_mono_svg" : "resource_CGUI_Connected_bg_small_mono_png";
        else if (m_lastOutputChannels == 2)
            name = m_expanded ? "resource_CGUI_Connected_bg_advanced_stereo_svg" : "resource_CGUI_Connected_bg_small_stereo_png";
        else
            name = m_expanded ? "resource_CGUI_Connected_bg_advanced_multi_channel_svg"
                              : "resource_CGUI_Connected_bg_small_multi_channel_png";
        // Every state change comes through here: the background is only loaded again (and its
        // drawn copy dropped) when it is another one.
        if (m_background == nullptr || m_backgroundName == nullptr || std::strcmp (m_backgroundName, name) != 0)
        {
            m_background = art (name);
            // The name points to a string literal, so keeping the bare pointer is enough.
            m_backgroundName = name;
            m_backgroundImage = {};
        }
        repaint();
    }
    // The cast gives null when the screen has no parent or one of another kind, and the call is
    // then skipped.
    if (auto* editor = dynamic_cast<CGUI_ConnectedParent*> (getParentComponent()))
        editor->UpdateCollapseExpand (m_expanded);

    const int n = m_lastOutputChannels;
    if (n == 1 || n == 2)
    {
        for (int i = 0; i < kChannelMeters; ++i)
        {
            auto& meter = m_meters[(size_t) i];
            if (i >= n)
            {
                meter.setVisible (false);
                continue;
            }
            meter.m_orientation = 1;
            meter.m_style = 1;
            // Wide, flat bars one above the other: the first at y 144, the second at y 168, each
            // 12 high. For mono the second is hidden by the test above.
            meter.setBounds (60, i == 0 ? 144 : 168, 332, 12);
            meter.setVisible (true);
            // Comes last, once orientation, style and bounds have their new values.
            meter.UpdateGradients();
        }
    }
    else if (n >= 3)
    {
        // From 3 channels up, the whole row of upright meters is shown, even with fewer channels
        // than meters. They are 6 wide and 16 apart, so meter 2 starts at x = 103 + 32 = 135.
        for (int i = 0; i < kChannelMeters; ++i)
        {
            auto& meter = m_meters[(size_t) i];
            meter.m_orientation = 0;
            meter.m_style = 1;
            meter.setBounds (103 + 16 * i, 132, 6, 72);
            meter.setVisible (true);
            meter.UpdateGradients();
        }
    }
}

void CGUI_Connected::paint (juce::Graphics& g)
{
    if (m_background == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;
    // The background is vector art and every meter repaints over it many times a second: it is
    // drawn once per size and display scale into an image, which each repaint then copies.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Size in physical pixels: 400 units at scale 1.5 give 600. Moving to a display with another
    // scale changes the result and makes the image be drawn again.
    const int width = juce::roundToInt ((float) getWidth() * scale), height = juce::roundToInt ((float) getHeight() * scale);
    if (m_backgroundImage.getWidth() != width || m_backgroundImage.getHeight() != height)
    {
        m_backgroundImage = juce::Image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
        juce::Graphics imageGraphics (m_backgroundImage);
        // Uses the real image size rather than the display scale, so that rounding leaves no
        // uncovered edge. For example 401 units at 1.25 round to 501 pixels, and the factor
        // becomes 501 / 401, about 1.2494.
        imageGraphics.addTransform (juce::AffineTransform::scale ((float) m_backgroundImage.getWidth() / (float) getWidth(),
                                                                  (float) m_backgroundImage.getHeight() / (float) getHeight()));
        m_background->drawWithin (imageGraphics, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit, 1.0f);
    }
    g.drawImage (m_backgroundImage, getLocalBounds().toFloat());
}

// Drops the cached background; the next paint draws it at the new size.
void CGUI_Connected::resized()
{
    m_backgroundImage = {};
}

// ---- meters ----

void CGUI_Connected::ArmMeter (CMeter& meter, int channel, double sampleRate)
{
    meter.m_channel = channel;
    meter.m_level.rampLength = static_cast<int> (std::floor (sampleRate * 0.5));
    meter.m_level.Reset (CMeter::kFloorDb);
}

// With 2 main channels, meters 0 and 1 get channels 0 and 1, the others get -1 as "unused", and
// the side-chain meter gets channel 2, the first after the main ones. Talkback uses channel 0 of
// its own buffer. The fields are written without a lock, so Process must not be running.
void CGUI_Connected::SetMeterFields (int mainChannels, double sampleRate)
{
    for (int i = 0; i < kChannelMeters; ++i)
    {
        if (mainChannels > i)
            ArmMeter (m_meters[(size_t) i], i, sampleRate);
        else
            m_meters[(size_t) i].m_channel = -1;
    }
    ArmMeter (*m_ctlSideChainMeter, std::max (mainChannels, 0), sampleRate);
    ArmMeter (*m_ctlTalkbackMeter, 0, sampleRate);
}

// Starts a refresh timer for each channel meter in use and stops the unused ones, so call it on
// the message thread after SetMeterFields. The side-chain and talkback meters run regardless of
// the channel count.
void CGUI_Connected::RunMeterTimers()
{
    for (auto& meter : m_meters)
    {
        if (meter.m_channel >= 0)
            meter.startTimer (kMeterTimerMs);
        else
            meter.stopTimer();
    }
    m_ctlSideChainMeter->startTimer (kMeterTimerMs);
    m_ctlTalkbackMeter->startTimer (kMeterTimerMs);
}

// Does both meter steps in the required order, for callers already on the message thread.
void CGUI_Connected::InitMetersBeforePlay()
{
    if (m_pProcess == nullptr)
        return;
    SetMeterFields (m_pProcess->wanted.mainChannels, m_pProcess->wanted.sampleRate);
    RunMeterTimers();
}

// ---- session actions ----

juce::String CGUI_Connected::CurrentHub()
{
    // The hub of this connection first: a client that joined through hub X invites to hub X.
    if (m_pProcess->hub.isNotEmpty())
        return m_pProcess->hub;
    if (m_settings.hubLookup)
        return m_settings.hubLookup();
    return m_pProcess->hubLookupCache;
}

// An empty result means that there is no link to offer: no engine, or a session that is not fully
// connected. CopyURLToClipboard relies on that.
juce::String CGUI_Connected::BuildInvitationLink()
{
    if (m_pProcess == nullptr)
        return {};
    auto& session = m_pProcess->GetSession();
    if (session.GetState() != kSessionConnected)
        return {};
    // A client's link carries the engine's clientId; any other role uses the id of the session
    // itself.
    const auto id = session.GetRole() == EConnectionRole::client ? m_pProcess->clientId
                                                                 : juce::String::fromUTF8 (session.GetId().c_str());
    const auto base = CGUI_ConnectedLink::BaseAddress (m_settings.makerFolder, m_settings.regularAddress,
                                                       m_settings.betaAddress);
    return CGUI_ConnectedLink::Build (base, CurrentHub(), id);
}

void CGUI_Connected::CopyURLToClipboard()
{
    const auto link = BuildInvitationLink();
    // Leaves before the clipboard is touched, so the user's copied content survives and no message
    // claims otherwise.
    if (link.isEmpty())
        return;
    if (m_settings.copyToClipboard)
        m_settings.copyToClipboard (link);
    else
        juce::SystemClipboard::copyTextToClipboard (link);
    DisplayMessage (kCopiedMessage, eTooltipCentre, this, 0);
}

// Opens the video view with the session's own id for both roles, unlike the invitation link. The
// hub is chosen without calling the lookup function: the connection's hub, or else the cached one.
void CGUI_Connected::OnVideo()
{
    if (m_pProcess == nullptr)
        return;
    auto& session = m_pProcess->GetSession();
    const auto hub = m_pProcess->hub.isNotEmpty() ? m_pProcess->hub : m_pProcess->hubLookupCache;
    m_pProcess->GetVideoBridge().Show (juce::String::fromUTF8 (session.GetId().c_str()),
                                       juce::String::fromUTF8 (session.GetSessionName().c_str()), hub);
}

// May be called from any thread. The spinner and the button picture change together, so the two
// cannot disagree.
void CGUI_Connected::showVideoSpinner (bool show)
{
    if (! onMessageThread())
    {
        juce::MessageManager::callAsync ([self = m_self, show] {
            if (auto* screen = self.getComponent())
                screen->showVideoSpinner (show);
        });
        return;
    }
    m_videoSpinner.setVisible (show);
    SetVideoImages (show);
}

// While busy, a single picture serves the normal, hover and pressed states, so the button does not
// react visibly to the mouse.
void CGUI_Connected::SetVideoImages (bool busy)
{
    if (busy)
    {
        auto b = art ("resource_CGUI_Connected_video_busy_svg");
        m_ctlVideo->setImages (b.get(), b.get(), b.get());
        return;
    }
    auto n = art ("resource_CGUI_Connected_video_png"), o = art ("resource_CGUI_Connected_video_over_png");
    m_ctlVideo->setImages (n.get(), o.get(), o.get());
}

// ---- helpers ----

int CGUI_Connected::ReadOutputChannels() const
{
    return m_pProcess != nullptr && m_pHost != nullptr ? std::max (0, m_pHost->GetMainOutputChannels()) : 0;
}

// False without an engine, so callers treat that case like a client and need their own null check
// before using the engine.
bool CGUI_Connected::IsOwner() const
{
    return m_pProcess != nullptr && m_pProcess->GetSession().GetRole() == EConnectionRole::owner;
}
