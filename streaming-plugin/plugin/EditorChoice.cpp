#include "EditorChoice.h"

#include "StandInHostEditor.h"
#include "StandInOwnEditor.h"
#include "TaviskPluginProcessor.h"

namespace
{
// The slider thumb every panel hands to its look-and-feel: one circle in a 14 x 14 box.
std::unique_ptr<juce::Drawable> ThumbImage()
{
    static constexpr const char* kSvg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 14 14">)"
        R"(<circle cx="7" cy="7" r="6.75" fill="#8E9DAB" stroke="#C7CED5" stroke-width="0.5"/></svg>)";
    if (const auto xml = juce::XmlDocument::parse (kSvg))
        return juce::Drawable::createFromSVG (*xml);
    return nullptr;
}
} // namespace

EEditorKind EditorKindForMode (int mode)
{
    switch (mode)
    {
        case 0: return EEditorKind::own;
        case 1:
        case 2: return EEditorKind::loddin;
        case 3: return EEditorKind::ferrow;
        default: return EEditorKind::dovrin;
    }
}

juce::AudioProcessorEditor* CreateEditorForMode (TaviskPluginProcessor& processor, int mode)
{
    const auto kind = EditorKindForMode (mode);
    if (kind == EEditorKind::own)
        return new StandInOwnEditor (processor, processor.GetProcess());

    // The Dovrin strip keeps its one look whatever the mode.
    const auto skin = kind == EEditorKind::dovrin ? ePluginSkinDovrin : static_cast<EPluginSkinMode> (mode);
    auto panel = std::make_unique<StandInHostPanel> (kind, skin, ThumbImage());
    panel->SetProcess (&processor.GetProcess());
    auto* editor = new StandInHostEditor (processor, std::move (panel));
    editor->GetPanel().SetProcess (&processor.GetProcess());
    return editor;
}

bool UpdateHostEditorSkin (juce::AudioProcessorEditor* editor, int mode)
{
    auto* host = dynamic_cast<StandInHostEditor*> (editor);
    if (host == nullptr)
        return false;
    host->GetPanel().UpdateSkin (static_cast<EPluginSkinMode> (mode), false);
    return true;
}

std::optional<EEditorKind> EditorKindOf (juce::AudioProcessorEditor* editor)
{
    if (dynamic_cast<StandInOwnEditor*> (editor) != nullptr)
        return EEditorKind::own;
    if (auto* host = dynamic_cast<StandInHostEditor*> (editor))
        return host->GetPanel().GetKind();
    return std::nullopt;
}

void HideVideoSpinner (juce::AudioProcessorEditor* editor)
{
    if (auto* own = dynamic_cast<StandInOwnEditor*> (editor))
        own->showVideoSpinner (false);
    else if (auto* host = dynamic_cast<StandInHostEditor*> (editor))
        host->GetPanel().showVideoSpinner (false);
}
