/*
 * Builds a one-row strip whose controls form two overlapping sets, one for before a session and
 * one for while connected; UpdateDisplay picks the visible set and starts or stops the timer that
 * refreshes the listener count. Button presses and list changes first copy the controls into the
 * engine through UpdateUserData, and only then run the matching action. The Video pictures and the
 * spinner change together in showVideoSpinner, while Start and Disconnect also pass a status to
 * the processor. The destructor cuts the links to engine, timer and look-and-feel before it frees
 * the controls.
 */
#include "CGUI_Dovrin.h"

#include "PanelControls.h"
#include "TaviskPluginProcessor.h"

#include <tavisk_gui/Artwork.h>

namespace
{
// Colours are ARGB: alpha 0xb3 is 179 of 255, about 70 % white, and 0x99 is 153 of 255, or 60 %.
constexpr juce::uint32 kComboText = 0xb3ffffff;
constexpr juce::uint32 kPasswordText = 0x99ffffff;
constexpr juce::uint32 kDovrinSpinnerColour = 0xff79ffdb;
} // namespace

// The base always gets ePluginSkinDovrin, whatever mode the caller passes. Controls are made
// first, then filled and connected to the engine, and dressed last, because the later steps use
// the controls without null checks.
CGUI_Dovrin::CGUI_Dovrin (TaviskPluginProcessor& processor, EPluginSkinMode /*mode*/, std::unique_ptr<juce::Drawable> thumb)
    : ApplicationHostGUICommon (processor, ePluginSkinDovrin), m_lookAndFeel (std::move (thumb))
{
    m_lookAndFeel.m_comboFontHeight = PanelControls::kFontHeight;
    m_lookAndFeel.m_comboBackgroundEditable = nullptr;
    m_lookAndFeel.m_comboBackground = nullptr;
    m_lookAndFeel.m_comboArrowEditable = Artwork::CreateDrawable ("resource_Common_chevron_svg");
    m_lookAndFeel.m_comboArrow = Artwork::CreateDrawable ("resource_Common_chevron_svg");
    setLookAndFeel (&m_lookAndFeel);

    m_ctlLatency = PanelControls::MakeChoiceList ({ 93, 10, 84, 20 }, juce::Justification::centredLeft);

    m_ctlPassword = std::make_unique<juce::TextEditor> ("new text editor");
    PanelControls::SetUpPasswordField (*m_ctlPassword, false);
    m_ctlPassword->setColour (juce::TextEditor::textColourId, juce::Colour (kPasswordText));
    m_ctlPassword->setBounds (97, 10, 84, 20);

    m_ctlStart = PanelControls::MakeImageButton ("Start Stream", { 193, 8, 124, 24 });
    m_ctlDisconnect = PanelControls::MakeImageButton ("Disconnect", { 294, 8, 24, 24 });
    m_ctlVideo = PanelControls::MakeImageButton ("Disconnect", { 261, 8, 24, 24 });
    m_ctlInvite = PanelControls::MakeImageButton ("Invite", { 228, 12, 20, 16 });

    m_ctlSessionName = std::make_unique<juce::ComboBox> ("new combo box");
    m_ctlSessionName->setEditableText (true);
    m_ctlSessionName->setTextWhenNothingSelected ({});
    m_ctlSessionName->setTextWhenNoChoicesAvailable (juce::translate ("(no choices)"));
    // Shares its place with the quality list (both 0 to 84 across), as the password does with the
    // latency list. This works because UpdateDisplay never shows both of a pair.
    m_ctlSessionName->setBounds (0, 10, 84, 20);

    m_ctlQuality = PanelControls::MakeChoiceList ({ 0, 10, 84, 20 }, juce::Justification::centredLeft);
    m_ctlExpand = PanelControls::MakeImageButton ("Expand", ExpandBounds());

    m_showSessionNameButton = std::make_unique<juce::ImageButton> ("m_showSessionNameButton");

    m_ctlNumConnectedUsers = std::make_unique<juce::Label> ("m_ctlNumConnectedUsers", "0");
    m_ctlNumConnectedUsers->setFont (juce::Font (PanelControls::kFontHeight, juce::Font::plain));
    m_ctlNumConnectedUsers->setJustificationType (juce::Justification::centred);
    m_ctlNumConnectedUsers->setEditable (false, false, false);
    m_ctlNumConnectedUsers->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    m_ctlNumConnectedUsers->setBounds (198, 8, 24, 24);

    // Later children lie in front of earlier ones, so the session list button must follow the
    // session name whose right end it covers.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             m_ctlLatency.get(), m_ctlPassword.get(), m_ctlStart.get(), m_ctlDisconnect.get(), m_ctlVideo.get(),
             m_ctlInvite.get(), m_ctlSessionName.get(), m_ctlQuality.get(), m_ctlExpand.get(),
             m_showSessionNameButton.get(), m_ctlNumConnectedUsers.get() })
        addAndMakeVisible (*c);
    for (juce::Button* b : std::initializer_list<juce::Button*> { m_ctlStart.get(), m_ctlDisconnect.get(),
                                                                  m_ctlVideo.get(), m_ctlInvite.get(),
                                                                  m_ctlExpand.get(), m_showSessionNameButton.get() })
        b->addListener (this);
    for (auto* combo : { m_ctlLatency.get(), m_ctlSessionName.get(), m_ctlQuality.get() })
        combo->addListener (this);

    // A size change calls resized, which gives the session list button its bounds, so that button
    // has to exist by now.
    setSize (kWidth, kHeight);
    // The lists are filled before the engine's values are selected in them.
    PanelControls::FillQualityItems (*m_ctlQuality);
    PanelControls::FillLatencyItems (*m_ctlLatency);
    SetProcess (&processor.GetProcess());

    m_lookAndFeel.m_comboFontHeight = PanelControls::kFontHeight;
    m_ctlPassword->setTextToShowWhenEmpty ("Password", juce::Colour (kPasswordText));
    m_ctlPassword->setJustification (juce::Justification::centredLeft);
    m_ctlPassword->setIndents (0, 0);
    m_ctlPassword->setFont (juce::Font (PanelControls::kFontHeight));
    // Forced, so that the pictures are loaded even if the base already holds this mode.
    UpdateSkin (ePluginSkinDovrin, true);
    for (auto* combo : { m_ctlSessionName.get(), m_ctlQuality.get(), m_ctlLatency.get() })
        combo->setColour (juce::ComboBox::textColourId, juce::Colour (kComboText));
    m_ctlSessionName->setJustificationType (juce::Justification::centredLeft);
    m_ctlExpand->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    m_ctlInvite->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    m_usersBadge = Artwork::LoadImage ("resource_CGUI_Dovrin_users_badge_png");
    UpdateDisplay();
    SetVideoImages (false);
    PanelControls::SetImages (*m_ctlDisconnect, "resource_CGUI_Dovrin_disconnect_png",
                              "resource_CGUI_Dovrin_disconnect_pressed_png");

    m_spinner.m_colour = juce::Colour (kDovrinSpinnerColour);
    // Added hidden and after Video, so it appears in front of that button once showVideoSpinner
    // shows it. Its 16 x 16 square is centred in Video's 24 x 24: 261 + 4 = 265 and 8 + 4 = 12.
    addChildComponent (m_spinner);
    m_spinner.setBounds (265, 12, 16, 16);
}

