/*
 * Drives a fixed-size image face on which the session state is shown mostly by exchanging
 * pictures. UpdateDisplay swaps Start for Streaming, shows or hides Expand and gives Video and
 * Disconnect their active or inactive pictures, while showVideoSpinner puts its own pictures on
 * Video. Presses and session name changes copy the name and password into the engine before the
 * action runs. The look-and-feel is installed by UpdateSkin and has to be cleared before the
 * controls and the panel go.
 */
#include "CGUI_Ferrow.h"

#include "PanelControls.h"
#include "TaviskPluginProcessor.h"

#include <tavisk_gui/Artwork.h>

// The mode argument is ignored and the base gets ePluginSkinFerrow. The look-and-feel is not
// installed here directly but by the forced UpdateSkin call further down.
CGUI_Ferrow::CGUI_Ferrow (TaviskPluginProcessor& processor, EPluginSkinMode /*mode*/, std::unique_ptr<juce::Drawable> thumb)
    : ApplicationHostGUICommon (processor, ePluginSkinFerrow), m_lookAndFeel (std::move (thumb))
{
    m_ctlStart = PanelControls::MakeImageButton ("Start Stream", { 154, 55, 121, 28 });
    // Same bounds as Start: the two buttons take turns in one place, and UpdateDisplay keeps
    // exactly one of them visible.
    m_ctlStreaming = PanelControls::MakeImageButton ("Streaming", { 154, 55, 121, 28 });

    m_ctlSessionName = std::make_unique<juce::ComboBox> ("new combo box");
    m_ctlSessionName->setEditableText (true);
    m_ctlSessionName->setJustificationType (juce::Justification::centred);
    m_ctlSessionName->setTextWhenNothingSelected ({});
    m_ctlSessionName->setTextWhenNoChoicesAvailable (juce::translate ("(no choices)"));
    m_ctlSessionName->setBounds (15, 19, 96, 24);

    m_ctlPassword = std::make_unique<juce::TextEditor> ("new text editor");
    PanelControls::SetUpPasswordField (*m_ctlPassword, true);
    m_ctlPassword->setColour (juce::TextEditor::textColourId, juce::Colour (kTextColour));
    m_ctlPassword->setJustification (juce::Justification::centred);
    m_ctlPassword->setIndents (7, 0);
    m_ctlPassword->setBounds (15, 55, 96, 24);

    m_ctlDisconnect = PanelControls::MakeImageButton ("Disconnect", { 368, 48, 52, 36 });
    m_ctlVideo = PanelControls::MakeImageButton ("Video", { 311, 48, 52, 36 });
    m_ctlInvite = PanelControls::MakeImageButton ("Invite", { 336, 8, 34, 27 });
    m_ctlExpand = PanelControls::MakeImageButton ("Expand", { 380, 8, 34, 27 });

    for (auto* button : { m_ctlStart.get(), m_ctlStreaming.get(), m_ctlDisconnect.get(), m_ctlVideo.get(),
                          m_ctlInvite.get(), m_ctlExpand.get() })
    {
        addAndMakeVisible (*button);
        button->addListener (this);
    }
    addAndMakeVisible (*m_ctlSessionName);
    m_ctlSessionName->addListener (this);
    addAndMakeVisible (*m_ctlPassword);

    m_face = Artwork::LoadImage ("resource_CGUI_Ferrow_face_png");
    setSize (kWidth, kHeight);
    // Comes after all controls are made, because UpdateUserData and UpdateDisplay use them without
    // null checks.
    SetProcess (&processor.GetProcess());

    m_ctlPassword->setTextToShowWhenEmpty ("Password (optional)", juce::Colour (0xff555555));
    // Forced, since an ordinary call returns early when the mode is unchanged, and then neither
    // the pictures nor the look-and-feel would be set.
    UpdateSkin (ePluginSkinFerrow, true);
    m_ctlSessionName->setColour (juce::ComboBox::textColourId, juce::Colour (kTextColour));
    m_ctlExpand->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    m_ctlInvite->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    UpdateDisplay();

    // The spinner lies outside the face: this panel's Video never shows it.
    addChildComponent (m_spinner);
    m_spinner.setBounds (kWidth, kHeight, 16, 16);
}

CGUI_Ferrow::~CGUI_Ferrow()
{
    // The engine is left first, while the controls its updates could touch are still there.
    DetachFromProcess();
    // m_lookAndFeel is destroyed before the component base that points to it, so the pointer is
    // cleared here.
    setLookAndFeel (nullptr);
    m_ctlStart.reset();
    m_ctlStreaming.reset();
    m_ctlSessionName.reset();
    m_ctlPassword.reset();
    m_ctlDisconnect.reset();
    m_ctlVideo.reset();
    m_ctlInvite.reset();
    m_ctlExpand.reset();
}

