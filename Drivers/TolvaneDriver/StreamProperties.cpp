// Properties of the input (id 4) and output (id 8) streams.
#include "DriverConfig.h"
#include "DriverState.h"
#include "ObjectProperties.h"
#include "Tolvane.h"

namespace tolvane_driver {

namespace {

// Describes both streams with one handler, choosing the input or output side by object id. The
// streams have separate active flags but share the device's sample rate, so a format set on either
// one concerns both. Virtual and physical formats are treated as the same thing: packed 32-bit
// float at the configured channel count, where only the rate can vary. Setting a format does not
// store it; setFormat checks it and asks the host for a configuration change, and
// Tolvane::PerformDeviceConfigurationChange later stores the rate. The shared flags and the rate
// are accessed under the state mutex.
bool isStream (AudioObjectID id) { return id == kObjectID_Stream_Input || id == kObjectID_Stream_Output; }

// Builds the one format the driver speaks, at the given rate. Get, the list of available formats
// and the check in setFormat all use it, so they cannot drift apart.
AudioStreamBasicDescription formatAt (Float64 rate)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    // Four bytes per float sample, interleaved: 2 channels would give 8 bytes. A packet is one
    // frame in linear PCM, so this must equal mBytesPerFrame.
    f.mBytesPerPacket = 4 * kConfig.channels;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4 * kConfig.channels;
    f.mChannelsPerFrame = kConfig.channels;
    f.mBitsPerChannel = 32;
    return f;
}

class StreamProperties final : public ObjectProperties
{
public:
    bool has (const PropertyCall& c) const override
    {
        UInt32 size = 0;
        return isStream (c.object) && getSize (c, size) == kAudioHardwareNoError;
    }

    OSStatus isSettable (const PropertyCall& c, Boolean& settable) const override
    {
        UInt32 size = 0;
        const OSStatus s = getSize (c, size);
        const auto sel = c.address.mSelector;
        // An unknown selector leaves this false along with the error status. The three selectors
        // named here are the ones set has a case for.
        settable = s == kAudioHardwareNoError
                   && (sel == kAudioStreamPropertyIsActive || sel == kAudioStreamPropertyVirtualFormat
                       || sel == kAudioStreamPropertyPhysicalFormat);
        return s;
    }

    OSStatus getSize (const PropertyCall& c, UInt32& size) const override
    {
        if (! isStream (c.object))
            return kAudioHardwareBadObjectError;
        switch (c.address.mSelector)
        {
            case kAudioObjectPropertyBaseClass:
            case kAudioObjectPropertyClass:
            case kAudioObjectPropertyOwner:
            case kAudioStreamPropertyIsActive:
            case kAudioStreamPropertyDirection:
            case kAudioStreamPropertyTerminalType:
            case kAudioStreamPropertyStartingChannel:
            case kAudioStreamPropertyLatency:
                size = sizeof (UInt32);
                return kAudioHardwareNoError;
            // Size 0 with success means the property exists but a stream owns nothing, so has
            // answers true.
            case kAudioObjectPropertyOwnedObjects: size = 0; return kAudioHardwareNoError;
            case kAudioStreamPropertyVirtualFormat:
            case kAudioStreamPropertyPhysicalFormat:
                size = sizeof (AudioStreamBasicDescription);
                return kAudioHardwareNoError;
            case kAudioStreamPropertyAvailableVirtualFormats:
            case kAudioStreamPropertyAvailablePhysicalFormats:
                // The 7 must match the list length in get, and kSupportedRates must hold at least
                // that many entries.
                size = 7 * sizeof (AudioStreamRangedDescription);
                return kAudioHardwareNoError;
            default:
                return kAudioHardwareUnknownPropertyError;
        }
    }