CGUI_Dovrin::~CGUI_Dovrin()
{
    // Goes first, so that the engine cannot call into a panel whose controls are already gone.
    DetachFromProcess();
    // The timer callback writes to the count label, so it has to end before that label is freed.
    stopTimer();
    // The panel holds only a pointer to m_lookAndFeel, a member that is destroyed before the
    // component base, so the pointer is cleared while the object still exists.
    setLookAndFeel (nullptr);
    m_ctlLatency.reset();
    m_ctlPassword.reset();
    m_ctlStart.reset();
    m_ctlDisconnect.reset();
    m_ctlVideo.reset();
    m_ctlInvite.reset();
    m_ctlSessionName.reset();
    m_ctlQuality.reset();
    m_ctlExpand.reset();
    m_showSessionNameButton.reset();
    m_ctlNumConnectedUsers.reset();
}

// Among the pictures set here only Expand's depends on the mode. The closing UpdateDisplay call
// also makes a skin change bring visibility and timer in line with the connection.
void CGUI_Dovrin::UpdateSkin (EPluginSkinMode mode, bool force)
{
    if (mode == m_skinMode && ! force)
        return;
    m_skinMode = mode;
    m_lookAndFeel.m_comboBackgroundEditable = nullptr;
    m_lookAndFeel.m_comboBackground = nullptr;
    m_lookAndFeel.m_comboArrowEditable = Artwork::CreateDrawable ("resource_Common_chevron_svg");
    m_lookAndFeel.m_comboArrow = Artwork::CreateDrawable ("resource_Common_chevron_svg");

    PanelControls::SetImages (*m_ctlStart, "resource_CGUI_Dovrin_start_png", "resource_CGUI_Dovrin_start_pressed_png");
    PanelControls::SetImages (*m_ctlInvite, "resource_CGUI_Dovrin_invite_png", "resource_CGUI_Dovrin_invite_pressed_png");
    if (mode == ePluginSkinDovrin)
        PanelControls::SetImages (*m_ctlExpand, "resource_CGUI_Dovrin_expand_skin4_png",
                                  "resource_CGUI_Dovrin_expand_skin4_pressed_png");
    else
        PanelControls::SetImages (*m_ctlExpand, "resource_CGUI_Dovrin_expand_other_png",
                                  "resource_CGUI_Dovrin_expand_other_pressed_png");

    // Cleared and set again so that every child repaints with the new values.
    setLookAndFeel (nullptr);
    setLookAndFeel (&m_lookAndFeel);
    UpdateDisplay();
    repaint();
}