// The mode is only remembered; every picture is the same for all modes. Video and Disconnect are
// missing from the list because their pictures follow the connection and come from the
// UpdateDisplay call at the end.
void CGUI_Ferrow::UpdateSkin (EPluginSkinMode mode, bool force)
{
    if (mode == m_skinMode && ! force)
        return;
    m_skinMode = mode;
    m_lookAndFeel.m_comboBackgroundEditable = nullptr;
    m_lookAndFeel.m_comboBackground = nullptr;
    m_lookAndFeel.m_comboArrowEditable = Artwork::CreateDrawable ("resource_CGUI_Ferrow_arrow_png");
    m_lookAndFeel.m_comboArrow = Artwork::CreateDrawable ("resource_CGUI_Ferrow_arrow_png");

    // Normal and pressed use one picture, so Start does not change its look under the mouse
    // button; the same goes for Streaming.
    PanelControls::SetImages (*m_ctlStart, "resource_CGUI_Ferrow_start_png", "resource_CGUI_Ferrow_start_png");
    PanelControls::SetImages (*m_ctlInvite, "resource_CGUI_Ferrow_invite_png", "resource_CGUI_Ferrow_invite_pressed_png");
    PanelControls::SetImages (*m_ctlExpand, "resource_CGUI_Ferrow_expand_png", "resource_CGUI_Ferrow_expand_pressed_png");
    PanelControls::SetImages (*m_ctlStreaming, "resource_CGUI_Ferrow_streaming_png",
                              "resource_CGUI_Ferrow_streaming_png");

    // Cleared and set again so that every child repaints with the new values.
    setLookAndFeel (nullptr);
    setLookAndFeel (&m_lookAndFeel);
    UpdateDisplay();
    repaint();
}

// Moves just the two values this panel has controls for; stream quality and latency in the engine
// stay as they are.
void CGUI_Ferrow::UpdateUserData (bool toProcess)
{
    if (m_pProcess == nullptr)
        return;
    UpdateDataControl (toProcess, m_ctlSessionName, m_pProcess->sessionName);
    if (toProcess)
        m_pProcess->ownerPassword = m_ctlPassword->getText();
    else
        m_ctlPassword->setText (m_pProcess->ownerPassword, true);
}

// Video, Disconnect, Invite and both entry fields stay visible in either state. The pictures set
// here replace those from showVideoSpinner, so whichever of the two ran last decides how Video
// looks.
void CGUI_Ferrow::UpdateDisplay()
{
    const bool connected = IsConnected();
    m_ctlStart->setVisible (! connected);
    m_ctlStreaming->setVisible (connected);
    m_ctlExpand->setVisible (connected);
    if (connected)
    {
        SetVideoImages ("resource_CGUI_Ferrow_video_active_png", "resource_CGUI_Ferrow_video_active_png");
        SetDisconnectImages ("resource_CGUI_Ferrow_disconnect_active_png");
    }
    else
    {
        SetVideoImages ("resource_CGUI_Ferrow_video_inactive_png", "resource_CGUI_Ferrow_video_inactive_png");
        SetDisconnectImages ("resource_CGUI_Ferrow_disconnect_inactive_png");
    }
}

void CGUI_Ferrow::SetVideoImages (const char* normal, const char* pressed)
{
    PanelControls::SetImages (*m_ctlVideo, normal, pressed);
    // Kept in step with the button, so that GetVideoImageName reports the resting picture
    // whichever caller set it.
    m_videoImage = normal;
}

void CGUI_Ferrow::SetDisconnectImages (const char* image)
{
    PanelControls::SetImages (*m_ctlDisconnect, image, image);
    m_disconnectImage = image;
}

void CGUI_Ferrow::showVideoSpinner (bool show)
{
    // Off the message thread the call is posted and repeated there with the same flag, and this
    // run ends without touching a component.
    if (PostUnlessOnMessageThread ([show] (ApplicationHostGUICommon& panel) { panel.showVideoSpinner (show); }))
        return;
    m_spinner.setVisible (show);
    if (show)
        SetVideoImages ("resource_CGUI_Ferrow_video_pill_busy_svg", "resource_CGUI_Ferrow_video_pill_busy_svg");
    else
        SetVideoImages ("resource_CGUI_Ferrow_video_pill_svg", "resource_CGUI_Ferrow_video_pill_pressed_svg");
}

void CGUI_Ferrow::paint (juce::Graphics& g)
{
    // Stretches the face over the whole panel; the buttons and fields are children and are drawn
    // on top of it.
    g.drawImage (m_face, juce::Rectangle<float> (0.0f, 0.0f, (float) kWidth, (float) kHeight));
}

void CGUI_Ferrow::buttonClicked (juce::Button* button)
{
    // Brings the typed name and password into the engine before any action, so a new session
    // starts with what the fields show.
    UpdateUserData (true);
    if (button == m_ctlStart.get())
        OnButton_CreateSession();
    else if (button == m_ctlDisconnect.get())
        OnButton_Disconnect();
    else if (button == m_ctlVideo.get())
        ShowVideo();
    else if (button == m_ctlInvite.get())
        CopyInvitationLink();
    else if (button == m_ctlStreaming.get() || button == m_ctlExpand.get())
        OnButton_ExpandUI();
}

void CGUI_Ferrow::comboBoxChanged (juce::ComboBox* box)
{
    // The session name is the one list here, and its text is stored before the shared handler
    // reacts to it.
    UpdateUserData (true);
    if (box == m_ctlSessionName.get())
        OnComboboxChanged_SessionName();
}
