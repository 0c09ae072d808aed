#include "screen_init/CGUI_Init.h"

#include "screen_init/EngineConnect.h"

#include <clipboard/Clipboard.h>
#include <guikit/AppProperties.h>
#include <tavisk_gui/Artwork.h>
#include <tavisk_gui/GuiPalette.h>
#include <tavisk_gui/TaviskAboutBox.h>

namespace
{
// Items of the quality list: identifiers are stream types.
struct QualityItem
{
    const char* text;
    EStreamType type;
};
const QualityItem kQualityItems[] = {
    { "PCM 32", EStreamType::pcm32 },     { "PCM 16", EStreamType::pcm16 },     { "Opus 512", EStreamType::opus512 },
    { "Opus 256", EStreamType::opus256 }, { "Opus 128", EStreamType::opus128 },
};
// Latencies (ms) of the latency list after "minimal" (20 ms); each shown as "%g sec".
const int kLatencyItemsMs[] = { 250, 500, 750, 1000, 1500, 2000 };
constexpr int kMinimalLatencyMs = 20;

void SetUpPasswordField (juce::TextEditor& field)
{
    field.setMultiLine (false);
    field.setReturnKeyStartsNewLine (false);
    field.setReadOnly (false);
    field.setScrollbarsShown (false);
    field.setCaretVisible (true);
    field.setPopupMenuEnabled (true);
    field.setColour (juce::TextEditor::textColourId, juce::Colour (CGUI_Init::kPasswordTextColour));
    field.setColour (juce::TextEditor::backgroundColourId, juce::Colour (CGUI_Init::kPasswordBackgroundColour));
    field.setText ({});
    field.setPasswordCharacter (CGUI_Init::kPasswordCharacter);
}

void SetUpChoiceList (juce::ComboBox& list)
{
    list.setEditableText (false);
    list.setJustificationType (juce::Justification::centred);
    list.setTextWhenNothingSelected ({});
    list.setTextWhenNoChoicesAvailable (juce::translate ("(no choices)"));
}

void SetPictures (CCustomButton& button, const char* up, const char* lit)
{
    const auto normal = Artwork::CreateDrawable (up);
    const auto over = Artwork::CreateDrawable (lit);
    // Over, down and all three "on" states share the lighter picture; there is no disabled one.
    button.setImages (normal.get(), over.get(), over.get(), nullptr, over.get(), over.get(), over.get(), nullptr);
}
} // namespace

