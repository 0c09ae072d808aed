#include "ConnectionEditor.h"

#include "TaviskProcessorEditor.h"

#include <clipboard/Clipboard.h>

ConnectionEditor MakeConnectionEditor (TaviskPluginProcessor& processor)
{
    CGUI_ConnectedSettings settings;
    // The invitation link goes through the plug-in's clipboard layer (the desktop clipboard
    // unless a test installs another).
    settings.copyToClipboard = [] (const juce::String& text) { clipboard::Clipboard::Current().SetText (text); };
    // The window's editor hands no HTTP client to its folder browser.
    auto editor = std::make_unique<TaviskProcessorEditor> (processor, nullptr, std::move (settings));
    auto* screen = &editor->GetConnectedScreen();
    return { std::move (editor), screen };
}
