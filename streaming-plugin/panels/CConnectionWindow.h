#pragma once
#include "ConnectionEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

class CGUI_Connected;
class TaviskPluginProcessor;

// The desktop window of a host panel that holds the complete plug-in editor, so that the user
// reaches every control of the connected screen. Built hidden at the position the user last
// moved it to; it goes on the desktop only when first shown. Message thread only.
class CConnectionWindow : public juce::DocumentWindow
{
public:
    // A hidden window titled "Tavisk" holding a new editor for `processor`.
    explicit CConnectionWindow (TaviskPluginProcessor& processor);
    // Destroys the editor before the window.
    ~CConnectionWindow() override;

    // Puts the window on the desktop (first time only), opaque, visible and in front with focus.
    void ShowInFront();

    // The editor inside the window.
    juce::AudioProcessorEditor& GetEditor() { return *m_editor.editor; }
    // The connected screen of that editor.
    CGUI_Connected& GetConnectedScreen() { return *m_editor.connectedScreen; }

    // Stores the new position under "posX" and "posY" in the settings.
    void moved() override;
    // Hides the window; it and its editor stay alive.
    void closeButtonPressed() override;

    // Upper bound (exclusive) of the random first position on each axis.
    static constexpr int kRandomPositionRange = 500;

private:
    ConnectionEditor m_editor;
    bool m_placed = false; // true once the stored position has been applied

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CConnectionWindow)
};