CGUI_Init::CGUI_Init (std::unique_ptr<juce::Drawable> bubbleBackground, std::unique_ptr<juce::Drawable> sliderThumb,
                      HttpStreamClient* httpClient)
    : CCommonComponent (std::move (bubbleBackground)),
      m_lookAndFeel (std::move (sliderThumb)),
      m_aboutBox (TaviskAboutBoxValues())
{
    m_lookAndFeel.m_comboBackgroundEditable = nullptr;
    m_lookAndFeel.m_comboBackground = nullptr;
    m_lookAndFeel.m_comboArrowEditable = Artwork::CreateDrawable ("resource_Common_chevron_svg");
    m_lookAndFeel.m_comboArrow = Artwork::CreateDrawable ("resource_Common_chevron_svg");
    setLookAndFeel (&m_lookAndFeel);

    m_sessionField = std::make_unique<juce::ComboBox> ("new combo box");
    addAndMakeVisible (*m_sessionField);
    m_sessionField->setEditableText (true);
    m_sessionField->setJustificationType (juce::Justification::centred);
    m_sessionField->setTextWhenNothingSelected ({});
    m_sessionField->setTextWhenNoChoicesAvailable (juce::translate ("(no choices)"));
    m_sessionField->addListener (this);
    m_sessionField->setBounds (117, 144, 218, 28);

    m_ownerPassword = std::make_unique<juce::TextEditor> ("new text editor");
    addAndMakeVisible (*m_ownerPassword);
    SetUpPasswordField (*m_ownerPassword);
    m_ownerPassword->setBounds (115, 196, 221, 28);

    m_qualityList = std::make_unique<juce::ComboBox> (juce::String());
    addAndMakeVisible (*m_qualityList);
    SetUpChoiceList (*m_qualityList);
    m_qualityList->addListener (this);
    m_qualityList->setBounds (504, 96, 136, 28);

    m_latencyList = std::make_unique<juce::ComboBox> (juce::String());
    addAndMakeVisible (*m_latencyList);
    SetUpChoiceList (*m_latencyList);
    m_latencyList->addListener (this);
    m_latencyList->setBounds (504, 144, 128, 28);

    m_startButton = std::make_unique<CCustomButton> ("Start Stream", false);
    addAndMakeVisible (*m_startButton);
    m_startButton->setBounds (108, 262, 236, 40);

    m_joinButton = std::make_unique<CCustomButton> ("Join Stream", false);
    addAndMakeVisible (*m_joinButton);
    m_joinButton->setBounds (166, 424, 120, 40);

    m_joinPassword = std::make_unique<CCustomTextEditor> ("join password");
    addAndMakeVisible (*m_joinPassword);
    SetUpPasswordField (*m_joinPassword);
    m_joinPassword->setBounds (488, 272, 272, 28);

    m_productLabel = std::make_unique<juce::Label> ("new label", juce::translate ("Tavisk"));
    addAndMakeVisible (*m_productLabel);
    m_productLabel->setFont (m_lookAndFeel.m_font.withHeight (36.0f));
    m_productLabel->setJustificationType (juce::Justification::centredLeft);
    m_productLabel->setEditable (false, false, false);
    m_productLabel->setColour (juce::Label::textColourId, juce::Colour (0xff353535));
    m_productLabel->setColour (juce::TextEditor::textColourId, juce::Colours::black);
    m_productLabel->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    m_productLabel->setBounds (472, 208, 328, 32);

    m_logoButton = std::make_unique<juce::ImageButton> ("new button");
    addAndMakeVisible (*m_logoButton);
    m_logoButton->addListener (this);
    m_logoButton->setBounds (12, 12, 220, 32);

    m_sessionListButton = std::make_unique<juce::ImageButton> ("m_showSessionNameButton");
    addAndMakeVisible (*m_sessionListButton);
    m_sessionListButton->setButtonText (juce::translate ("new button"));
    m_sessionListButton->addListener (this);

    m_folderButton = std::make_unique<CCustomButton> ("Join Stream", false);
    addAndMakeVisible (*m_folderButton);
    m_folderButton->setBounds (24, 336, 120, 40);

    setSize (kWidth, kHeight);
    m_self = this;

    CustomInitialization (httpClient);
}

void CGUI_Init::CustomInitialization (HttpStreamClient* httpClient)
{
    m_ownerPassword->setTextToShowWhenEmpty ("Password (optional)", juce::Colours::darkgrey);
    m_ownerPassword->setJustification (juce::Justification::centred);
    m_ownerPassword->setIndents (7, 0);

    m_joinPassword->setTextToShowWhenEmpty ("Password (optional)", juce::Colours::darkgrey);
    m_joinPassword->setJustification (juce::Justification::centred);
    m_joinPassword->m_background = nullptr;
    m_joinPassword->setIndents (m_ownerPassword->getLeftIndent(), 0);

    for (auto* button : { m_startButton.get(), m_joinButton.get(), m_folderButton.get() })
        button->addListener (this);
    SetPictures (*m_startButton, "resource_CGUI_Init_start_png", "resource_CGUI_Init_start_over_png");
    SetPictures (*m_joinButton, "resource_CGUI_Init_join_png", "resource_CGUI_Init_join_over_png");
    SetPictures (*m_folderButton, "resource_CGUI_Init_join_png", "resource_CGUI_Init_join_over_png");

    m_qualityList->setColour (juce::ComboBox::textColourId, juce::Colours::black);
    for (const auto& item : kQualityItems)
        m_qualityList->addItem (item.text, static_cast<int> (item.type));
    m_latencyList->setColour (juce::ComboBox::textColourId, juce::Colours::black);
    m_latencyList->addItem ("minimal", kMinimalLatencyMs);
    for (const int ms : kLatencyItemsMs)
        m_latencyList->addItem (juce::String::formatted ("%g sec", ms / 1000.0), ms);

    m_productLabel->setFont (m_lookAndFeel.m_font.withHeight (m_productLabel->getFont().getHeight()));

    m_folderWindow.fileList().setHttpStreamClient (httpClient);
    m_aboutBox.Init (this, true, {});

    for (juce::Component* c : { static_cast<juce::Component*> (m_logoButton.get()),
                                static_cast<juce::Component*> (m_startButton.get()),
                                static_cast<juce::Component*> (m_joinButton.get()) })
        c->setMouseCursor (juce::MouseCursor::PointingHandCursor);

    m_folderButton->setVisible (false);
}

