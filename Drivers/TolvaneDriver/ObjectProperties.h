#pragma once
// The property handlers of each object kind of the fixed driver. Each answers for the ids of its
// kind only ('!obj' otherwise) and 'who?' (or false) for selectors the kind does not have.
#include "PropertyReply.h"

namespace tolvane_driver {

// The interface every kind offers.
struct ObjectProperties
{
    virtual ~ObjectProperties() = default;
    // True when the kind has the property in that scope.
    virtual bool has (const PropertyCall&) const = 0;
    // Whether a listed property can be set; 'who?' when not listed.
    virtual OSStatus isSettable (const PropertyCall&, Boolean& settable) const = 0;
    // The size of the answer; 'who?' when not listed.
    virtual OSStatus getSize (const PropertyCall&, UInt32& size) const = 0;
    // Writes the answer.
    virtual OSStatus get (const PropertyCall&, UInt32 dataSize, UInt32* outSize, void* out) const = 0;
    // Applies a set; changed addresses are reported by the caller afterwards.
    virtual OSStatus set (const PropertyCall&, UInt32 dataSize, const void* data, ChangedAddresses& changed) = 0;
};

// The handler for an object id, or null for an id that is no object.
ObjectProperties* propertiesFor (AudioObjectID object);

// The one handler of each kind.
ObjectProperties& plugInProperties();
ObjectProperties& boxProperties();
ObjectProperties& deviceProperties();
ObjectProperties& streamProperties();
ObjectProperties& controlProperties();

// A constant string for configured text (handed out without a retain).
inline CFStringRef constantString (const char* text) { return TolCFConstantString (text); }

// Writes a CF reference the caller will own (size 8), or '!siz' (the reference is then released).
inline OSStatus answerObject (CFTypeRef owned, UInt32 dataSize, UInt32* outSize, void* out)
{
    if (dataSize < sizeof (CFTypeRef))
    {
        if (owned != nullptr)
            CFRelease (owned);
        return kAudioHardwareBadPropertySizeError;
    }
    std::memcpy (out, &owned, sizeof owned);
    *outSize = sizeof (CFTypeRef);
    return kAudioHardwareNoError;
}

} // namespace tolvane_driver
