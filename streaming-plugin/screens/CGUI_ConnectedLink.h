#pragma once
#include <juce_core/juce_core.h>

// The invitation link that the connected screen copies: a session page with the hub and the
// session id as its query. It never carries a password.
namespace CGUI_ConnectedLink
{
    // The beta address when "<makerFolder>/TK_BETA.txt" is a regular file, else the regular one.
    juce::String BaseAddress (const juce::String& makerFolder, const juce::String& regularAddress,
                              const juce::String& betaAddress);
    // `base` with the query "hub" then "id", percent-encoded; an empty value leaves a bare name.
    juce::String Build (const juce::String& base, const juce::String& hub, const juce::String& id);
}
