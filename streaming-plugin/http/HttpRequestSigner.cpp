/*
 * Hashes key, time and body into a signature and formats the request headers; both calls need the
 * same time text, or the header contradicts the hash.
 */
#include "HttpRequestSigner.h"

#include <juce_cryptography/juce_cryptography.h>

juce::String HttpRequestSigner::signature (const juce::String& key, const juce::String& time, const juce::String& body)
{
    const auto signedText = key + time + body;
    return juce::SHA256 (signedText.toRawUTF8(), signedText.getNumBytesAsUTF8()).toHexString();
}

juce::String HttpRequestSigner::extraHeaders (const juce::String& signature, const juce::String& time)
{
    return "Content-Type: application/json\nX-Session: " + signature + "\nX-Code: " + time;
}
