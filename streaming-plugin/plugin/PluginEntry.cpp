// The factory the plug-in wrappers call to make an instance.
#include "TaviskPluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TaviskPluginProcessor();
}
