/*
 * Maps a mode number to an editor kind, builds that editor, and later routes calls to an open
 * editor by testing its dynamic type. The host factory receives the raw mode, not the kind, so
 * modes 1 and 2 stay distinct although both are Loddin. A null editor is accepted wherever an open
 * one is expected: the casts yield null and nothing is called.
 */
#include "EditorChoice.h"

#include "ApplicationHostEditor.h"
#include "CGUI_Dovrin.h"
#include "CGUI_Ferrow.h"
#include "CGUI_Loddin.h"
#include "HostEditorFactory.h"
#include "TaviskPluginProcessor.h"
#include "TaviskProcessorEditor.h"

#include <clipboard/Clipboard.h>

EEditorKind EditorKindForMode (int mode)
{
    switch (mode)
    {
        case 0: return EEditorKind::own;
        case 1:
        case 2: return EEditorKind::loddin;
        case 3: return EEditorKind::ferrow;
        // Unknown numbers land here too: 7 or -1 opens the Dovrin strip, just as 4 does.
        default: return EEditorKind::dovrin;
    }
}

juce::AudioProcessorEditor* CreateEditorForMode (TaviskPluginProcessor& processor, int mode)
{
    if (EditorKindForMode (mode) != EEditorKind::own)
        return CreateApplicationHostEditor (processor, mode);

    // Invitation links go through the plug-in's clipboard layer, which the Join button reads.
    CGUI_ConnectedSettings settings;
    // The current clipboard is looked up at each copy, not captured now, so one installed after
    // the editor was built is still used.
    settings.copyToClipboard = [] (const juce::String& text) { clipboard::Clipboard::Current().SetText (text); };
    return new TaviskProcessorEditor (processor, &processor.GetHttpClient(), std::move (settings));
}

bool UpdateHostEditorSkin (juce::AudioProcessorEditor* editor, int mode)
{
    auto* host = dynamic_cast<ApplicationHostEditor*> (editor);
    if (host == nullptr || host->GetPanel() == nullptr)
        return false;
    // The mode is not compared with the panel's kind: 3 sent to a Loddin panel is still passed on,
    // and the result is true.
    host->GetPanel()->UpdateSkin (static_cast<EPluginSkinMode> (mode), false);
    return true;
}

std::optional<EEditorKind> EditorKindOf (juce::AudioProcessorEditor* editor)
{
    if (dynamic_cast<TaviskProcessorEditor*> (editor) != nullptr)
        return EEditorKind::own;
    auto* host = dynamic_cast<ApplicationHostEditor*> (editor);
    if (host == nullptr)
        return std::nullopt;
    // A host editor without a panel fails all three casts and gives nothing, like a foreign
    // editor.
    auto* panel = host->GetPanel();
    if (dynamic_cast<CGUI_Loddin*> (panel) != nullptr)
        return EEditorKind::loddin;
    if (dynamic_cast<CGUI_Ferrow*> (panel) != nullptr)
        return EEditorKind::ferrow;
    if (dynamic_cast<CGUI_Dovrin*> (panel) != nullptr)
        return EEditorKind::dovrin;
    return std::nullopt;
}

void HideVideoSpinner (juce::AudioProcessorEditor* editor)
{
    if (auto* own = dynamic_cast<TaviskProcessorEditor*> (editor))
        own->GetConnectedScreen().showVideoSpinner (false);
    else if (auto* host = dynamic_cast<ApplicationHostEditor*> (editor); host != nullptr && host->GetPanel() != nullptr)
        host->GetPanel()->showVideoSpinner (false);
}

void UpdateEditorUserData (juce::AudioProcessorEditor* editor, bool toEngine)
{
    if (auto* own = dynamic_cast<TaviskProcessorEditor*> (editor))
        own->GetConnectedScreen().UpdateUserData (toEngine);
    else if (auto* host = dynamic_cast<ApplicationHostEditor*> (editor); host != nullptr && host->GetPanel() != nullptr)
        host->GetPanel()->UpdateUserData (toEngine);
}
