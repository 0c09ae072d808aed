/*
 * Swaps the exact, case-sensitive description "Unknown" for the executable's file name, extension
 * included.
 */
#include "processor/HostName.h"

juce::String hostNameFromDescription (const juce::String& description, const juce::File& hostExecutable)
{
    if (description == "Unknown")
        return hostExecutable.getFileName();

    return description;
}
