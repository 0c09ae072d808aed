// Properties of the volume (5, 9), mute (6, 10) and data source (7, 11) controls.
#include "DriverConfig.h"
#include "DriverState.h"
#include "ObjectProperties.h"
#include "Tolvane.h"
#include "VolumeLaw.h"
#include <cmath>

namespace tolvane_driver {

namespace {

// Picks which selectors a control answers. Kind::none stands for an object id that is not a
// control and leads to kAudioHardwareBadObjectError.
enum class Kind { none, volume, mute, dataSource };

Kind kindOf (AudioObjectID id)
{
    switch (id)
    {
        case kObjectID_Volume_Input_Master: case kObjectID_Volume_Output_Master: return Kind::volume;
        case kObjectID_Mute_Input_Master: case kObjectID_Mute_Output_Master: return Kind::mute;
        case kObjectID_DataSource_Input_Master: case kObjectID_DataSource_Output_Master: return Kind::dataSource;
        default: return Kind::none;
    }
}

// Relies on the numbering of the objects: input controls 5, 6 and 7 lie below the output stream's
// id, output controls 9, 10 and 11 above it. It gives an answer for any id, so ask kindOf first.
// Renumbering the objects can silently swap the two sides.
bool isInputSide (AudioObjectID id) { return id < kObjectID_Stream_Output; }

// Volume and mute are atomics, yet the methods below still lock gPlugIn_StateMutex around them,
// which turns the compare and store in set into one step.
std::atomic<float>& volumeOf (AudioObjectID id) { return isInputSide (id) ? gVolume_Input_Master_Value : gVolume_Output_Master_Value; }
std::atomic<bool>& muteOf (AudioObjectID id) { return isInputSide (id) ? gMute_Input_Master_Value : gMute_Output_Master_Value; }
// A plain integer, unlike the two above, so the reference may be used only while
// gPlugIn_StateMutex is held.
UInt32& dataSourceOf (AudioObjectID id) { return isInputSide (id) ? gDataSource_Input_Master_Value : gDataSource_Output_Master_Value; }

// One object serves all six controls: the id in the call selects the kind and the side, and the
// values live in globals. getSize decides which selector fits which kind, and the other methods
// lean on it, so a new property starts there.
class ControlProperties final : public ObjectProperties
{
public:
    bool has (const PropertyCall& c) const override
    {
        UInt32 size = 0;
        return kindOf (c.object) != Kind::none && getSize (c, size) == kAudioHardwareNoError;
    }

    // Needs no test of the kind, because getSize has already refused a mismatch: the scalar value
    // asked of mute control 6 comes back as kAudioHardwareUnknownPropertyError with settable
    // false.
    OSStatus isSettable (const PropertyCall& c, Boolean& settable) const override
    {
        UInt32 size = 0;
        const OSStatus s = getSize (c, size);
        const auto sel = c.address.mSelector;
        settable = s == kAudioHardwareNoError
                   && (sel == kAudioLevelControlPropertyScalarValue || sel == kAudioLevelControlPropertyDecibelValue
                       || sel == kAudioBooleanControlPropertyValue || sel == kAudioSelectorControlPropertyCurrentItem);
        return s;
    }

    // `size` is filled in before the kind is compared, so it can hold a number even when the call
    // fails; look at the status first.
    OSStatus getSize (const PropertyCall& c, UInt32& size) const override
    {
        const Kind kind = kindOf (c.object);
        if (kind == Kind::none)
            return kAudioHardwareBadObjectError;
        switch (c.address.mSelector)
        {
            case kAudioObjectPropertyBaseClass:
            case kAudioObjectPropertyClass:
            case kAudioControlPropertyScope:
            case kAudioControlPropertyElement:
            case kAudioObjectPropertyOwner:
                size = sizeof (UInt32);
                return kAudioHardwareNoError;
            case kAudioObjectPropertyOwnedObjects: size = 0; return kAudioHardwareNoError;
            case kAudioLevelControlPropertyScalarValue:
            case kAudioLevelControlPropertyDecibelValue:
            case kAudioLevelControlPropertyConvertScalarToDecibels:
            case kAudioLevelControlPropertyConvertDecibelsToScalar:
                size = sizeof (Float32);
                return kind == Kind::volume ? kAudioHardwareNoError : kAudioHardwareUnknownPropertyError;
            case kAudioLevelControlPropertyDecibelRange:
                size = sizeof (AudioValueRange);
                return kind == Kind::volume ? kAudioHardwareNoError : kAudioHardwareUnknownPropertyError;
            case kAudioBooleanControlPropertyValue:
                size = sizeof (UInt32);
                return kind == Kind::mute ? kAudioHardwareNoError : kAudioHardwareUnknownPropertyError;
            // Both take 4 bytes: the list of available items has a single entry.
            case kAudioSelectorControlPropertyAvailableItems:
            case kAudioSelectorControlPropertyCurrentItem:
                size = sizeof (UInt32);
                return kind == Kind::dataSource ? kAudioHardwareNoError : kAudioHardwareUnknownPropertyError;
            case kAudioSelectorControlPropertyItemName:
                size = sizeof (CFStringRef);
                return kind == Kind::dataSource ? kAudioHardwareNoError : kAudioHardwareUnknownPropertyError;
            default:
                return kAudioHardwareUnknownPropertyError;
        }
    }

