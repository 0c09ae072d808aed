/*
 * Runs a narrow column of labelled controls in a dark or a light look. UpdateSkin takes the look
 * from the mode, and the picture names are put together from it, so both looks share one code
 * path. UpdateDisplay swaps Start for Video and Disconnect, locks the session name and password
 * while connected, and starts or stops the timer that refreshes the listener count. Handlers copy
 * the controls into the engine before they act, and showVideoSpinner keeps the spinner and Video's
 * pictures together.
 */
#include "CGUI_Loddin.h"

#include "PanelControls.h"
#include "TaviskPluginProcessor.h"

#include <tavisk_gui/Artwork.h>

namespace
{
constexpr juce::uint32 kDarkFace = 0xff222228, kLightFace = 0xffe1e4eb;
// Both text colours have alpha 0xb2, 178 of 255 or about 70 %, so some of the face shows through
// the text.
constexpr juce::uint32 kDarkText = 0xb2ffffff, kLightText = 0xb2000000;
constexpr juce::uint32 kCaretColour = 0xffb185c8;
constexpr juce::uint32 kHighlight = 0xffd2ccff;
constexpr juce::uint32 kLoddinSpinnerColour = 0xb2ffffff;

// Gives a read-only, left-aligned label that the caller owns and still has to add to the panel.
// The component name stays empty and the text colour is not set.
std::unique_ptr<juce::Label> MakeLabel (const juce::String& text, juce::Rectangle<int> bounds)
{
    auto label = std::make_unique<juce::Label> (juce::String(), text);
    label->setFont (juce::Font (PanelControls::kFontHeight, juce::Font::plain));
    label->setJustificationType (juce::Justification::centredLeft);
    label->setEditable (false, false, false);
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setBounds (bounds);
    return label;
}

// Artwork name of a Loddin picture: "resource_CGUI_Loddin_<dark|light>_<what>_png".
juce::String Picture (bool dark, const char* what)
{
    // For example, dark with "start" gives "resource_CGUI_Loddin_dark_start_png", so each picture
    // needs a dark and a light version under matching names.
    return juce::String ("resource_CGUI_Loddin_") + (dark ? "dark_" : "light_") + what + "_png";
}

void SetPictures (CCustomButton& button, bool dark, const char* normal, const char* pressed)
{
    // The two temporary strings live until the end of this statement, so the raw pointers are
    // valid during the call and not after it.
    PanelControls::SetImages (button, Picture (dark, normal).toRawUTF8(), Picture (dark, pressed).toRawUTF8());
}
} // namespace

