/*
 * Turns presses on a compact panel into engine calls and engine reports into host messages.
 * SetProcess links the two: it fills the controls from the engine and joins its listeners, and
 * until then Start does nothing. Start goes through m_afterLastSession, which holds it while an
 * old session closes, and Disconnect empties that slot. Reports return through OnUpdateState,
 * which moves them to the message thread before any control is touched.
 */
#include "ApplicationHostGUICommon.h"

#include "CGUI_Connected.h"
#include "TaviskPluginProcessor.h"

#include <LogText.h>
#include <screen_init/EngineConnect.h>
#include <tavisk_gui/Artwork.h>

ApplicationHostGUICommon::ApplicationHostGUICommon (TaviskPluginProcessor& processor, EPluginSkinMode mode)
    : CCommonComponent (Artwork::CreateDrawable ("resource_CCommonComponent_message_bubble_svg")),
      m_processor (processor),
      m_connectionWindow (processor),
      m_skinMode (mode)
{
    m_spinner.m_colour = juce::Colours::black;
    m_self = this;
}

ApplicationHostGUICommon::~ApplicationHostGUICommon()
{
    DetachFromProcess();
    m_spinner.setVisible (false);
    // The connected screen must not hand a late message to a panel that is going away.
    m_connectionWindow.GetConnectedScreen().m_pMessageTarget = nullptr;
}

void ApplicationHostGUICommon::DetachFromProcess()
{
    // The flag makes repeated calls harmless: a panel's own destructor calls this first and the
    // base destructor calls it again.
    if (m_pProcess != nullptr && m_listening)
        m_pProcess->RemoveListener (this);
    m_listening = false;
}

void ApplicationHostGUICommon::SetProcess (CTaviskProcess* engine)
{
    if (engine != m_pProcess)
        DetachFromProcess(); // never left behind in another engine's listeners
    m_pProcess = engine;
    UpdateRecentList();
    // The controls take the engine's values before the panel starts listening, so the first report
    // meets a panel that is already filled.
    UpdateUserData (false);
    if (m_pProcess != nullptr)
    {
        m_pProcess->AddListener (this); // the set holds each listener once
        m_listening = true;
    }
    m_connectionWindow.GetConnectedScreen().m_pMessageTarget = this;
}

bool ApplicationHostGUICommon::IsConnected() const
{
    return m_pProcess != nullptr && m_pProcess->GetSession().PeekState() == kSessionConnected;
}

void ApplicationHostGUICommon::UpdateRecentList()
{
    auto& combo = GetControl_SessionName();
    if (combo == nullptr)
        return;
    // Without this flag, clearing would report a change as if the user had picked something.
    combo->clear (juce::dontSendNotification);
    if (m_pProcess == nullptr)
        return;
    const auto& recent = m_pProcess->recentList;
    const int n = static_cast<int> (recent.size());
    if (n == 0)
        return;
    // Ids start at 1 because JUCE uses 0 for no selection. Unnamed sessions are skipped but still
    // use up their id, so id - 1 remains the index in recentList. With three sessions, the second
    // unnamed, the ids are 1 and 3, and the hint line gets 4.
    for (int i = 0; i < n; ++i)
        if (recent[static_cast<size_t> (i)].sessionName.isNotEmpty())
            combo->addItem (recent[static_cast<size_t> (i)].sessionName, i + 1);
    combo->addItem (kHoldToDeleteText, n + 1);
    combo->setItemEnabled (n + 1, false);
}

void ApplicationHostGUICommon::OnComboboxChanged_SessionName()
{
    auto& combo = GetControl_SessionName();
    if (combo == nullptr || m_pProcess == nullptr)
        return;
    const int id = combo->getSelectedId();
    if (id <= 0)
        return; // a typed name
    if (juce::ModifierKeys::getCurrentModifiers().isCommandDown())
    {
        // Deleting shifts the sessions behind it, so the list is rebuilt before it opens again;
        // old ids would point at the wrong entries.
        m_pProcess->RecentList_Delete (id - 1);
        UpdateRecentList();
        ShowSessionList();
        return;
    }
    // The engine takes over the recent session first, then the controls are set from the engine.
    m_pProcess->RecentList_Select (id - 1);
    UpdateUserData (false);
}

void ApplicationHostGUICommon::ShowSessionList()
{
    if (auto& combo = GetControl_SessionName())
        combo->showPopup();
}