CGUI_Init::~CGUI_Init()
{
    if (m_pProcess != nullptr)
        m_pProcess->RemoveListener (this);
    setLookAndFeel (nullptr);

    m_sessionField.reset();
    m_ownerPassword.reset();
    m_qualityList.reset();
    m_latencyList.reset();
    m_startButton.reset();
    m_joinButton.reset();
    m_joinPassword.reset();
    m_productLabel.reset();
    m_logoButton.reset();
    m_sessionListButton.reset();
    m_folderButton.reset();

    // Writes the editor's scale (and any other pending change) now rather than after a delay.
    CAppProperties::Close();
    m_background = {};
}

void CGUI_Init::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (kBackgroundColour));
    // Decoded when first shown: an editor builds this screen also while it shows another one.
    if (! m_background.isValid())
        m_background = Artwork::LoadImage ("resource_CGUI_Init_bg_png");
    g.drawImage (m_background, juce::Rectangle<float> (0.0f, 0.0f, (float) kWidth, (float) kHeight));
}

void CGUI_Init::resized()
{
    if (m_sessionListButton != nullptr)
        m_sessionListButton->setBounds (303, 144, 32, 28);
}

void CGUI_Init::OnUpdateState (bool connected, EServerDisconnectReason reason)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        HandleStateReport (connected, reason);
        return;
    }
    // Dropped by JUCE when no message loop runs; ignored when the screen has gone meanwhile.
    juce::MessageManager::callAsync ([self = m_self, connected, reason] {
        if (auto* screen = self.getComponent())
            screen->HandleStateReport (connected, reason);
    });
}

void CGUI_Init::HandleStateReport (bool connected, EServerDisconnectReason reason)
{
    if (connected)
    {
        UpdateRecentList();
        return;
    }
    const auto text = MessageForReason (reason);
    if (text.isEmpty())
        return;
    if (reason == kDisconnectReasonInvalidPassword)
        m_joinPassword->grabKeyboardFocus();
    DisplayMessage (text, eTooltipAbove, AnchorForReason (reason), 0);
}

juce::String CGUI_Init::MessageForReason (EServerDisconnectReason reason)
{
    switch (reason)
    {
        case kDisconnectReasonOwnerLeft: return "Owner disconnected";
        case kDisconnectReasonInvalidPassword: return "Can't connect, invalid password";
        case kDisconnectReasonNoSession: return "Can't connect, session not exists";
        case kDisconnectReasonDuplicateOwner: return "Owner with same session ID already exists";
        case kDisconnectReasonConnectionFailed: return "Connection failed, probably no internet connection to server";
        default: return {};
    }
}

juce::Component* CGUI_Init::AnchorForReason (EServerDisconnectReason reason)
{
    const bool joining = reason == kDisconnectReasonInvalidPassword || reason == kDisconnectReasonNoSession;
    return joining ? static_cast<juce::Component*> (m_joinButton.get()) : m_startButton.get();
}

void CGUI_Init::UpdateRecentList()
{
    m_sessionField->clear (juce::dontSendNotification);   // an editable field keeps its text
    if (m_pProcess == nullptr)
        return;
    const auto& recent = m_pProcess->recentList;
    const int n = static_cast<int> (recent.size());
    if (n == 0)
        return;
    for (int i = 0; i < n; ++i)
        if (recent[static_cast<size_t> (i)].sessionName.isNotEmpty())
            m_sessionField->addItem (recent[static_cast<size_t> (i)].sessionName, i + 1);
    m_sessionField->addItem (kHoldToDeleteText, n + 1);
    m_sessionField->setItemEnabled (n + 1, false);
}

