// A small driver for the fake audio server's own tests: one device (3) with a 2-channel input
// stream (4) and output stream (5), safety offsets 16 (input) and 24 (output), that logs every
// device call it gets. Two faults can be switched on through TestDriver_Misbehave: writing one
// sample past the IO buffer, and holding its lock across the host's PropertiesChanged (which a
// read of the changed property from another thread then waits for).
#include <audioserver/AudioServerPlugIn.h>
#include <system/HostTime.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr AudioObjectID kDevice = 3, kInput = 4, kOutput = 5;
// At 48000 frames a second, a period of 65536 frames puts zero time stamps about 1.37 seconds
// apart.
constexpr UInt32 kChannels = 2, kPeriod = 65536;

std::mutex logLock;
std::vector<std::string> calls;   // capped, so a long run cannot grow it without bound
// Guards the rate, the IO count and the timeline below. Where both locks are held, this one is
// taken before logLock, and log() must not take it, or the order would turn round.
std::mutex propertyLock;
// Atomic because the test flips them while the IO thread reads them.
std::atomic<bool> overrun { false }, holdLock { false };
std::atomic<AudioServerPlugInHostRef> host { nullptr };
Float64 rate = 48000;
UInt64 ioRunning = 0, anchor = 0, stamps = 0;

// Calls of the IO cycle are logged up to a cap (a free-running IO thread makes many); the
// others always.
void log (const std::string& line, bool cycleCall = true)
{
    std::lock_guard<std::mutex> g (logLock);
    // Start, stop and configuration entries get in even when the log is full, so tests can rely on
    // finding them at its end.
    if (! cycleCall || calls.size() < 4000)
        calls.push_back (line);
}

std::string four (UInt32 code)
{
    // Takes the bytes from the highest down: 0x72656164 becomes "read".
    char c[5] = { (char) (code >> 24), (char) (code >> 16), (char) (code >> 8), (char) code, 0 };
    return c;
}

Float64 ticksPerFrame()
{
    mach_timebase_info_data_t tb {};
    mach_timebase_info (&tb);
    // The time base turns ticks into nanoseconds, so its inverse gives ticks per second. With a
    // 1/1 base and 48000 frames a second this is about 20833.33 ticks. The caller must hold
    // propertyLock, because the rate is read here.
    return ((Float64) tb.denom / tb.numer) * 1e9 / rate;
}

// Every interface ID gets the same pointer back, and no reference is counted.
HRESULT queryInterface (void* d, REFIID, LPVOID* out)
{
    if (out == nullptr)
        return kAudioHardwareIllegalOperationError;
    *out = d;
    return S_OK;
}
// The interface table is static and never freed, so the counts are constants and carry no
// lifetime.
ULONG addRef (void*) { return 1; }
ULONG release (void*) { return 0; }
OSStatus initialize (AudioServerPlugInDriverRef, AudioServerPlugInHostRef h)
{
    host = h;
    return 0;
}
OSStatus createDevice (AudioServerPlugInDriverRef, CFDictionaryRef, const AudioServerPlugInClientInfo*, AudioObjectID*)
{
    return kAudioHardwareUnsupportedOperationError;
}
OSStatus destroyDevice (AudioServerPlugInDriverRef, AudioObjectID) { return kAudioHardwareUnsupportedOperationError; }
OSStatus addClient (AudioServerPlugInDriverRef, AudioObjectID d, const AudioServerPlugInClientInfo* c)
{
    log ("AddDeviceClient " + std::to_string (d) + " " + std::to_string (c->mClientID), false);
    return 0;
}
OSStatus removeClient (AudioServerPlugInDriverRef, AudioObjectID d, const AudioServerPlugInClientInfo* c)
{
    log ("RemoveDeviceClient " + std::to_string (d) + " " + std::to_string (c->mClientID), false);
    return 0;
}
OSStatus perform (AudioServerPlugInDriverRef, AudioObjectID d, UInt64 action, void*)
{
    log ("PerformDeviceConfigurationChange " + std::to_string (d) + " " + std::to_string (action), false);
    std::lock_guard<std::mutex> g (propertyLock);
    // The action number is the new rate itself. The nominal rate, both stream formats and the time
    // stamps all read this variable, so they change together.
    rate = (Float64) action;
    return 0;
}
OSStatus abortChange (AudioServerPlugInDriverRef, AudioObjectID, UInt64, void*) { return 0; }
// Claims every property; one that is not supported is refused only when its data or size is read.
Boolean hasProperty (AudioServerPlugInDriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*) { return true; }
OSStatus isSettable (AudioServerPlugInDriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*, Boolean* out)
{
    *out = true;
    return 0;
}

