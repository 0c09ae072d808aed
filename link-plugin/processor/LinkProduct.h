#pragma once
// The products that a link plug-in instance can serve, and how its name selects one.
#include <juce_core/juce_core.h>

#include <cstdint>

// Product numbers as the processor's `application` holds them.
enum LinkApplication : std::int32_t
{
    linkApplicationNone   = 0, // the name matches no product
    linkApplicationFerrow = 1,
    linkApplicationDovrin = 2,
    linkApplicationLoddin = 3,
};

// The product whose plug-in name equals `pluginName` as a whole, ignoring case; none otherwise.
LinkApplication linkApplicationFromName (const juce::String& pluginName);

// The plug-in name of each product.
inline const char* const linkPluginNameFerrow = "Tolvane Link Ferrow";
inline const char* const linkPluginNameDovrin = "Tolvane Link Dovrin";
inline const char* const linkPluginNameLoddin = "Tolvane Link Loddin";
