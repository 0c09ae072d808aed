#pragma once
// Helpers shared by the property handlers: one call's arguments, the answer writers with their
// size rules, and the set of changed addresses a set reports after its locks are released.
#include <audioserver/AudioServerPlugIn.h>
#include <cstring>

namespace tolvane_driver {

// The arguments every property call of one object carries.
struct PropertyCall
{
    AudioObjectID object;
    const AudioObjectPropertyAddress& address;
    UInt32 qualifierSize;
    const void* qualifier;
};

// Addresses changed by a set, reported to the host once the handler's locks are released.
struct ChangedAddresses
{
    UInt32 count = 0;
    AudioObjectPropertyAddress addresses[2] {};
    // Adds {selector, 'glob', 0}.
    void add (AudioObjectPropertySelector selector)
    {
        if (count < 2)
            addresses[count++] = { selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain };
    }
};

// Writes one fixed-size value when the buffer holds it, else '!siz'.
template <typename T>
inline OSStatus answerValue (const T& value, UInt32 dataSize, UInt32* outSize, void* out)
{
    if (dataSize < sizeof (T))
        return kAudioHardwareBadPropertySizeError;
    std::memcpy (out, &value, sizeof (T));
    *outSize = sizeof (T);
    return kAudioHardwareNoError;
}

// Writes as many whole items as the buffer holds, up to `count`; never an error.
template <typename T>
inline OSStatus answerList (const T* items, UInt32 count, UInt32 dataSize, UInt32* outSize, void* out)
{
    UInt32 n = 0;
    while (n < count && n < dataSize / sizeof (T))
    {
        std::memcpy (static_cast<char*> (out) + n * sizeof (T), &items[n], sizeof (T));
        ++n;
    }
    *outSize = n * (UInt32) sizeof (T);
    return kAudioHardwareNoError;
}

// Reads a 4- or 8-byte value a set needs exactly, else '!siz'.
template <typename T>
inline OSStatus readExactly (UInt32 dataSize, const void* data, T& value)
{
    if (dataSize != sizeof (T))
        return kAudioHardwareBadPropertySizeError;
    std::memcpy (&value, data, sizeof (T));
    return kAudioHardwareNoError;
}

} // namespace tolvane_driver
