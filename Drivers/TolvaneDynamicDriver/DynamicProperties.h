#pragma once
// Property handling of the dynamic driver: routing by object id through the device table and
// the answers of the plug-in, the box, each device, its streams and its data-source controls.
#include "DeviceTable.h"
#include <PropertyReply.h>

namespace tolvane_dynamic {

class DynamicProperties
{
public:
    // The five property calls after the reference and pointer checks.
    static bool has (AudioObjectID object, const AudioObjectPropertyAddress& a);
    static OSStatus isSettable (AudioObjectID object, const AudioObjectPropertyAddress& a, Boolean& settable);
    static OSStatus getSize (AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32 qualifierSize, const void* qualifier,
                             UInt32& size);
    static OSStatus get (AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32 qualifierSize, const void* qualifier,
                         UInt32 dataSize, UInt32* outSize, void* out);
    static OSStatus set (AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32 dataSize, const void* data,
                         tolvane_driver::ChangedAddresses& changed);
};

// The custom properties: batch sets on the device table and the list read.
class DynamicCustomProperties
{
public:
    // True for the sixteen custom selectors.
    static bool isCustom (AudioObjectPropertySelector selector);
    // True for those that can be set.
    static bool isSettable (AudioObjectPropertySelector selector);
    // The 'cust' list.
    static OSStatus getList (UInt32 dataSize, UInt32* outSize, void* out);
    // A read ('drvl' on the control device answers the list; the rest a null reference).
    static OSStatus get (int32_t device, AudioObjectPropertySelector selector, UInt32 dataSize, UInt32* outSize, void* out);
    // A set addressed to `device`.
    static OSStatus set (int32_t device, AudioObjectPropertySelector selector, UInt32 dataSize, const void* data);
    // Size of the 'cust' list.
    static constexpr UInt32 kListSize = 16 * sizeof (AudioServerPlugInCustomPropertyInfo);
};

} // namespace tolvane_dynamic