void ApplicationHostGUICommon::OnButton_CreateSession()
{
    if (m_pProcess == nullptr)
        return;
    auto& p = *m_pProcess;
    auto& combo = GetControl_SessionName();
    // A positive id means that the name comes from the list rather than from typing.
    const bool recentChosen = combo != nullptr && combo->getSelectedId() > 0;
    // A new name starts a new session; a reused or recent one keeps its identifier.
    if (p.sessionName != p.lastConnectedSessionName && ! recentChosen)
        p.id = {};
    // The attempt may run well after the press, so it looks at m_connect and m_pProcess when it
    // runs and checks the engine for null once more.
    m_afterLastSession.Run ([this] {
        if (m_connect)
            m_connect ({}, EConnectionRole::owner, true);
        else if (m_pProcess != nullptr)
            screen_init::ConnectEngine (*m_pProcess, {}, EConnectionRole::owner, true);
    });
    // The host hears of every press, also when the engine refused to start.
    AnnounceInternal (kConnectNotice);
}

bool ApplicationHostGUICommon::LastSessionClosing()
{
    return m_pProcess != nullptr && m_pProcess->GetSession().GetState() == kSessionDisconnecting;
}

void ApplicationHostGUICommon::OnButton_Disconnect()
{
    LogText ("Disconnect", "[00] CTaviskProcess::Disconnect");
    // A Start still held while the last session closes is cancelled too: the user asked for no
    // session, so none may start once the old one has closed (an empty attempt replaces it).
    m_afterLastSession.Run ({});
    if (m_pProcess != nullptr)
    {
        auto& session = m_pProcess->GetSession();
        // Only a pending or connected session is asked to end; one that is already closing or
        // closed is left alone. The host gets its notice in either case.
        const int state = session.GetState();
        if (state == kSessionPending || state == kSessionConnected)
            session.Disconnect();
    }
    AnnounceInternal (kDisconnectNotice);
}

void ApplicationHostGUICommon::OnButton_ExpandUI()
{
    if (IsConnected())
        m_connectionWindow.ShowInFront();
}

void ApplicationHostGUICommon::CopyInvitationLink()
{
    m_connectionWindow.GetConnectedScreen().CopyURLToClipboard();
}

void ApplicationHostGUICommon::ShowVideo()
{
    m_connectionWindow.GetConnectedScreen().OnVideo();
}

void ApplicationHostGUICommon::AnnounceInternal (const char* text)
{
    if (auto* parameter = m_processor.GetInternalMessageParameter())
        parameter->Announce (text);
}

void ApplicationHostGUICommon::OnUpdateState (bool connected, EServerDisconnectReason reason)
{
    // A true result means that the report has been posted, so the caller must stop here or it
    // would be handled twice. Both values are captured by copy because the call runs after this
    // function has returned.
    if (PostUnlessOnMessageThread ([connected, reason] (ApplicationHostGUICommon& panel) {
            panel.HandleStateReport (connected, reason);
        }))
        return;
    HandleStateReport (connected, reason);
}

bool ApplicationHostGUICommon::PostUnlessOnMessageThread (std::function<void (ApplicationHostGUICommon&)> call)
{
    // Also false when no message manager exists, in which case the call is posted rather than run
    // on the wrong thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        return false;
    // Dropped by JUCE when no message loop runs; ignored when the panel has gone meanwhile.
    juce::MessageManager::callAsync ([self = m_self, call = std::move (call)] {
        // Looked up on the message thread, where panels are also deleted, so the panel cannot
        // vanish between this check and the call.
        if (auto* panel = self.getComponent())
            call (*panel);
    });
    return true;
}

void ApplicationHostGUICommon::HandleStateReport (bool connected, EServerDisconnectReason reason)
{
    UpdateDisplay();
    if (connected)
    {
        UpdateRecentList(); // the engine has just moved this session to the front
        return;
    }
    // Every report that is not connected hides the window, whatever its reason, even when there is
    // no text to show.
    m_connectionWindow.setVisible (false);
    const auto text = MessageForReason (reason);
    auto& start = GetControl_CreateSession();
    // An ordinary end gives an empty text and leaves the host's last message as it is. A panel
    // without a Start control announces nothing either.
    if (text.isNotEmpty() && start != nullptr)
        DisplayMessage (text, eTooltipAbove, start.get(), 0);
}

juce::String ApplicationHostGUICommon::MessageForReason (EServerDisconnectReason reason)
{
    switch (reason)
    {
        case kDisconnectReasonOwnerLeft: return "Owner disconnected";
        case kDisconnectReasonDuplicateOwner: return "Owner with same session ID already exists";
        case kDisconnectReasonConnectionFailed: return "Connection failed, probably no internet connection to server";
        // Covers the reasons that stay silent, a refused password among them, and values from the
        // relay that the enum does not list.
        default: return {};
    }
}

// The host gets the text alone; without a message parameter it is dropped.
void ApplicationHostGUICommon::DisplayMessage (const juce::String& text, ETooltipPosition, juce::Component*, int)
{
    if (auto* parameter = m_processor.GetMessageParameter())
        parameter->Announce (text);
}
