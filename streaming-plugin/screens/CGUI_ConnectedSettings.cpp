#include "CGUI_ConnectedSettings.h"

#include <TolvaneBuildConfig.h>

#include <cstdlib>

juce::String CGUI_ConnectedSettings::DefaultMakerFolder()
{
    // Same variable and rule as the link plug-in, so both plug-ins look in one place.
    if (const char* dir = std::getenv ("TOLVANE_LINK_MAKER_DIR"); dir != nullptr && dir[0] == '/')
        return juce::String::fromUTF8 (dir);
    return TOLVANE_MAKER_DIR;
}
