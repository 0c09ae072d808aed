/*
 * Hosts a connected screen in an editor and ties it to the processor's engine. The constructor
 * creates and sizes the screen, binds it to the engine, loads its first values and only then
 * registers it as an engine listener. Later, the expanded flag changes the editor's width, and
 * resized() stretches the screen to match.
 */
#include "StandInConnectionEditor.h"

#include "TaviskPluginProcessor.h"

#include <clipboard/Clipboard.h>
#include <tavisk_gui/Artwork.h>

StandInConnectionEditor::StandInConnectionEditor (TaviskPluginProcessor& processor)
    : juce::AudioProcessorEditor (processor)
{
    CGUI_ConnectedSettings settings;
    // The invitation link goes through the plug-in's clipboard layer, which tests replace.
    settings.copyToClipboard = [] (const juce::String& text) { clipboard::Clipboard::Current().SetText (text); };
    m_connected = std::make_unique<CGUI_Connected> (
        Artwork::CreateDrawable ("resource_CCommonComponent_message_bubble_svg"),
        Artwork::CreateDrawable ("resource_CCustomLookAndFeel_slider_thumb_svg"), std::move (settings));
    addAndMakeVisible (*m_connected);
    // A change of size calls resized() at once, so the screen has to exist by now to receive its
    // bounds.
    setSize (CGUI_Connected::kCollapsedWidth, CGUI_Connected::kHeight);

    auto& engine = processor.GetProcess();
    m_connected->SetProcess (&engine, nullptr);
    m_connected->InitMetersBeforePlay();
    m_connected->UpdateUserData (false);
    m_connected->UpdateVisibleControls();
    engine.AddListener (m_connected.get());
}

StandInConnectionEditor::~StandInConnectionEditor()
{
    m_connected.reset();
}

void StandInConnectionEditor::UpdateCollapseExpand (bool expanded)
{
    setSize (expanded ? CGUI_Connected::kExpandedWidth : CGUI_Connected::kCollapsedWidth, CGUI_Connected::kHeight);
}

void StandInConnectionEditor::resized()
{
    if (m_connected != nullptr)
        m_connected->setBounds (0, 0, getWidth(), getHeight());
}
