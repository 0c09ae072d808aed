/*
 * Tries the known plug-in names in turn to find the product number.
 */
#include "processor/LinkProduct.h"

LinkApplication linkApplicationFromName (const juce::String& pluginName)
{
    if (pluginName.equalsIgnoreCase (linkPluginNameFerrow)) return linkApplicationFerrow;
    if (pluginName.equalsIgnoreCase (linkPluginNameDovrin)) return linkApplicationDovrin;
    if (pluginName.equalsIgnoreCase (linkPluginNameLoddin)) return linkApplicationLoddin;
    // Empty or partial names, such as "Tolvane Link", end here too.
    return linkApplicationNone;
}