// Here the caller's mode does count: it goes to the base and then to UpdateSkin, which picks the
// dark or light look.
CGUI_Loddin::CGUI_Loddin (TaviskPluginProcessor& processor, EPluginSkinMode mode, std::unique_ptr<juce::Drawable> thumb)
    : ApplicationHostGUICommon (processor, mode), m_lookAndFeel (std::move (thumb))
{
    setLookAndFeel (&m_lookAndFeel);

    m_ctlStart = PanelControls::MakeImageButton ("Start Stream", { 12, 261, 80, 24 });
    m_ctlInvite = PanelControls::MakeImageButton ("Invite", { 28, 291, 20, 20 });
    m_ctlExpand = PanelControls::MakeImageButton ("Expand", ExpandBounds());

    m_ctlSessionListButton = std::make_unique<juce::TextButton> ("new button");
    // With all of these transparent the button draws no background, text or outline of its own.
    // The ids come from different enums, and the casts give the list a single type.
    for (const int id : { (int) juce::TextButton::buttonColourId, (int) juce::TextButton::buttonOnColourId,
                          (int) juce::TextButton::textColourOffId, (int) juce::TextButton::textColourOnId,
                          (int) juce::ComboBox::outlineColourId }) // the outline the look-and-feel draws
        m_ctlSessionListButton->setColour (id, juce::Colours::transparentBlack);
    m_ctlSessionListButton->setButtonText ({});
    // Ends at 68 + 28 = 96, the same right edge as the session name list (8 + 88).
    m_ctlSessionListButton->setBounds (68, 68, 28, 24);

    m_ctlSessionNameLabel = MakeLabel ("Session Name", { 8, 54, 88, 15 });
    m_ctlPasswordLabel = MakeLabel ("Password", { 8, 102, 88, 15 });
    m_ctlQualityLabel = MakeLabel ("Quality", { 8, 150, 88, 15 });
    m_ctlLatencyLabel = MakeLabel ("Latency", { 8, 198, 88, 15 });

    m_ctlSessionName = std::make_unique<juce::ComboBox> ("new combo box");
    m_ctlSessionName->setEditableText (true);
    m_ctlSessionName->setJustificationType (juce::Justification::centred);
    m_ctlSessionName->setTextWhenNothingSelected ({});
    m_ctlSessionName->setTextWhenNoChoicesAvailable (juce::translate ("(no choices)"));
    m_ctlSessionName->setBounds (8, 69, 88, 24);

    m_ctlPassword = std::make_unique<juce::TextEditor> ("new text editor");
    PanelControls::SetUpPasswordField (*m_ctlPassword, true);
    m_ctlPassword->setJustification (juce::Justification::centred);
    m_ctlPassword->setColour (juce::CaretComponent::caretColourId, juce::Colour (kCaretColour));
    m_ctlPassword->setBounds (8, 117, 88, 24);

    m_ctlQuality = PanelControls::MakeChoiceList ({ 8, 165, 88, 24 }, juce::Justification::centred);
    m_ctlLatency = PanelControls::MakeChoiceList ({ 8, 213, 88, 24 }, juce::Justification::centred);

    // Video and Disconnect lie across the area of Start, which is possible because UpdateDisplay
    // never shows them together with it.
    m_ctlVideo = PanelControls::MakeImageButton ("Disconnect", { 8, 263, 40, 20 });
    m_ctlDisconnect = PanelControls::MakeImageButton ("Disconnect", { 56, 263, 40, 20 });

    // One line: the name fits the label at 15 px bold, and broken it would read as two words.
    m_ctlProductLabel = MakeLabel ("Tavisk", { 0, 10, 104, 32 });
    m_ctlProductLabel->setFont (juce::Font (15.0f, juce::Font::bold));
    m_ctlProductLabel->setJustificationType (juce::Justification::centred);
    m_ctlStreamLabel = MakeLabel ("Stream", { 8, 246, 88, 15 });

    m_ctlNumConnectedUsers = MakeLabel ("0", { 56, 289, 24, 24 });
    m_ctlNumConnectedUsers->setName ("m_ctlNumConnectedUsers");
    m_ctlNumConnectedUsers->setJustificationType (juce::Justification::centred);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             m_ctlStart.get(), m_ctlInvite.get(), m_ctlExpand.get(), m_ctlSessionListButton.get(),
             m_ctlSessionNameLabel.get(), m_ctlPasswordLabel.get(), m_ctlQualityLabel.get(), m_ctlLatencyLabel.get(),
             m_ctlSessionName.get(), m_ctlPassword.get(), m_ctlQuality.get(), m_ctlLatency.get(), m_ctlVideo.get(),
             m_ctlDisconnect.get(), m_ctlProductLabel.get(), m_ctlStreamLabel.get(), m_ctlNumConnectedUsers.get() })
        addAndMakeVisible (*c);
    for (juce::Button* b : std::initializer_list<juce::Button*> { m_ctlStart.get(), m_ctlInvite.get(), m_ctlExpand.get(),
                                                                  m_ctlSessionListButton.get(), m_ctlVideo.get(),
                                                                  m_ctlDisconnect.get() })
        b->addListener (this);
    for (auto* combo : { m_ctlSessionName.get(), m_ctlQuality.get(), m_ctlLatency.get() })
        combo->addListener (this);

    // Calls resized, which reads Video's bounds, so Video has been made and placed before this.
    setSize (kWidth, kHeight);
    // The lists are filled before the engine's values are selected in them.
    PanelControls::FillQualityItems (*m_ctlQuality);
    PanelControls::FillLatencyItems (*m_ctlLatency);
    SetProcess (&processor.GetProcess());

    // These values go in before UpdateSkin, which installs the look-and-feel afresh and so makes
    // the children pick them up. The password font below also reads the height set here.
    m_lookAndFeel.m_colorHighlight = juce::Colour (kHighlight);
    m_lookAndFeel.m_comboFontHeight = PanelControls::kFontHeight;
    m_lookAndFeel.m_drawOutlines = true;
    m_ctlPassword->setFont (juce::Font (m_lookAndFeel.m_comboFontHeight));
    // Forced, because the base was already given this mode and an ordinary call could return
    // without setting anything.
    UpdateSkin (mode, true);
    m_ctlInvite->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    m_ctlExpand->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // UpdateSkin sets the pictures of Start, Invite and Expand; Video and Disconnect get theirs
    // here, after the mode is settled.
    SetVideoImagesForSkin (false);
    SetPictures (*m_ctlDisconnect, IsDark(), "disconnect", "disconnect_pressed");
    m_disconnectImage = Picture (IsDark(), "disconnect");
    UpdateDisplay();

    m_spinner.m_colour = juce::Colour (kLoddinSpinnerColour);
    addChildComponent (m_spinner);
    // Places the spinner over Video once more, now that it is a child of the panel.
    resized();
}

