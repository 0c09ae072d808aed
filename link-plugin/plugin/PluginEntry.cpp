// The entry of the TolvaneLinkDovrin plug-in: one processor per instance, its product taken
// from the plug-in's name, with the link editor.
#include "TolvaneLinkEditor.h"
#include "processor/TolvaneLinkProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    TolvaneLinkProcessor::setEditorFactory (&TolvaneLinkEditor::create);
    return new TolvaneLinkProcessor (JucePlugin_Name);
}