    OSStatus get (const PropertyCall& c, UInt32 dataSize, UInt32* outSize, void* out) const override
    {
        UInt32 size = 0;
        // Settles the object id and the fit of selector and kind for the whole switch. Past this
        // point kind is never none, so the last branch of the nested conditionals below can only
        // mean a data source, and the volume cases can use volumeOf without a further test.
        if (OSStatus s = getSize (c, size); s != kAudioHardwareNoError)
            return s;
        const Kind kind = kindOf (c.object);
        switch (c.address.mSelector)
        {
            case kAudioObjectPropertyBaseClass:
                return answerValue<UInt32> (kind == Kind::volume ? kAudioLevelControlClassID
                                            : kind == Kind::mute ? kAudioBooleanControlClassID : kAudioSelectorControlClassID,
                                            dataSize, outSize, out);
            case kAudioObjectPropertyClass:
                return answerValue<UInt32> (kind == Kind::volume ? kAudioVolumeControlClassID
                                            : kind == Kind::mute ? kAudioMuteControlClassID : kAudioDataSourceControlClassID,
                                            dataSize, outSize, out);
            case kAudioControlPropertyScope:
                return answerValue<UInt32> (isInputSide (c.object) ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput,
                                            dataSize, outSize, out);
            case kAudioControlPropertyElement: return answerValue<UInt32> (kAudioObjectPropertyElementMain, dataSize, outSize, out);
            case kAudioObjectPropertyOwner: return answerValue<UInt32> (kObjectID_Device, dataSize, outSize, out);
            case kAudioObjectPropertyOwnedObjects: *outSize = 0; return kAudioHardwareNoError;
            case kAudioLevelControlPropertyScalarValue:
            {
                std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
                return answerValue<Float32> (volumeOf (c.object).load(), dataSize, outSize, out);
            }
            case kAudioLevelControlPropertyDecibelValue:
            {
                std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
                // What is stored is the linear gain. Decibels are worked out at each read, so the
                // scalar and the decibel property cannot drift apart.
                return answerValue<Float32> (VolumeLaw::gainToDecibels (volumeOf (c.object).load()), dataSize, outSize, out);
            }
            case kAudioLevelControlPropertyDecibelRange:
                return answerValue (AudioValueRange { VolumeLaw::kMinDecibels, VolumeLaw::kMaxDecibels }, dataSize, outSize, out);
            // A pure calculation: `out` brings the number to convert and receives the result, and
            // the control's own volume is neither read nor changed, hence no lock.
            case kAudioLevelControlPropertyConvertScalarToDecibels:
            case kAudioLevelControlPropertyConvertDecibelsToScalar:
            {
                // Here the buffer is input too, so it must hold a full Float32 before the copy
                // below reads from it.
                if (dataSize < sizeof (Float32))
                    return kAudioHardwareBadPropertySizeError;
                Float32 v = 0;
                std::memcpy (&v, out, sizeof v);   // converted in place
                v = c.address.mSelector == kAudioLevelControlPropertyConvertScalarToDecibels ? VolumeLaw::convertScalarToDecibels (v)
                                                                                           : VolumeLaw::convertDecibelsToScalar (v);
                return answerValue (v, dataSize, outSize, out);
            }
            case kAudioBooleanControlPropertyValue:
            {
                std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
                return answerValue<UInt32> (muteOf (c.object).load() ? 1 : 0, dataSize, outSize, out);
            }
            case kAudioSelectorControlPropertyAvailableItems:
            {
                const UInt32 items[] = { 0 };
                return answerList (items, 1, dataSize, outSize, out);
            }
            case kAudioSelectorControlPropertyCurrentItem:
            {
                std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
                return answerValue<UInt32> (dataSourceOf (c.object), dataSize, outSize, out);
            }
            case kAudioSelectorControlPropertyItemName: return itemName (c, dataSize, outSize, out);
            default:
                return kAudioHardwareUnknownPropertyError;
        }
    }

