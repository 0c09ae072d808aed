#pragma once
// The device's custom properties: rename, ring clear, per-application volumes and routing.
#include "PropertyReply.h"

namespace tolvane_driver {

class CustomProperties
{
public:
    // True for the eight custom selectors.
    static bool isCustom (AudioObjectPropertySelector selector);
    // True for the four that can be set ('apsv', 'rout', 'rnam', 'clrb').
    static bool isSettable (AudioObjectPropertySelector selector);
    // The 'cust' list (as many whole entries as fit).
    static OSStatus getList (UInt32 dataSize, UInt32* outSize, void* out);
    // A read of any custom property: a null property list, size 8.
    static OSStatus get (UInt32 dataSize, UInt32* outSize, void* out);
    // A set; answers after the locks are released and any rename notices are sent.
    static OSStatus set (AudioObjectPropertySelector selector, UInt32 dataSize, const void* data);
    // Size of the 'cust' list.
    static constexpr UInt32 kListSize = 8 * sizeof (AudioServerPlugInCustomPropertyInfo);
};

} // namespace tolvane_driver
