#include "ConnectionEditor.h"

#include "StandInConnectionEditor.h"

ConnectionEditor MakeConnectionEditor (TaviskPluginProcessor& processor)
{
    // The one place that names the editor class of the connection window.
    auto editor = std::make_unique<StandInConnectionEditor> (processor);
    auto* screen = &editor->GetConnectedScreen();
    return { std::move (editor), screen };
}