    // Checks run before any state is touched: first the selector, then the size, then the value. A
    // known but read-only selector gives kAudioHardwareUnknownPropertyError, just like an unlisted
    // one. An address goes into `changed` only if the stored value really differs.
    OSStatus set (const PropertyCall& c, UInt32 dataSize, const void* data, ChangedAddresses& changed) override
    {
        Boolean settable = false;
        if (OSStatus s = isSettable (c, settable); s != kAudioHardwareNoError)
            return s;
        if (! settable)
            return kAudioHardwareUnknownPropertyError;
        const auto sel = c.address.mSelector;
        // Each of the four settable values is 4 bytes wide, so one read serves them all, and the
        // same bits are then also viewed as a float. The bytes of 0.5f, for instance, read as
        // 0x3F000000 in raw and as 0.5 in f. Which of the two is meaningful depends on the
        // selector, and a settable value of another width would need its own read.
        UInt32 raw = 0;
        if (OSStatus s = readExactly (dataSize, data, raw); s != kAudioHardwareNoError)
            return s;
        Float32 f = 0;
        std::memcpy (&f, &raw, sizeof f);

        if (sel == kAudioLevelControlPropertyScalarValue || sel == kAudioLevelControlPropertyDecibelValue)
        {
            // Must come before the clamp: fmax (0, NaN) gives 0, so a NaN would silently turn the
            // volume off, and an infinity would pass as 0 or 1.
            if (! std::isfinite (f))
                return kAudioHardwareIllegalOperationError;
            // A scalar is limited to 0..1, so 1.5 is stored as 1 and -0.2 as 0. Decibels are
            // turned into gain first, because gain is the one form kept.
            const float gain = sel == kAudioLevelControlPropertyScalarValue ? std::fmin (1.0f, std::fmax (0.0f, f))
                                                                            : VolumeLaw::decibelsToGain (f);
            std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
            auto& stored = volumeOf (c.object);
            // Compared after clamping: with 1 stored, a request for 1.5 changes nothing and
            // reports nothing. A real change reports both addresses, since both are read from this
            // one gain.
            if (stored.load() != gain)
            {
                stored.store (gain);
                changed.add (kAudioLevelControlPropertyScalarValue);
                changed.add (kAudioLevelControlPropertyDecibelValue);
            }
            return kAudioHardwareNoError;
        }
        if (sel == kAudioBooleanControlPropertyValue)
        {
            std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
            auto& stored = muteOf (c.object);
            // Compares truth values, not numbers: a 7 sent to a control that is already muted is
            // no change.
            if (stored.load() != (raw != 0))
            {
                stored.store (raw != 0);
                changed.add (kAudioBooleanControlPropertyValue);
            }
            return kAudioHardwareNoError;
        }
        // Current data source item: only item 0 exists.
        if (raw != 0)
            return kAudioHardwareIllegalOperationError;
        // Needed for the plain integer behind dataSourceOf, which get reads under the same mutex.
        std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
        auto& stored = dataSourceOf (c.object);
        if (stored != raw)
        {
            stored = raw;
            changed.add (kAudioSelectorControlPropertyCurrentItem);
        }
        return kAudioHardwareNoError;
    }

private:
    // Answers the name of the item whose id arrives in the qualifier. Sizes and id are checked
    // first, so no string is created for a request that is going to be refused.
    static OSStatus itemName (const PropertyCall& c, UInt32 dataSize, UInt32* outSize, void* out)
    {
        if (c.qualifierSize != sizeof (UInt32) || c.qualifier == nullptr || dataSize < sizeof (CFStringRef))
            return kAudioHardwareBadPropertySizeError;
        UInt32 item = 0;
        std::memcpy (&item, c.qualifier, sizeof item);
        if (item != 0)
            return kAudioHardwareIllegalOperationError;
        auto* tolvane = Tolvane::GetInstance();
        // Held until the string is copied, because the custom rename property replaces
        // deviceNameRef under this mutex and releases the old string.
        std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
        // The device's current name is used when both its text and its string object are set; with
        // no instance or no name yet, the configured default takes over. Either way a Create
        // function yields a reference separate from the one held in deviceNameRef, so a later
        // rename does not affect the answer.
        if (tolvane != nullptr && ! tolvane->deviceName.empty() && tolvane->deviceNameRef.get() != nullptr)
            return answerObject (CFStringCreateCopy (nullptr, tolvane->deviceNameRef.get()), dataSize, outSize, out);
        return answerObject (CFStringCreateWithCString (nullptr, kConfig.defaultDeviceName, kCFStringEncodingUTF8), dataSize,
                             outSize, out);
    }
};

} // namespace

// Built on first use and shared from then on; calls for different controls reach the same object.
ObjectProperties& controlProperties()
{
    static ControlProperties p;
    return p;
}

} // namespace tolvane_driver
