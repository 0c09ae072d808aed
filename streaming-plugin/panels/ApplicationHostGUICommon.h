#pragma once
#include "CConnectionWindow.h"
#include "PluginSkinMode.h"

#include <screen_init/DeferredConnect.h>

#include <CProcessNotificationsCallback.h>
#include <guikit/BaseSpinner.h>
#include <guikit/CommonComponent.h>
#include <guikit/CustomButton.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>

class CTaviskProcess;
class TaviskPluginProcessor;

// Base of the compact panels shown inside the maker's host applications. It owns the connection
// window with the full editor, carries the actions every panel shares (Start, Disconnect, Expand,
// the recent-session list), follows the engine's state, and hands every user message to the host
// through the "Message" parameter instead of showing it.
//
// Message thread only, except OnUpdateState, which any thread may call.
class ApplicationHostGUICommon : public CProcessNotificationsCallback, public CCommonComponent
{
public:
    // Opens a session: (link, role, broadcast) -> accepted. The engine's Connect by default.
    using ConnectFunction = std::function<bool (const std::string& link, EConnectionRole role, bool broadcast)>;

    // A panel of `processor` in skin `mode`, with its hidden connection window.
    ApplicationHostGUICommon (TaviskPluginProcessor& processor, EPluginSkinMode mode);
    // Leaves the engine's listeners (when still in them), stops the spinner, closes the window.
    ~ApplicationHostGUICommon() override;

    // Attaches the panel to `engine`: fills the recent list and the controls, joins the engine's
    // listeners and takes the messages of the connection window's connected screen.
    void SetProcess (CTaviskProcess* engine);
    // Rebuilds the session-name list from the engine's recent sessions.
    void UpdateRecentList();

    // Start: opens the panel's session as owner and tells the host "Connect".
    void OnButton_CreateSession();
    // Disconnect: ends a pending or connected session and tells the host "Disconnect".
    void OnButton_Disconnect();
    // Expand: shows the connection window in front while connected; otherwise nothing.
    void OnButton_ExpandUI();
    // The session-name list changed: selects a recent session, or deletes it with the command key.
    void OnComboboxChanged_SessionName();

    // ---- CProcessNotificationsCallback ----
    // Follows the session state; on a loss hides the window and tells the host reasons 2, 5 and 6.
    void OnUpdateState (bool connected, EServerDisconnectReason reason) override;

    // Re-skins the panel with `mode` unless it is the current one and `force` is false.
    virtual void UpdateSkin (EPluginSkinMode mode, bool force) { juce::ignoreUnused (mode, force); }
    // true: copies the panel's controls into the engine; false: sets them from the engine.
    virtual void UpdateUserData (bool toProcess) = 0;
    // Shows or hides the busy spinner over the Video control (any thread).
    virtual void showVideoSpinner (bool show) = 0;
    // Hands `text` to the host through "Message"; position, anchor and duration are not used.
    void DisplayMessage (const juce::String& text, ETooltipPosition position, juce::Component* anchor,
                         int duration) override;
    // The holder of the session-name list.
    virtual std::unique_ptr<juce::ComboBox>& GetControl_SessionName() = 0;
    // The holder of the Start control.
    virtual std::unique_ptr<CCustomButton>& GetControl_CreateSession() = 0;
    // Shows, hides and enables the controls for the current session state.
    virtual void UpdateDisplay() = 0;

    // True exactly when an engine is set and its session is connected (state 3).
    bool IsConnected() const;
    // The skin the panel was built or last updated with.
    EPluginSkinMode GetSkinMode() const { return m_skinMode; }
    // The engine, or null before SetProcess.
    CTaviskProcess* GetProcess() const { return m_pProcess; }
    // The desktop window with the full editor.
    CConnectionWindow& GetConnectionWindow() { return m_connectionWindow; }
    // The busy spinner over the Video control.
    BaseSpinner& GetSpinner() { return m_spinner; }
    // Replaces how Start opens sessions (tests); an empty function restores the engine's Connect.
    void SetConnectFunction (ConnectFunction connect) { m_connect = std::move (connect); }

    // Item that ends a non-empty recent list, disabled.
    static constexpr const char* kHoldToDeleteText = "<Hold Cmd to delete>";
    // What "InternalMessage" carries after Start and after Disconnect.
    static constexpr const char* kConnectNotice = "Connect";
    static constexpr const char* kDisconnectNotice = "Disconnect";
    // The host message of a disconnect reason; empty for the reasons that show nothing.
    static juce::String MessageForReason (EServerDisconnectReason reason);

protected:
    // Opens the session-name list; a seam for tests that run without a display.
    virtual void ShowSessionList();
    // Invite: the connected screen of the connection window copies the invitation link.
    void CopyInvitationLink();
    // Video: the connected screen of the connection window asks the companion app to show.
    void ShowVideo();
    // Leaves the engine's listeners; each panel calls it first in its destructor.
    void DetachFromProcess();
    // Off the message thread, posts `call` there (dropped when the panel is gone by then, or
    // when no message loop runs) and returns true; on the message thread returns false.
    bool PostUnlessOnMessageThread (std::function<void (ApplicationHostGUICommon&)> call);

    CTaviskProcess* m_pProcess = nullptr;
    TaviskPluginProcessor& m_processor;
    CConnectionWindow m_connectionWindow;
    EPluginSkinMode m_skinMode;
    BaseSpinner m_spinner;

private:
    void HandleStateReport (bool connected, EServerDisconnectReason reason);
    void AnnounceInternal (const char* text);
    bool LastSessionClosing();

    ConnectFunction m_connect;
    // A Start made while the last session is still closing goes on once it has closed.
    screen_init::DeferredConnect m_afterLastSession { [this] { return LastSessionClosing(); } };
    bool m_listening = false;
    // Made on the message thread at construction, so that reports from other threads only copy it.
    juce::Component::SafePointer<ApplicationHostGUICommon> m_self;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ApplicationHostGUICommon)
};
