#pragma once
#include "EditorProcessHost.h"

#include <CGUI_Connected.h>
#include <CGUI_ConnectedParent.h>
#include <CProcessNotificationsCallback.h>
#include <HttpStreamClient.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <screen_init/CGUI_Init.h>

class TaviskPluginProcessor;

// The plug-in's own editor. It holds the not-connected and the connected screen at the same
// place and shows the one that matches the engine's session state. Both screens are laid out at
// a base size (452 x 538, or 858 x 538 while the connected screen is expanded) and drawn scaled,
// so the editor can be resized freely at a fixed aspect ratio; the scale is kept in the settings
// under "ScaleFactor" and used again when the editor is next opened.
//
// Message thread only, except OnUpdateState, which any thread may call.
class TaviskProcessorEditor : public juce::AudioProcessorEditor,
                              public CProcessNotificationsCallback,
                              public CGUI_ConnectedParent
{
public:
    // Builds the editor for `processor`; `httpClient` (not owned, may be null) goes to the
    // not-connected screen's folder browser. `connectedSettings` are the connected screen's
    // surroundings (the product's own by default).
    TaviskProcessorEditor (TaviskPluginProcessor& processor, HttpStreamClient* httpClient,
                           CGUI_ConnectedSettings connectedSettings = {});
    // Leaves the engine's listeners; the screens leave them as they are destroyed.
    ~TaviskProcessorEditor() override;

    // The engine's state report: shows the matching screen and refreshes both from the engine.
    // Off the message thread it is posted there and handled later (dropped without a message loop).
    void OnUpdateState (bool connected, EServerDisconnectReason reason) override;
    // Called by the connected screen: re-bases the editor on 858 (expanded) or 452 wide.
    void UpdateCollapseExpand (bool expanded) override;

    // Draws nothing: the screens cover the editor.
    void paint (juce::Graphics& g) override;
    // Scales both screens to the editor's width and stores the scale.
    void resized() override;

    // The screen shown while the session is not connected.
    CGUI_Init& GetInitScreen() { return m_init; }
    // The screen shown while the session is connected (the saved state's controls live here).
    CGUI_Connected& GetConnectedScreen() { return m_connected; }
    // The unscaled width of the screen content (452 or 858).
    int GetBaseWidth() const { return m_baseWidth; }
    // The unscaled height of the screen content (538).
    int GetBaseHeight() const { return m_baseHeight; }

    // Base width while not connected or collapsed.
    static constexpr int kCollapsedWidth = 452;
    // Base width while the connected screen is expanded.
    static constexpr int kExpandedWidth = 858;
    // Smallest stored scale that is used; below it the editor opens at scale 1.
    static constexpr double kMinScale = 0.25;
    // Largest stored scale that is used; above it the editor opens at scale 1.
    static constexpr double kMaxScale = 8.0;

    // The scale to open at from a stored value: `stored` when finite and inside the range, else 1.
    static double SaneScale (double stored);

private:
    void HandleStateReport (bool connected);
    void SetInitControlsFromEngine();
    void Rebase (int newBaseWidth);

    EditorProcessHost m_host;
    CGUI_Init m_init;
    CGUI_Connected m_connected;
    int m_baseWidth = 0;
    int m_baseHeight = 0;
    TaviskPluginProcessor* m_pProcessor = nullptr;
    // Made on the message thread at construction, so that reports from other threads only copy it.
    juce::Component::SafePointer<TaviskProcessorEditor> m_self;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviskProcessorEditor)
};
