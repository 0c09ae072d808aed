#pragma once
#include <juce_core/juce_core.h>

// The request form the file service checks: the signature of a JSON body and the extra headers
// that carry it.
class HttpRequestSigner
{
public:
    // Lowercase hexadecimal SHA-256 of the UTF-8 bytes of key + time + body.
    static juce::String signature (const juce::String& key, const juce::String& time, const juce::String& body);
    // The extra headers of a signed POST, in the order the file service expects.
    static juce::String extraHeaders (const juce::String& signature, const juce::String& time);
};