OSStatus getData (AudioServerPlugInDriverRef, AudioObjectID object, pid_t, const AudioObjectPropertyAddress* a, UInt32, const void*,
                  UInt32 size, UInt32* outSize, void* out)
{
    // Held for the whole read. This is where a reader waits when setData keeps the lock across its
    // notification.
    std::lock_guard<std::mutex> g (propertyLock);
    auto answer = [&] (const void* value, UInt32 n) {
        // The size is checked before anything is copied, so a short buffer is left untouched.
        if (size < n)
            return kAudioHardwareBadPropertySizeError;
        std::memcpy (out, value, n);
        *outSize = n;
        return kAudioHardwareNoError;
    };
    if (object == kDevice && a->mSelector == kAudioDevicePropertyStreams)
    {
        // Any scope other than input gets the output stream, and likewise the output offset below.
        const AudioObjectID id = a->mScope == kAudioObjectPropertyScopeInput ? kInput : kOutput;
        return answer (&id, sizeof id);
    }
    if (object == kDevice && a->mSelector == kAudioDevicePropertySafetyOffset)
    {
        const UInt32 offset = a->mScope == kAudioObjectPropertyScopeInput ? 16 : 24;
        return answer (&offset, sizeof offset);
    }
    if (object == kDevice && a->mSelector == kAudioDevicePropertyNominalSampleRate)
        return answer (&rate, sizeof rate);
    if ((object == kInput || object == kOutput) && a->mSelector == kAudioStreamPropertyVirtualFormat)
    {
        AudioStreamBasicDescription f {};
        f.mSampleRate = rate;
        f.mFormatID = kAudioFormatLinearPCM;
        f.mChannelsPerFrame = kChannels;
        // Interleaved 32-bit samples: 4 bytes times 2 channels gives 8 bytes per frame, with one
        // frame per packet.
        f.mBytesPerFrame = f.mBytesPerPacket = 4 * kChannels;
        f.mFramesPerPacket = 1;
        f.mBitsPerChannel = 32;
        return answer (&f, sizeof f);
    }
    return kAudioHardwareUnknownPropertyError;
}

OSStatus getSize (AudioServerPlugInDriverRef d, AudioObjectID object, pid_t pid, const AudioObjectPropertyAddress* a, UInt32 qs,
                  const void* q, UInt32* out)
{
    // The size is found by doing the real read into this scratch space and keeping only the
    // length. The largest answer is the 40-byte stream format, so 64 bytes are enough; a larger
    // property would need more. The lock is left to getData, since taking it here as well would
    // deadlock.
    alignas (8) unsigned char scratch[64];
    return getData (d, object, pid, a, qs, q, sizeof scratch, out, scratch);
}

// Stores nothing: the value is ignored and the call only notifies the host, so a later read still
// gives the old rate.
OSStatus setData (AudioServerPlugInDriverRef, AudioObjectID object, pid_t, const AudioObjectPropertyAddress* a, UInt32, const void*,
                  UInt32, const void*)
{
    // Normally the lock is released before the host is called. With the fault on, it stays held
    // until this method returns.
    std::unique_lock<std::mutex> g (propertyLock);
    if (! holdLock.load())
        g.unlock();
    // The fault: the host is told while the lock its reads need is still held.
    if (auto h = host.load(); h != nullptr)
        h->PropertiesChanged (h, object, 1, a);
    return 0;
}

OSStatus startIO (AudioServerPlugInDriverRef, AudioObjectID d, UInt32 client)
{
    log ("StartIO " + std::to_string (d) + " " + std::to_string (client), false);
    std::lock_guard<std::mutex> g (propertyLock);
    // Only the first start sets the timeline; further clients join the running one. A stop and
    // restart around a configuration change therefore begins again at sample 0, at the new rate.
    if (ioRunning++ == 0)
    {
        anchor = mach_absolute_time();
        stamps = 0;
    }
    return 0;
}

OSStatus stopIO (AudioServerPlugInDriverRef, AudioObjectID d, UInt32 client)
{
    log ("StopIO " + std::to_string (d) + " " + std::to_string (client), false);
    std::lock_guard<std::mutex> g (propertyLock);
    // An unmatched stop is refused, which also keeps the unsigned count from wrapping below zero.
    if (ioRunning == 0)
        return kAudioHardwareIllegalOperationError;
    --ioRunning;
    return 0;
}

