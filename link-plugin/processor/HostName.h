#pragma once
// The name by which the link plug-in knows its host.
#include <juce_core/juce_core.h>

// `description` as JUCE describes the host, or, when JUCE does not know it ("Unknown"), the file
// name of the host's executable, so that hosts JUCE has no name for can still be told apart.
juce::String hostNameFromDescription (const juce::String& description, const juce::File& hostExecutable);
