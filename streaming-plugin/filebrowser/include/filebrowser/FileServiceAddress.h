#pragma once
#include <juce_core/juce_core.h>

// Where folder listings are requested. The address is compiled in scrambled; tests may point
// the browser at a local server instead.
class FileServiceAddress
{
public:
    // The folder-listing endpoint that requests go to.
    static juce::URL listingUrl();
    // The compiled-in address, unscrambled.
    static juce::String compiledAddress();
    // Points requests at another address (a local test server); empty restores the compiled one.
    static void setAddressForTesting (const juce::String& address);
};
