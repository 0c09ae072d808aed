// The entry of the TolvaneLinkDovrin plug-in: one processor per instance, its product taken
// from the plug-in's name.
#include "processor/TolvaneLinkProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TolvaneLinkProcessor (JucePlugin_Name);
}