    OSStatus get (const PropertyCall& c, UInt32 dataSize, UInt32* outSize, void* out) const override
    {
        if (! isStream (c.object))
            return kAudioHardwareBadObjectError;
        const bool input = c.object == kObjectID_Stream_Input;
        switch (c.address.mSelector)
        {
            case kAudioObjectPropertyBaseClass: return answerValue<UInt32> (kAudioObjectClassID, dataSize, outSize, out);
            case kAudioObjectPropertyClass: return answerValue<UInt32> (kAudioStreamClassID, dataSize, outSize, out);
            case kAudioObjectPropertyOwner: return answerValue<UInt32> (kObjectID_Device, dataSize, outSize, out);
            case kAudioObjectPropertyOwnedObjects: *outSize = 0; return kAudioHardwareNoError;
            case kAudioStreamPropertyIsActive:
            {
                // The flag is shared with set, which may run on another thread, so it is read
                // under the lock.
                std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
                return answerValue<UInt32> ((input ? gStream_Input_IsActive : gStream_Output_IsActive) ? 1 : 0, dataSize, outSize, out);
            }
            case kAudioStreamPropertyDirection: return answerValue<UInt32> (input ? 1 : 0, dataSize, outSize, out);
            case kAudioStreamPropertyTerminalType:
                return answerValue<UInt32> (input ? kAudioStreamTerminalTypeMicrophone : kAudioStreamTerminalTypeSpeaker,
                                            dataSize, outSize, out);
            // Channel numbers on the device start at 1, not 0.
            case kAudioStreamPropertyStartingChannel: return answerValue<UInt32> (1, dataSize, outSize, out);
            case kAudioStreamPropertyLatency: return answerValue<UInt32> (0, dataSize, outSize, out);
            case kAudioStreamPropertyVirtualFormat:
            case kAudioStreamPropertyPhysicalFormat:
            {
                // The rate can change in PerformDeviceConfigurationChange, which writes it under
                // this same mutex.
                std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
                return answerValue (formatAt (gDevice_SampleRate), dataSize, outSize, out);
            }
            case kAudioStreamPropertyAvailableVirtualFormats:
            case kAudioStreamPropertyAvailablePhysicalFormats:
            {
                AudioStreamRangedDescription list[7];
                // Each entry has equal minimum and maximum rates, so it offers one exact rate
                // rather than a range.
                for (int i = 0; i < 7; ++i)
                    list[i] = { formatAt (kSupportedRates[i]), { kSupportedRates[i], kSupportedRates[i] } };
                // A short buffer gets fewer whole entries and still succeeds. At 56 bytes an
                // entry, a 120-byte buffer receives 2 entries and the reported size is 112.
                return answerList (list, 7, dataSize, outSize, out);
            }
            default:
                return kAudioHardwareUnknownPropertyError;
        }
    }

    OSStatus set (const PropertyCall& c, UInt32 dataSize, const void* data, ChangedAddresses& changed) override
    {
        if (! isStream (c.object))
            return kAudioHardwareBadObjectError;
        switch (c.address.mSelector)
        {
            case kAudioStreamPropertyVirtualFormat:
            case kAudioStreamPropertyPhysicalFormat:
                // No changed address is added on this path, because the rate has not changed yet
                // when the call returns.
                return setFormat (dataSize, data);
            case kAudioStreamPropertyIsActive:
            {
                // Read before the lock is taken, so a wrong size returns without touching shared
                // state.
                UInt32 value = 0;
                if (OSStatus s = readExactly (dataSize, data, value); s != kAudioHardwareNoError)
                    return s;
                std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
                bool& flag = c.object == kObjectID_Stream_Input ? gStream_Input_IsActive : gStream_Output_IsActive;
                // Any non-zero value means active, so setting 5 on an active stream changes
                // nothing and sends no notice.
                if (flag != (value != 0))
                {
                    flag = value != 0;
                    // Only recorded here, under the lock; the router sends it after this method
                    // has returned and the lock is gone.
                    changed.add (kAudioStreamPropertyIsActive);
                }
                return kAudioHardwareNoError;
            }
            default:
            {
                UInt32 size = 0;
                // Separates the two failures: a selector that exists but cannot be set becomes an
                // unknown property, while an error from getSize is passed on as it is.
                const OSStatus s = getSize (c, size);
                return s == kAudioHardwareNoError ? kAudioHardwareUnknownPropertyError : s;
            }
        }
    }

private:
    // Accepts a format only if everything but the rate matches the driver's own, then requests the
    // new rate when it differs from the current one. Success means the request was accepted or not
    // needed, not that the rate has already changed.
    static OSStatus setFormat (UInt32 dataSize, const void* data)
    {
        AudioStreamBasicDescription f {};
        if (OSStatus s = readExactly (dataSize, data, f); s != kAudioHardwareNoError)
            return s;
        // Rate 0 is a placeholder: mSampleRate is left out of the comparison below and checked on
        // its own afterwards, with a different error code.
        const auto own = formatAt (0);
        if (f.mFormatID != own.mFormatID || f.mFormatFlags != own.mFormatFlags || f.mBytesPerPacket != own.mBytesPerPacket
            || f.mFramesPerPacket != own.mFramesPerPacket || f.mBytesPerFrame != own.mBytesPerFrame
            || f.mChannelsPerFrame != own.mChannelsPerFrame || f.mBitsPerChannel != own.mBitsPerChannel)
            return kAudioDeviceUnsupportedFormatError;
        if (! isSupportedRate (f.mSampleRate))
            return kAudioHardwareIllegalOperationError;
        // The lock covers only this comparison and is released before the request goes out, so the
        // request is never made with the state mutex held.
        bool differs;
        {
            std::lock_guard<std::mutex> g (gPlugIn_StateMutex);
            differs = f.mSampleRate != gDevice_SampleRate;
        }
        if (differs)
            Tolvane::RequestSampleRateChange (f.mSampleRate);
        return kAudioHardwareNoError;
    }
};

} // namespace

ObjectProperties& streamProperties()
{
    static StreamProperties p;
    return p;
}

} // namespace tolvane_driver