CGUI_Loddin::~CGUI_Loddin()
{
    // First the engine, then the timer: both can lead to calls that use the controls freed below.
    DetachFromProcess();
    stopTimer();
    // The component base outlives the m_lookAndFeel member it points to, so the pointer has to be
    // cleared here.
    setLookAndFeel (nullptr);
    m_ctlStart.reset();
    m_ctlInvite.reset();
    m_ctlExpand.reset();
    m_ctlSessionListButton.reset();
    m_ctlSessionNameLabel.reset();
    m_ctlPasswordLabel.reset();
    m_ctlQualityLabel.reset();
    m_ctlLatencyLabel.reset();
    m_ctlSessionName.reset();
    m_ctlPassword.reset();
    m_ctlQuality.reset();
    m_ctlLatency.reset();
    m_ctlVideo.reset();
    m_ctlDisconnect.reset();
    m_ctlProductLabel.reset();
    m_ctlStreamLabel.reset();
    m_ctlNumConnectedUsers.reset();
}

// Does nothing for the current mode unless forced. The mode is stored before IsDark is asked, and
// the look-and-feel's text colour is set before the look is installed again, so the repaint uses
// the new values.
void CGUI_Loddin::UpdateSkin (EPluginSkinMode mode, bool force)
{
    if (mode == m_skinMode && ! force)
        return;
    m_skinMode = mode;
    const bool dark = IsDark();
    m_faceColour = juce::Colour (dark ? kDarkFace : kLightFace);

    const juce::Colour text (dark ? kDarkText : kLightText);
    m_lookAndFeel.m_colorText = text;
    for (const auto id : { juce::TextEditor::textColourId, juce::TextEditor::outlineColourId,
                           juce::TextEditor::focusedOutlineColourId })
        m_ctlPassword->setColour (id, text);
    m_ctlSessionNameLabel->setColour (juce::Label::textColourId, text);
    m_ctlNumConnectedUsers->setColour (juce::Label::textColourId, text);
    // The hint has the text colour at alpha 0x80, 128 of 255 against 178 for typed text, so it
    // looks fainter. The cast selects withAlpha's byte overload; a plain int would fit the float
    // one equally well.
    m_ctlPassword->setTextToShowWhenEmpty ("(optional)", text.withAlpha (static_cast<juce::uint8> (0x80)));

    SetPictures (*m_ctlStart, dark, "start", "start_pressed");
    SetPictures (*m_ctlInvite, dark, "invite", "invite_pressed");
    SetPictures (*m_ctlExpand, dark, "expand", "expand_pressed");
    // Names of the resting pictures, to be changed together with the buttons above.
    m_startImage = Picture (dark, "start");
    m_inviteImage = Picture (dark, "invite");

    // Cleared and set again so that every child repaints with the new values.
    setLookAndFeel (nullptr);
    setLookAndFeel (&m_lookAndFeel);
    UpdateDisplay();
    repaint();
}

// The flag gives the direction: true writes the controls into the engine, false fills the controls
// from it. Nothing happens without an engine.
void CGUI_Loddin::UpdateUserData (bool toProcess)
{
    if (m_pProcess == nullptr)
        return;
    UpdateDataControl (toProcess, m_ctlSessionName, m_pProcess->sessionName);
    PanelControls::CopyStreamSettings (toProcess, *m_pProcess, *m_ctlPassword, *m_ctlQuality, *m_ctlLatency);
}

