#pragma once
#include "ConnectionSettings.h"

#include <juce_core/juce_core.h>

// The name of the relay hub, asked of the stream site once and kept after the first success.
// Blocking: meant for the message thread, which is the only caller.
class HubLookup
{
public:
    // A lookup against `settings`' stream site.
    explicit HubLookup (const ConnectionSettings& settings = {});

    // The cached hub name, or the answer of a new lookup (cached when not empty); "" on failure.
    juce::String GetHub();
    // The hub name cached so far ("" while no lookup has succeeded).
    juce::String GetCached() const { return m_cache; }
    // Replaces the settings and forgets the cached answer.
    void SetSettings (const ConnectionSettings& settings);
    // Lookups made so far (each call that did not find a cached answer).
    int GetLookupCount() const { return m_lookups; }

    // The lookup address: the "hubs" path under `streamSite`.
    static juce::URL LookupUrl (const juce::String& streamSite);
    // Reads `url` whole, untrimmed: a local file, or a GET (5 redirects, `timeoutMs`) whose status
    // must be 2xx. "" when it fails or the answer is longer than `maxBytes`.
    static juce::String Fetch (const juce::URL& url, int timeoutMs, int maxBytes);

private:
    ConnectionSettings m_settings;
    juce::String m_cache;
    int m_lookups = 0;
};
