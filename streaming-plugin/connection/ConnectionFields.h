#pragma once
#include <juce_core/juce_core.h>

// The session strings a connection is made from and the address it goes to (held by the engine).
struct ConnectionFields
{
    juce::String name;                          // endpoint name of this participant
    juce::String sessionName { "Session #01" }; // session to open or join
    juce::String id;                            // session id this instance owns
    juce::String clientId;                      // session id taken from an invitation link
    juce::String ownerPassword;                 // password when connecting as owner
    juce::String clientPassword;                // password when joining as client
    juce::String serverUrl;                     // WebSocket URL of the current connection
    juce::String hub;                           // hub of the current connection
};