void CGUI_Loddin::UpdateDisplay()
{
    const bool connected = IsConnected();
    m_ctlStart->setVisible (! connected);
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             m_ctlVideo.get(), m_ctlDisconnect.get(), m_ctlInvite.get(), m_ctlNumConnectedUsers.get(), m_ctlExpand.get() })
        c->setVisible (connected);
    // The name and password stay readable during a session but cannot be edited. Quality and
    // latency are not locked, and comboBoxChanged passes their changes on to the running
    // connection.
    m_ctlSessionName->setEnabled (! connected);
    m_ctlPassword->setEnabled (! connected);
    if (connected)
        startTimer (1000);
    else
        stopTimer();
}

void CGUI_Loddin::timerCallback()
{
    if (m_pProcess == nullptr)
        return;
    auto& session = m_pProcess->GetSession();
    // Only an owner updates the count; in any other role the label keeps the text it has.
    if (session.GetRole() != EConnectionRole::owner)
        return;
    const auto users = juce::String (session.GetClientsCount());
    // Compares with the text written last, so the label is touched only when the number changes.
    // The initial empty string never equals a number, so the first count always gets through.
    if (users == m_lastUsersText)
        return;
    m_lastUsersText = users;
    m_ctlNumConnectedUsers->setText (users, juce::dontSendNotification);
}

void CGUI_Loddin::SetVideoImagesForSkin (bool busy)
{
    const bool dark = IsDark();
    // While busy, normal and pressed share one picture, so a press does not alter the button.
    if (busy)
        SetPictures (*m_ctlVideo, dark, "video_busy", "video_busy");
    else
        SetPictures (*m_ctlVideo, dark, "video", "video_pressed");
    m_videoImage = Picture (dark, busy ? "video_busy" : "video");
}

void CGUI_Loddin::showVideoSpinner (bool show)
{
    // On another thread this posts the same call to the message thread and stops; components are
    // changed only in the run that gets past this line.
    if (PostUnlessOnMessageThread ([show] (ApplicationHostGUICommon& panel) { panel.showVideoSpinner (show); }))
        return;
    m_spinner.setVisible (show);
    SetVideoImagesForSkin (show);
}

void CGUI_Loddin::resized()
{
    // A resize may come while Video does not exist, and the spinner has no place without it.
    if (m_ctlVideo == nullptr)
        return;
    const auto video = m_ctlVideo->getBounds();
    // Leaves 2 units above and below. For Video at (8, 263), 40 x 20, the side is 16, x is 8 + (40
    // - 16) / 2 = 20 and y is 265, which centres the spinner.
    const int side = video.getHeight() - 4;
    m_spinner.setBounds (video.getX() + (video.getWidth() - side) / 2, video.getY() + 2, side, side);
}

void CGUI_Loddin::buttonClicked (juce::Button* button)
{
    // The password has no listener in this class, so this copy is what brings typed text to the
    // engine before a session is created.
    UpdateUserData (true);
    if (button == m_ctlStart.get())
        OnButton_CreateSession();
    else if (button == m_ctlInvite.get())
        CopyInvitationLink();
    else if (button == m_ctlExpand.get())
        OnButton_ExpandUI();
    else if (button == m_ctlSessionListButton.get())
        ShowSessionList();
    else if (button == m_ctlVideo.get())
    {
        ShowVideo();
        // The busy look stays on after ShowVideo returns, until showVideoSpinner is called with
        // false, as Disconnect does below.
        showVideoSpinner (true);
    }
    else if (button == m_ctlDisconnect.get())
    {
        OnButton_Disconnect();
        showVideoSpinner (false);
    }
}

void CGUI_Loddin::comboBoxChanged (juce::ComboBox* box)
{
    // The engine must hold the new quality or latency before UpdateConnection is called. A session
    // name change goes to its own handler instead.
    UpdateUserData (true);
    if (box == m_ctlSessionName.get())
        OnComboboxChanged_SessionName();
    else if ((box == m_ctlQuality.get() || box == m_ctlLatency.get()) && m_pProcess != nullptr)
        m_pProcess->UpdateConnection (false);
}
