// The factory of the test variant TaviskTest: the plug-in with the TAVISK_TEST_* variables read.
#include "TaviskTestProcessor.h"

#include <guikit/AppProperties.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The same settings file as the shipped plug-in, chosen once per process on the message thread.
    static bool s_settingsConfigured = false;
    if (! s_settingsConfigured)
    {
        s_settingsConfigured = true;
        CAppProperties::Configure (CAppProperties::DefaultLocation ("Tavisk"));
    }
    return new TaviskTestProcessor (TestEnvironment::Read());
}