OSStatus zeroTimeStamp (AudioServerPlugInDriverRef, AudioObjectID, UInt32, Float64* sample, UInt64* hostTime, UInt64* seed)
{
    std::lock_guard<std::mutex> g (propertyLock);
    const Float64 period = ticksPerFrame() * kPeriod;
    // Moves at most one period per call, so a clock that jumped two periods needs two calls to
    // catch up. At 48000 and one tick per nanosecond, the stamp goes from sample 0 to 65536 once
    // the clock is 1365333333 ticks past the anchor.
    if (anchor + (UInt64) (period * (Float64) (stamps + 1)) <= mach_absolute_time())
        ++stamps;
    *sample = (Float64) stamps * kPeriod;
    *hostTime = anchor + (UInt64) (period * (Float64) stamps);
    *seed = 1;
    log ("GetZeroTimeStamp");
    return 0;
}

OSStatus willDo (AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32 op, Boolean* will, Boolean* inPlace)
{
    // Only reading the input and writing the mix are accepted, both in place, so doIO works
    // directly in the buffer it is handed.
    log ("WillDoIOOperation " + four (op));
    *will = op == kAudioServerPlugInIOOperationReadInput || op == kAudioServerPlugInIOOperationWriteMix;
    *inPlace = true;
    return 0;
}

OSStatus beginIO (AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32 op, UInt32, const AudioServerPlugInIOCycleInfo*)
{
    log ("BeginIOOperation " + four (op));
    return 0;
}

OSStatus doIO (AudioServerPlugInDriverRef, AudioObjectID, AudioObjectID stream, UInt32, UInt32 op, UInt32 frames,
               const AudioServerPlugInIOCycleInfo* cycle, void* buffer, void*)
{
    // The times are cut to whole frames so that a test can compare them as text.
    log ("DoIOOperation " + four (op) + " stream " + std::to_string (stream) + " in "
         + std::to_string ((long long) cycle->mInputTime.mSampleTime) + " out " + std::to_string ((long long) cycle->mOutputTime.mSampleTime));
    auto* samples = static_cast<float*> (buffer);
    // For 64 frames this is 128 samples, or 129 with the fault on; the extra one lands just behind
    // the buffer, in the host's guard bytes. Zeros are written for both operations, so the input
    // is always silent.
    const size_t n = (size_t) frames * kChannels + (overrun.load() ? 1 : 0);
    for (size_t i = 0; i < n; ++i)
        samples[i] = 0.0f;
    return 0;
}

OSStatus endIO (AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32 op, UInt32, const AudioServerPlugInIOCycleInfo*)
{
    log ("EndIOOperation " + four (op));
    return 0;
}

// The entries are matched by position, so their order must follow the interface's declaration; the
// first slot is its reserved one.
AudioServerPlugInDriverInterface table = {
    nullptr, queryInterface, addRef, release, initialize, createDevice, destroyDevice, addClient, removeClient, perform, abortChange,
    hasProperty, isSettable, getSize, getData, setData, startIO, stopIO, zeroTimeStamp, willDo, beginIO, doIO, endIO,
};
// A driver reference is a pointer to a pointer to the table, so this variable has to exist as an
// object with a lasting address.
AudioServerPlugInDriverInterface* gTablePtr = &table;

} // namespace

extern "C" __attribute__ ((visibility ("default"))) void* Tolvane_Create (CFAllocatorRef, CFUUIDRef)
{
    // Every call answers the same reference; nothing is allocated, so there is one driver state
    // per loaded module.
    return &gTablePtr;
}

// Switches the faults on or off.
extern "C" __attribute__ ((visibility ("default"))) void TestDriver_Misbehave (bool writePastTheBuffer, bool holdLockAcrossCallback)
{
    overrun = writePastTheBuffer;
    holdLock = holdLockAcrossCallback;
}

// The device calls received so far, one per line.
extern "C" __attribute__ ((visibility ("default"))) size_t TestDriver_Log (char* out, size_t size)
{
    std::lock_guard<std::mutex> g (logLock);
    std::string all;
    for (const auto& line : calls)
        all += line + "\n";
    if (out != nullptr && size > 0)
    {
        // One byte is kept for the terminator: a size of 10 takes at most 9 characters.
        const size_t n = std::min (size - 1, all.size());
        std::memcpy (out, all.data(), n);
        out[n] = 0;
    }
    // The full length without the terminator, even if the copy was cut or no buffer was given, so
    // a caller can ask for the size first.
    return all.size();
}