// With `toProcess` true the controls overwrite the engine's values; with false the engine's values
// go into the controls. Without an engine nothing is copied either way.
void CGUI_Dovrin::UpdateUserData (bool toProcess)
{
    if (m_pProcess == nullptr)
        return;
    UpdateDataControl (toProcess, m_ctlSessionName, m_pProcess->sessionName);
    PanelControls::CopyStreamSettings (toProcess, *m_pProcess, *m_ctlPassword, *m_ctlQuality, *m_ctlLatency);
}

void CGUI_Dovrin::UpdateDisplay()
{
    const bool connected = IsConnected();
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             m_ctlStart.get(), m_ctlSessionName.get(), m_showSessionNameButton.get(), m_ctlPassword.get() })
        c->setVisible (! connected);
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             m_ctlVideo.get(), m_ctlDisconnect.get(), m_ctlNumConnectedUsers.get(), m_ctlInvite.get(),
             m_ctlQuality.get(), m_ctlLatency.get(), m_ctlExpand.get() })
        c->setVisible (connected);
    // Each call while connected restarts the interval, so the next count comes a full second after
    // the latest call.
    if (connected)
        startTimer (1000);
    else
        stopTimer();
    // The users badge is drawn by paint and is not a child, so the visibility changes above do not
    // cover it.
    repaint();
}

void CGUI_Dovrin::timerCallback()
{
    if (m_pProcess == nullptr)
        return;
    auto& session = m_pProcess->GetSession();
    if (session.GetRole() != EConnectionRole::owner)
        return;
    const auto users = juce::String (session.GetClientsCount());
    // An unchanged count leaves the label alone. The remembered text starts empty, so the first
    // count, even 0, is written once.
    if (users == m_lastUsersText)
        return;
    m_lastUsersText = users;
    m_ctlNumConnectedUsers->setText (users, juce::dontSendNotification);
}

