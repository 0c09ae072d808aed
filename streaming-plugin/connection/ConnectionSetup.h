#pragma once
#include "ConnectionFields.h"
#include "ConnectionSettings.h"
#include "HubLookup.h"
#include "SessionTypes.h"

#include <juce_core/juce_core.h>

#include <string>

// Turns what the user gave (nothing, an invitation link, a WebSocket URL or a hub name) into
// the relay address of a connection and the role that link implies. Message thread.
class ConnectionSetup
{
public:
    // The forms a link can take, in the order they are tried.
    enum class LinkForm
    {
        empty,        // no text: open the session as owner on the looked-up hub
        invitation,   // a URL whose query has both "id" and "hub": join as client
        webSocketUrl, // scheme "ws" or "wss" with a port above 0: open as owner there
        hubName,      // only ASCII letters, digits and '-': open as owner on that hub
        unusable      // anything else
    };

    // Set-up against `settings`.
    explicit ConnectionSetup (const ConnectionSettings& settings = {});

    // Replaces the settings; the hub lookup forgets its cached answer.
    void SetSettings (const ConnectionSettings& settings);
    // The settings in use.
    const ConnectionSettings& GetSettings() const { return m_settings; }
    // Changes only the relay port (the engine's own setting); the cached hub stays.
    void SetRelayPort (int port) { m_settings.relayPort = port; }

    // The relay hub name, looked up once and then cached.
    juce::String GetHub() { return m_lookup.GetHub(); }
    // The hub lookup (for its cache and counters).
    HubLookup& GetHubLookup() { return m_lookup; }

    // "wss://<hub>.<domain>:<port>" for `hub` (the looked-up hub when empty); "" when no hub is
    // known or the hub is no plain hub name (it comes from outside and names the host).
    juce::String GetHubServerUrl (const juce::String& hub);

    // Works out the form of `link` and fills the fields it decides (server URL, hub, client id,
    // an own id when the form needs one); returns the role the form implies (none if unusable).
    EConnectionRole ApplyLink (const std::string& link, ConnectionFields& fields);

    // The form of `link` (no lookups, no changes).
    static LinkForm ClassifyLink (const std::string& link);
    // The role a form implies.
    static EConnectionRole ImpliedRole (LinkForm form);
    // True when `text` is not empty and has only ASCII letters, ASCII digits and '-'.
    static bool IsHubName (const juce::String& text);

private:
    ConnectionSettings m_settings;
    HubLookup m_lookup;
};
