/*
 * Paints a labelled panel and follows the engine's session state. SetProcess reads the present
 * state and registers for later ones; the callbacks store atomic flags and post a repaint to the
 * message thread. The destructor unregisters through the stored engine pointer, so the engine must
 * outlive an attached panel.
 */
#include "StandInHostPanel.h"

#include <CTaviskProcess.h>

StandInHostPanel::StandInHostPanel (EEditorKind kind, EPluginSkinMode mode, std::unique_ptr<juce::Drawable> thumb)
    : m_kind (kind), m_skinMode (mode), m_thumb (std::move (thumb))
{
    // The first SafePointer creates the component's shared weak reference, and that creation is
    // not synchronised. Doing it here means later callbacks on other threads only copy an existing
    // one.
    juce::Component::SafePointer<StandInHostPanel> self (this); // made before any other thread reads it
    juce::ignoreUnused (self);
    setSize (DesignSize (kind).getWidth(), DesignSize (kind).getHeight());
}

StandInHostPanel::~StandInHostPanel()
{
    if (m_engine != nullptr)
        m_engine->RemoveListener (this);
}

juce::Rectangle<int> StandInHostPanel::DesignSize (EEditorKind kind)
{
    switch (kind)
    {
        case EEditorKind::loddin: return { 104, 440 };
        case EEditorKind::ferrow: return { 430, 92 };
        case EEditorKind::dovrin: return { 324, 40 };
        case EEditorKind::own: break;
    }
    return { 452, 538 };
}

void StandInHostPanel::SetProcess (CTaviskProcess* engine)
{
    // Null leaves an earlier attachment as it was. The destructor leaves only the engine stored
    // here, hence one attachment per panel.
    if (engine == nullptr)
        return;
    m_engine = engine;
    m_connected = engine->GetSession().PeekState() == kSessionConnected;
    engine->AddListener (this);
}

void StandInHostPanel::UpdateSkin (EPluginSkinMode mode, bool force)
{
    if (mode == m_skinMode && ! force)
        return;
    m_skinMode = mode;
    repaint();
}

void StandInHostPanel::showVideoSpinner (bool show)
{
    m_spinnerShown = show;
    juce::Component::SafePointer<StandInHostPanel> self (this);
    // The panel may be deleted before the posted call runs; the safe pointer then gives null and
    // the repaint is skipped.
    juce::MessageManager::callAsync ([self] {
        if (auto* panel = self.getComponent())
            panel->repaint();
    });
}

void StandInHostPanel::OnUpdateState (bool connected, EServerDisconnectReason)
{
    m_connected = connected;
    juce::Component::SafePointer<StandInHostPanel> self (this);
    juce::MessageManager::callAsync ([self] {
        if (auto* panel = self.getComponent())
            panel->repaint();
    });
}

void StandInHostPanel::paint (juce::Graphics& g)
{
    // Only a Loddin panel in mode 1 is dark; the other kinds paint light whatever their mode.
    const bool dark = m_kind == EEditorKind::loddin && m_skinMode == ePluginSkinLoddinDark;
    g.fillAll (juce::Colour (dark ? 0xff222228u : 0xffe1e4ebu));
    g.setColour (juce::Colour (dark ? 0xb2ffffffu : 0xb2000000u));
    // Indexed by the value of EEditorKind, so the order must match the enum: own 0, loddin 1,
    // ferrow 2, dovrin 3.
    static const char* const kNames[] { "Tavisk", "Loddin", "Ferrow", "Dovrin" };
    const auto text = juce::String (kNames[static_cast<int> (m_kind)]) + (m_connected ? " - connected" : "");
    g.setFont (12.0f);
    g.drawFittedText (text, getLocalBounds().reduced (4), juce::Justification::centred, 3);
    if (m_thumb != nullptr)
        m_thumb->drawWithin (g, juce::Rectangle<float> (2.0f, 2.0f, 14.0f, 14.0f), juce::RectanglePlacement::centred, 1.0f);
}
