#pragma once
#include <juce_core/juce_core.h>

// Where connections go: the values a deployment may change. The defaults are the product's own.
struct ConnectionSettings
{
    // Site whose "hubs" path answers with the name of the relay hub to use (HTTPS).
    juce::String streamSite { "https://stream.tolvane.com/" };
    // Domain under which every hub of the product's relay is a host name.
    juce::String relayDomain { "relay.tolvane.com" };
    // Domain of the maker's own relay, used for one hub only.
    juce::String makerDomain { "relay.pellavo.com" };
    // The hub whose address lies under the maker's domain.
    juce::String makerHub { "pellavo" };
    // Port of the relay's WebSocket endpoint.
    int relayPort = 443;
    // Connection (and stall) time-out of the hub lookup, in whole seconds on the wire (rounded up);
    // the library default would block the message thread for minutes when offline.
    int hubLookupTimeoutMs = 8000;
    // Largest hub lookup answer read; anything longer is no hub name.
    int hubLookupMaxBytes = 4096;
};
