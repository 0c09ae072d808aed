/*
 * Fetches the hub name from a local file or over HTTP and keeps the first non-empty answer. A
 * failure leaves the cache empty, so the next GetHub call asks, and may block, again.
 */
#include "HubLookup.h"

#include "LogText.h"

HubLookup::HubLookup (const ConnectionSettings& settings) : m_settings (settings) {}

void HubLookup::SetSettings (const ConnectionSettings& settings)
{
    m_settings = settings;
    // The old answer may belong to another site; the lookup count carries on.
    m_cache.clear();
}

juce::String HubLookup::GetHub()
{
    if (m_cache.isNotEmpty())
        return m_cache;
    ++m_lookups;
    // Kept untrimmed: whoever builds an address from it checks every character.
    m_cache = Fetch (LookupUrl (m_settings.streamSite), m_settings.hubLookupTimeoutMs, m_settings.hubLookupMaxBytes);
    if (m_cache.isEmpty())
        LogText ("Connect", "hub lookup failed");
    return m_cache;
}

juce::URL HubLookup::LookupUrl (const juce::String& streamSite)
{
    return juce::URL (streamSite).getChildURL ("hubs");
}

juce::String HubLookup::Fetch (const juce::URL& url, int timeoutMs, int maxBytes)
{
    if (url.isLocalFile())
    {
        const auto file = url.getLocalFile();
        if (! file.existsAsFile() || file.getSize() > maxBytes)
            return {};
        return file.loadFileAsString();
    }

    int status = 0;
    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs (timeoutMs)
                             .withNumRedirectsToFollow (5)
                             .withStatusCode (&status);
    const auto stream = url.createInputStream (options);
    // status stays 0 when no HTTP answer came, which the range check refuses as well.
    if (stream == nullptr || status < 200 || status > 299)
        return {};

    juce::MemoryOutputStream body;
    // Asks for one byte above the limit to tell a full answer from one that is too long: with
    // 4096, an answer of 4096 bytes passes and a 4097th byte refuses it.
    body.writeFromInputStream (*stream, static_cast<juce::int64> (maxBytes) + 1);
    if (body.getDataSize() > static_cast<size_t> (maxBytes))
        return {};
    return body.toUTF8();
}
