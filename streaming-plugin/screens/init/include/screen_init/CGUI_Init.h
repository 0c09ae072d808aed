#pragma once
#include "CTaviskProcess.h"
#include "DeferredConnect.h"

#include <CProcessNotificationsCallback.h>
#include <HttpStreamClient.h>
#include <filebrowser/FileListWindow.h>
#include <guikit/AboutBox.h>
#include <guikit/CommonComponent.h>
#include <guikit/CustomButton.h>
#include <guikit/CustomTextEditor.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <tavisk_gui/CustomLookAndFeel.h>

#include <functional>
#include <memory>
#include <string>

// The screen the plug-in editor shows while no session is connected: open a session as owner
// under a typed or recent session name, join one from the invitation link on the clipboard, and
// read why the last attempt failed. It copies its controls into the engine before every action.
//
// Message thread only, except OnUpdateState, which any thread may call.
class CGUI_Init : public CCommonComponent,
                  public CProcessNotificationsCallback,
                  public juce::ComboBox::Listener,
                  public juce::Button::Listener
{
public:
    // Opens a session: (link, role, broadcast) -> accepted. The engine's Connect by default.
    using ConnectFunction = std::function<bool (const std::string& link, EConnectionRole role, bool broadcast)>;

    // Takes over the message-bubble and slider-thumb pictures; `httpClient` (not owned, may be
    // null) goes to the folder browser.
    CGUI_Init (std::unique_ptr<juce::Drawable> bubbleBackground, std::unique_ptr<juce::Drawable> sliderThumb,
               HttpStreamClient* httpClient);
    // Leaves the engine's listeners, then closes the settings store (writing pending changes).
    ~CGUI_Init() override;

    // Fills the screen colour and draws the background picture over it.
    void paint (juce::Graphics& g) override;
    // Places the invisible session list button over the session field's arrow.
    void resized() override;

    // The engine's state report; re-posted to the message thread when it comes from elsewhere.
    void OnUpdateState (bool connected, EServerDisconnectReason reason) override;
    // A list changed (by the user or by a refresh): copies the controls into the engine and acts.
    void comboBoxChanged (juce::ComboBox* comboBox) override;
    // A button was clicked: copies the controls into the engine and acts.
    void buttonClicked (juce::Button* button) override;

    // The engine this screen works on (not owned); set before the first report or input.
    void SetProcess (CTaviskProcess* process) { m_pProcess = process; }
    // The engine this screen works on.
    CTaviskProcess* GetProcess() const { return m_pProcess; }
    // Replaces how the screen opens sessions (tests); an empty function restores the engine's Connect.
    void SetConnectFunction (ConnectFunction connect) { m_connect = std::move (connect); }

    // Rebuilds the session field's items from the engine's recent sessions.
    void UpdateRecentList();
    // true: copies the controls into the engine; false: sets the controls from the engine.
    void UpdateUserData (bool toProcess);

    // Session name field, editable, listing the recent sessions.
    juce::ComboBox& GetSessionField() { return *m_sessionField; }
    // Owner password field (masked).
    juce::TextEditor& GetOwnerPasswordField() { return *m_ownerPassword; }
    // Quality list (outside the visible width): identifiers are stream types.
    juce::ComboBox& GetQualityList() { return *m_qualityList; }
    // Latency list (outside the visible width): identifiers are milliseconds.
    juce::ComboBox& GetLatencyList() { return *m_latencyList; }
    // "Start Stream": opens a session as owner.
    CCustomButton& GetStartButton() { return *m_startButton; }
    // "Join Stream": joins the session of the link on the clipboard.
    CCustomButton& GetJoinButton() { return *m_joinButton; }
    // Join password field (outside the visible width, but can take the keyboard focus).
    CCustomTextEditor& GetJoinPasswordField() { return *m_joinPassword; }
    // Product name label (outside the visible width).
    juce::Label& GetProductLabel() { return *m_productLabel; }
    // Invisible hot spot over the logo: opens the about box.
    juce::ImageButton& GetLogoButton() { return *m_logoButton; }
    // Invisible hot spot over the session field's arrow: opens its list.
    juce::ImageButton& GetSessionListButton() { return *m_sessionListButton; }
    // Opens the folder browser; hidden for good.
    CCustomButton& GetFolderButton() { return *m_folderButton; }
    // The about box shown over the screen.
    CAboutBox& GetAboutBox() { return m_aboutBox; }
    // The folder browser's window.
    FileListWindow& GetFolderWindow() { return m_folderWindow; }
    // The screen's look-and-feel.
    CCustomLookAndFeel& GetLookAndFeel() { return m_lookAndFeel; }

    // Size of the screen's own coordinates.
    static constexpr int kWidth = 452;
    static constexpr int kHeight = 538;
    // Colour filled under the background picture.
    static constexpr juce::uint32 kBackgroundColour = 0xff323e44;
    // Text colour of the password fields.
    static constexpr juce::uint32 kPasswordTextColour = 0xff5d5d5d;
    // Background colour id of the password fields (the look-and-feel paints no field background).
    static constexpr juce::uint32 kPasswordBackgroundColour = 0xffd0d0d0;
    // Character each password character is shown as.
    static constexpr juce::juce_wchar kPasswordCharacter = 0x2022;
    // Last item of a non-empty recent list, disabled.
    static constexpr const char* kHoldToDeleteText = "<Hold Cmd to delete>";
    // Shown when the clipboard holds no link that the engine accepts.
    static constexpr const char* kNoInvitationText = "Clipboard doesn't contain a valid invitation link";

    // The message of a disconnect reason (empty when the reason shows nothing).
    static juce::String MessageForReason (EServerDisconnectReason reason);

protected:
    // Opens the session field's list; a seam for tests that run without a display.
    virtual void ShowSessionList();

private:
    void CustomInitialization (HttpStreamClient* httpClient);
    void HandleStateReport (bool connected, EServerDisconnectReason reason);
    void StartSession();
    void JoinSession();
    bool OpenSession (const std::string& link, EConnectionRole role);
    juce::Component* AnchorForReason (EServerDisconnectReason reason);
    static void SelectFromValue (juce::ComboBox& list, int value);

    CCustomLookAndFeel m_lookAndFeel;
    CTaviskProcess* m_pProcess = nullptr;
    CAboutBox m_aboutBox;
    FileListWindow m_folderWindow;

    std::unique_ptr<juce::ComboBox> m_sessionField;
    std::unique_ptr<juce::TextEditor> m_ownerPassword;
    std::unique_ptr<juce::ComboBox> m_qualityList;
    std::unique_ptr<juce::ComboBox> m_latencyList;
    std::unique_ptr<CCustomButton> m_startButton;
    std::unique_ptr<CCustomButton> m_joinButton;
    std::unique_ptr<CCustomTextEditor> m_joinPassword;
    std::unique_ptr<juce::Label> m_productLabel;
    std::unique_ptr<juce::ImageButton> m_logoButton;
    std::unique_ptr<juce::ImageButton> m_sessionListButton;
    std::unique_ptr<CCustomButton> m_folderButton;

    juce::Image m_background;
    ConnectFunction m_connect;
    // Start and Join made while the last session is still closing go on once it has closed.
    screen_init::DeferredConnect m_afterLastSession { [this] {
        return m_pProcess != nullptr && m_pProcess->GetSession().GetState() == kSessionDisconnecting;
    } };
    // Made on the message thread at construction, so that reports from other threads only copy it.
    juce::Component::SafePointer<CGUI_Init> m_self;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CGUI_Init)
};
