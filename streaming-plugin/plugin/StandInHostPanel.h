#pragma once
#include "EditorChoice.h"
#include "PluginSkinMode.h"

#include <CProcessNotificationsCallback.h>
#include <juce_gui_basics/juce_gui_basics.h>

class CTaviskProcess;

// A plain compact panel of the right kind and size that takes a host panel's place until the
// real panels exist: it listens to the engine, keeps its skin mode and a video spinner flag,
// and paints its kind and skin.
class StandInHostPanel : public juce::Component, public CProcessNotificationsCallback
{
public:
    // A panel of `kind` in skin `mode`; `thumb` is the 14 x 14 slider thumb picture.
    StandInHostPanel (EEditorKind kind, EPluginSkinMode mode, std::unique_ptr<juce::Drawable> thumb);
    // Leaves the engine's listener set.
    ~StandInHostPanel() override;

    // Size of a panel of `kind` in its own units.
    static juce::Rectangle<int> DesignSize (EEditorKind kind);

    // Attaches to `engine` (once) and joins its listener set.
    void SetProcess (CTaviskProcess* engine);
    // Takes skin `mode` unless it is the current one and `force` is false.
    void UpdateSkin (EPluginSkinMode mode, bool force);
    // Shows or hides the busy spinner over the Video control (any thread).
    void showVideoSpinner (bool show);

    // The kind, the current skin, whether the spinner shows, and the last session state heard.
    EEditorKind GetKind() const { return m_kind; }
    EPluginSkinMode GetSkinMode() const { return m_skinMode; }
    bool IsSpinnerShown() const { return m_spinnerShown; }
    bool IsConnected() const { return m_connected; }

    void OnUpdateState (bool connected, EServerDisconnectReason reason) override;
    void paint (juce::Graphics& g) override;

private:
    const EEditorKind m_kind;
    EPluginSkinMode m_skinMode;
    std::unique_ptr<juce::Drawable> m_thumb;
    CTaviskProcess* m_engine = nullptr;
    std::atomic<bool> m_spinnerShown { false }, m_connected { false };
};
