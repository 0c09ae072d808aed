// The factory the plug-in wrappers call to make an instance.
#include "TaviskPluginProcessor.h"

#include <guikit/AppProperties.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The settings file of this plug-in is "Tavisk.settings"; chosen once per process, on the
    // message thread where the wrappers create instances, before any editor opens the store.
    static bool s_settingsConfigured = false;
    if (! s_settingsConfigured)
    {
        s_settingsConfigured = true;
        CAppProperties::Configure (CAppProperties::DefaultLocation ("Tavisk"));
    }
    return new TaviskPluginProcessor();
}
