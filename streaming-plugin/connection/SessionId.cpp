#include "SessionId.h"

#include <openssl/rand.h>

#include <cstdint>
#include <random>

juce::String MakeSessionId()
{
    uint8_t bytes[16] {};
    if (RAND_bytes (bytes, sizeof (bytes)) != 1)
    {
        // The system generator is always there on Linux; this only guards a broken OpenSSL set-up.
        std::random_device device;
        for (auto& b : bytes)
            b = static_cast<uint8_t> (device());
    }
    bytes[6] = static_cast<uint8_t> ((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t> ((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    return juce::String::toHexString (bytes, static_cast<int> (sizeof (bytes)), 0);
}

void PrepareID (juce::String& id)
{
    if (id.isEmpty())
        id = MakeSessionId();
}
