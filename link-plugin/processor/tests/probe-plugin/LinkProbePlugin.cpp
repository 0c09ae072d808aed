// A VST3 around the link processor, so that tests can see it through a real plug-in host.
#include "processor/TolvaneLinkProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TolvaneLinkProcessor();
}