void CGUI_Dovrin::paint (juce::Graphics& g)
{
    // Children are painted after their parent, so the count label and Invite appear on top of the
    // badge. The image is stretched to fill its 60 x 34 area.
    if (IsConnected())
        g.drawImage (m_usersBadge, BadgeBounds().toFloat());
}

void CGUI_Dovrin::resized()
{
    // The check covers a resize that comes while the button does not exist. From 68 to 84 it takes
    // the last 16 units of the 84 wide session name.
    if (m_showSessionNameButton != nullptr)
        m_showSessionNameButton->setBounds (68, 10, 16, 20);
}

void CGUI_Dovrin::SetVideoImages (bool busy)
{
    if (busy)
        PanelControls::SetImages (*m_ctlVideo, "resource_CGUI_Dovrin_video_busy_png",
                                  "resource_CGUI_Dovrin_video_busy_pressed_png");
    else
        PanelControls::SetImages (*m_ctlVideo, "resource_CGUI_Dovrin_video_png", "resource_CGUI_Dovrin_video_pressed_png");
    // Remembers the resting picture's name, which GetVideoImageName returns; change it together
    // with the pictures above.
    m_videoImage = busy ? "resource_CGUI_Dovrin_video_busy_png" : "resource_CGUI_Dovrin_video_png";
}

void CGUI_Dovrin::showVideoSpinner (bool show)
{
    // A true result means the work was posted, and the lambda then calls this method again on the
    // message thread. It captures only the flag and receives the panel as an argument, so it holds
    // no pointer of its own to this object.
    if (PostUnlessOnMessageThread ([show] (ApplicationHostGUICommon& panel) { panel.showVideoSpinner (show); }))
        return;
    m_spinner.setVisible (show);
    SetVideoImages (show);
}

void CGUI_Dovrin::SetHostStatus (int status)
{
    // The listener hears changes only: a second Start press in a row finds status 1 already stored
    // and ends here.
    if (m_processor.hostStatus == status)
        return;
    // Stored before the listener runs, so a listener that reads the processor's status sees the
    // new value.
    m_processor.hostStatus = status;
    if (m_processor.hostStatusListener)
        m_processor.hostStatusListener (status);
}

void CGUI_Dovrin::comboBoxChanged (juce::ComboBox* box)
{
    // Copies first, so that UpdateConnection works with the new choice. The engine is tested again
    // below because UpdateUserData returns silently without one.
    UpdateUserData (true);
    if (box == m_ctlSessionName.get())
        OnComboboxChanged_SessionName();
    else if ((box == m_ctlQuality.get() || box == m_ctlLatency.get()) && m_pProcess != nullptr)
        m_pProcess->UpdateConnection (false);
}

void CGUI_Dovrin::buttonClicked (juce::Button* button)
{
    // This class does not listen to the password field, so typed text is picked up here, before a
    // session is created with it.
    UpdateUserData (true);
    if (button == m_ctlStart.get())
    {
        OnButton_CreateSession();
        // Status 1 stands for a Start press and 2, below, for a Disconnect press; both are sent
        // after the action returns and do not depend on a result.
        SetHostStatus (1);
    }
    else if (button == m_ctlDisconnect.get())
    {
        OnButton_Disconnect();
        // Puts Video back to its resting picture in case it was still busy when the session ended.
        showVideoSpinner (false);
        SetHostStatus (2);
    }
    else if (button == m_ctlVideo.get())
    {
        ShowVideo();
        showVideoSpinner (true);
    }
    else if (button == m_ctlInvite.get())
        CopyInvitationLink();
    else if (button == m_ctlExpand.get())
        OnButton_ExpandUI();
    else if (button == m_showSessionNameButton.get())
        ShowSessionList();
}