void CGUI_Init::UpdateUserData (bool toProcess)
{
    if (m_pProcess == nullptr)
        return;
    auto& p = *m_pProcess;
    if (toProcess)
    {
        UpdateDataControl (true, m_sessionField, p.sessionName);
        p.ownerPassword = m_ownerPassword->getText();
        p.clientPassword = m_joinPassword->getText();
        // A list without a selection leaves the engine's value as it is.
        if (const int quality = m_qualityList->getSelectedId(); quality != 0)
            p.wanted.streamType = static_cast<EStreamType> (quality);
        if (const int latency = m_latencyList->getSelectedId(); latency != 0)
            p.wanted.latencyMs = latency;
        return;
    }
    UpdateDataControl (false, m_sessionField, p.sessionName);
    m_ownerPassword->setText (p.ownerPassword, true);
    m_joinPassword->setText (p.clientPassword, true);
    SelectFromValue (*m_qualityList, static_cast<int> (p.wanted.streamType.get()));
    SelectFromValue (*m_latencyList, p.wanted.latencyMs.get());
}

void CGUI_Init::SelectFromValue (juce::ComboBox& list, int value)
{
    if (list.indexOfItemId (value) >= 0)
        list.setSelectedId (value, juce::sendNotificationAsync);
    else
        list.setSelectedId (0, juce::dontSendNotification);   // nothing to select, nothing to tell
}

void CGUI_Init::comboBoxChanged (juce::ComboBox* comboBox)
{
    if (m_pProcess == nullptr)
        return;
    UpdateUserData (true);

    if (comboBox == m_sessionField.get())
    {
        const int id = m_sessionField->getSelectedId();
        if (id < 1)
            return;   // a typed name
        if (juce::ModifierKeys::getCurrentModifiers().isCommandDown())
        {
            m_pProcess->RecentList_Delete (id - 1);
            UpdateRecentList();
            ShowSessionList();
        }
        else
        {
            m_pProcess->RecentList_Select (id - 1);
            UpdateUserData (false);
        }
    }
    else if (comboBox == m_qualityList.get() || comboBox == m_latencyList.get())
    {
        m_pProcess->UpdateConnection (false);
    }
}

void CGUI_Init::buttonClicked (juce::Button* button)
{
    if (m_pProcess == nullptr)
        return;
    UpdateUserData (true);

    if (button == m_startButton.get())
        StartSession();
    else if (button == m_joinButton.get())
        JoinSession();
    else if (button == m_logoButton.get())
        m_aboutBox.Show();
    else if (button == m_sessionListButton.get())
        ShowSessionList();
    else if (button == m_folderButton.get())
        m_folderWindow.open();
}

void CGUI_Init::StartSession()
{
    auto& p = *m_pProcess;
    // A new name typed in opens a new session: the id of the last one must not be reused.
    if (p.sessionName != p.lastConnectedSessionName && m_sessionField->getSelectedId() < 1)
        p.id = {};
    m_afterLastSession.Run ([this] { OpenSession ({}, EConnectionRole::owner); });
}

void CGUI_Init::JoinSession()
{
    const auto link = clipboard::Clipboard::Current().GetText();
    if (link.isEmpty())
    {
        DisplayMessage (kNoInvitationText, eTooltipAbove, m_joinButton.get(), 0);
        return;
    }
    m_afterLastSession.Run ([this, link = link.toStdString()] {
        if (! OpenSession (link, EConnectionRole::client))
            DisplayMessage (kNoInvitationText, eTooltipAbove, m_joinButton.get(), 0);
    });
}

bool CGUI_Init::OpenSession (const std::string& link, EConnectionRole role)
{
    if (m_connect)
        return m_connect (link, role, true);
    return screen_init::ConnectEngine (*m_pProcess, link, role, true);
}

void CGUI_Init::ShowSessionList()
{
    m_sessionField->showPopup();
}
