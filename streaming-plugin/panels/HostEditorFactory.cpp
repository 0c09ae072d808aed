/*
 * Turns a mode number into a host editor that already holds its panel, and draws the slider thumb
 * from inline SVG text. Every panel built here gets a thumb of its own, because the panel's
 * constructor takes ownership of it.
 */
#include "HostEditorFactory.h"

#include "ApplicationHostEditor.h"
#include "CGUI_Dovrin.h"
#include "CGUI_Ferrow.h"
#include "CGUI_Loddin.h"

std::unique_ptr<juce::Drawable> CreatePanelThumbImage()
{
    static constexpr const char* kSvg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 14 14">)"
        R"(<circle cx="7" cy="7" r="6.75" fill="#8E9DAB" stroke="#C7CED5" stroke-width="0.5"/></svg>)";
    if (const auto xml = juce::XmlDocument::parse (kSvg))
        return juce::Drawable::createFromSVG (*xml);
    return nullptr;
}

ApplicationHostEditor* CreateApplicationHostEditor (TaviskPluginProcessor& processor, int mode)
{
    auto editor = std::make_unique<ApplicationHostEditor> (processor);
    std::unique_ptr<ApplicationHostGUICommon> panel;
    if (mode == ePluginSkinLoddinDark || mode == ePluginSkinLoddinLight)
        panel = std::make_unique<CGUI_Loddin> (processor, static_cast<EPluginSkinMode> (mode), CreatePanelThumbImage());
    else if (mode == ePluginSkinFerrow)
        panel = std::make_unique<CGUI_Ferrow> (processor, ePluginSkinFerrow, CreatePanelThumbImage());
    else
        panel = std::make_unique<CGUI_Dovrin> (processor, ePluginSkinDovrin, CreatePanelThumbImage());
    editor->SetPanel (std::move (panel));
    // The editor stays in a unique_ptr up to this point, so an exception thrown while the panel is
    // built still frees it.
    return editor.release();
}
