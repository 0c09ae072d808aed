/*
 * Runs the IO cycles of started devices on one thread, as the server does with a driver. start()
 * adds the client, starts the device and puts it in the map; run() picks the device whose next
 * cycle is due first, and cycle() takes it through reading and writing one buffer. Configuration
 * changes wait in a queue that run() or performPending() empties. One lock guards this state and
 * stays held across the driver calls and the client callbacks, so those must not call back into
 * this object from the same thread.
 */
#include "FakeIOThread.h"
#include <system/HostTime.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace fakehost {

namespace {

constexpr size_t kIoGuardFloats = 16;
constexpr uint32_t kIoGuardPattern = 0x7FA5A5A5u;   // a NaN no driver writes by accident

float guardValue()
{
    float f;
    std::memcpy (&f, &kIoGuardPattern, sizeof f);
    return f;
}

// Checks 16 floats at either end, counting inwards from both. The bytes are compared because the
// guard is a NaN, which == finds unequal to itself.
bool guardsIntact (const std::vector<float>& buffer)
{
    const float g = guardValue();
    const size_t n = buffer.size();
    for (size_t i = 0; i < kIoGuardFloats; ++i)
        if (std::memcmp (&buffer[i], &g, sizeof g) != 0 || std::memcmp (&buffer[n - 1 - i], &g, sizeof g) != 0)
            return false;
    return true;
}

AudioServerPlugInClientInfo clientInfo (UInt32 clientID)
{
    return AudioServerPlugInClientInfo { clientID, ::getpid(), true, CFSTR ("com.pellavo.fakeaudioserver") };
}

} // namespace

FakeIOThread::FakeIOThread (std::function<void (const std::string&)> f) : failure (std::move (f)) {}

FakeIOThread::~FakeIOThread()
{
    stopAll();
}

void FakeIOThread::setDriver (AudioServerPlugInDriverRef d)
{
    // Requests still queued were made by the previous driver, so they are dropped here. Running
    // devices are left alone, so stopAll() has to come first when the driver goes away.
    std::lock_guard<std::mutex> g (lock);
    driver = d;
    pending.clear();
}

void FakeIOThread::setPace (IOPace p)
{
    std::lock_guard<std::mutex> g (lock);
    pace = p;
}

void FakeIOThread::setBufferFrames (UInt32 frames)
{
    std::lock_guard<std::mutex> g (lock);
    // At least one frame: a cycle of none would leave d.now where it is and the timeline would
    // stand still. Running devices keep the size they copied at their start.
    bufferFrames = std::max<UInt32> (1, frames);
}

void FakeIOThread::note (IOReport& r, OSStatus status)
{
    if (status != kAudioHardwareNoError)
    {
        ++r.failedCalls;
        r.lastFailure = status;
    }
}

bool FakeIOThread::start (AudioObjectID device, UInt32 clientID, IOClient client, std::string& error)
{
    std::lock_guard<std::mutex> g (lock);
    if (driver == nullptr)
    {
        error = "no driver is loaded";
        return false;
    }
    if (devices.count (device) != 0)
    {
        error = "the device's IO already runs";
        return false;
    }
    const auto info = clientInfo (clientID);
    if (const OSStatus s = calls().AddDeviceClient (driver, device, &info); s != kAudioHardwareNoError)
    {
        error = "AddDeviceClient answered " + std::to_string (s);
        return false;
    }
    Device d;
    d.id = device;
    d.clientID = clientID;
    d.client = std::move (client);
    d.frames = bufferFrames;
    if (! beginIO (d, error))
    {
        calls().RemoveDeviceClient (driver, device, &info);
        return false;
    }
    devices.emplace (device, std::move (d));
    // The first start creates the thread and later ones share it. After stopAll() has joined it,
    // the next start creates a new one.
    if (! thread.joinable())
    {
        quit = false;
        thread = std::thread ([this] { run(); });
    }
    changed.notify_all();
    return true;
}

// Serves both start() and the restart after a configuration change, so it reads the device's
// description afresh. On failure it has already stopped whatever IO it started, and the caller
// removes the client.
bool FakeIOThread::beginIO (Device& d, std::string& error)
{
    if (const OSStatus s = calls().StartIO (driver, d.id, d.clientID); s != kAudioHardwareNoError)
    {
        error = "StartIO answered " + std::to_string (s);
        return false;
    }
    // What the server reads before it runs a device: its streams, their formats, the safety
    // offsets and the nominal rate.
    auto get = [this] (AudioObjectID object, AudioObjectPropertySelector selector, AudioObjectPropertyScope scope, UInt32 size,
                       void* out) {
        const AudioObjectPropertyAddress a { selector, scope, kAudioObjectPropertyElementMain };
        UInt32 got = 0;
        return calls().GetPropertyData (driver, object, 0, &a, 0, nullptr, size, &got, out) == kAudioHardwareNoError && got == size;
    };
    AudioStreamBasicDescription inFormat {}, outFormat {};
    const bool known = get (d.id, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput, sizeof d.input, &d.input)
                       && get (d.id, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput, sizeof d.output, &d.output)
                       && get (d.input, kAudioStreamPropertyVirtualFormat, kAudioObjectPropertyScopeGlobal, sizeof inFormat, &inFormat)
                       && get (d.output, kAudioStreamPropertyVirtualFormat, kAudioObjectPropertyScopeGlobal, sizeof outFormat, &outFormat)
                       && get (d.id, kAudioDevicePropertySafetyOffset, kAudioObjectPropertyScopeInput, sizeof d.safetyIn, &d.safetyIn)
                       && get (d.id, kAudioDevicePropertySafetyOffset, kAudioObjectPropertyScopeOutput, sizeof d.safetyOut, &d.safetyOut)
                       && get (d.id, kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, sizeof d.rate, &d.rate);
    // One channel count serves both buffers, so input and output must agree on it. The test !
    // (rate > 0) also turns away NaN, which rate <= 0 would let through.
    if (! known || inFormat.mChannelsPerFrame != outFormat.mChannelsPerFrame || outFormat.mChannelsPerFrame == 0 || ! (d.rate > 0))
    {
        calls().StopIO (driver, d.id, d.clientID);
        error = "the device does not describe its streams, formats, safety offsets and rate";
        return false;
    }
    d.channels = outFormat.mChannelsPerFrame;
    mach_timebase_info_data_t tb {};
    mach_timebase_info (&tb);
    // Ticks per nanosecond times nanoseconds per frame. At 48000 Hz with a timebase of 1/1 this is
    // 1e9 / 48000, about 20833.33 ticks.
    d.ticksPerFrame = ((Float64) tb.denom / (Float64) tb.numer) * 1e9 / d.rate;
    const size_t n = (size_t) d.frames * d.channels + 2 * kIoGuardFloats;
    d.in.assign (n, 0.0f);
    d.out.assign (n, 0.0f);

    // The timeline starts where the device's zero time stamps put "now"; the first cycle runs one
    // IO buffer later.
    UInt64 seed = 0;
    if (calls().GetZeroTimeStamp (driver, d.id, d.clientID, &d.zeroSample, &d.zeroHost, &seed) != kAudioHardwareNoError)
    {
        calls().StopIO (driver, d.id, d.clientID);
        error = "GetZeroTimeStamp failed at the start";
        return false;
    }
    const UInt64 host = mach_absolute_time();
    // A zero time stamp ahead of the clock gives its own sample as the position, which keeps the
    // unsigned subtraction from wrapping. If sample 0 was 10010000 ticks ago at 20833.33 ticks a
    // frame, the position is 480.48, and with 512 frames the first cycle is at 992.
    const Float64 position = host > d.zeroHost ? d.zeroSample + (Float64) (host - d.zeroHost) / d.ticksPerFrame : d.zeroSample;
    d.now = std::floor (position) + d.frames;
    auto& r = reports[d.id];
    r.channels = d.channels;
    r.sampleRate = d.rate;
    if (d.client.started)
        d.client.started (d.channels);
    return true;
}

void FakeIOThread::endIO (Device& d)
{
    auto& r = reports[d.id];
    note (r, calls().StopIO (driver, d.id, d.clientID));
    const auto info = clientInfo (d.clientID);
    note (r, calls().RemoveDeviceClient (driver, d.id, &info));
}

void FakeIOThread::stop (AudioObjectID device)
{
    // The IO thread gives up the lock between cycles, not within one, so a running cycle is
    // complete before StopIO is called.
    std::lock_guard<std::mutex> g (lock);
    auto it = devices.find (device);
    if (it == devices.end())
        return;
    endIO (it->second);
    devices.erase (it);
    changed.notify_all();
}

void FakeIOThread::stopAll()
{
    {
        std::lock_guard<std::mutex> g (lock);
        for (auto& [id, d] : devices)
            endIO (d);
        devices.clear();
        // Set under the lock so that run() cannot miss it between its test and its wait. The join
        // comes after the lock is released, since run() needs the lock to wake up and leave.
        quit = true;
        changed.notify_all();
    }
    if (thread.joinable())
        thread.join();
}

bool FakeIOThread::waitForCycles (AudioObjectID device, uint64_t cycles, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> g (lock);
    // Counts from the cycles done so far: at 10, a wait for 5 more ends at 15. For a device that
    // is not running it lasts until the timeout.
    const uint64_t target = reports[device].cycles + cycles;
    return changed.wait_for (g, timeout, [&] { return reports[device].cycles >= target; });
}

IOReport FakeIOThread::report (AudioObjectID device) const
{
    std::lock_guard<std::mutex> g (lock);
    auto it = reports.find (device);
    return it != reports.end() ? it->second : IOReport {};
}

void FakeIOThread::request (AudioObjectID device, UInt64 action, void* info)
{
    std::lock_guard<std::mutex> g (lock);
    pending.push_back ({ device, action, info });
    // Wakes run() if it waits for a device or for the next due time, so the change need not wait
    // for a cycle.
    changed.notify_all();
}

std::vector<OSStatus> FakeIOThread::performPending()
{
    std::lock_guard<std::mutex> g (lock);
    performPendingLocked();
    return std::exchange (performed, {});
}

void FakeIOThread::performPendingLocked()
{
    if (driver == nullptr)
        pending.clear();
    auto list = std::exchange (pending, {});
    for (const auto& r : list)
    {
        // As the server does: the device's IO stops, the driver changes, IO starts again with
        // what the device now describes.
        auto it = devices.find (r.device);
        if (it != devices.end())
            note (reports[r.device], calls().StopIO (driver, r.device, it->second.clientID));
        performed.push_back (calls().PerformDeviceConfigurationChange (driver, r.device, r.action, r.info));
        if (it == devices.end())
            continue;
        std::string error;
        if (beginIO (it->second, error))
            ++reports[r.device].restarts;
        else
        {
            failure ("IO did not restart after a configuration change: " + error);
            const auto info = clientInfo (it->second.clientID);
            // IO is not running at this point, so removing the client completes the teardown. The
            // loop walks the request list, not the map, so erasing does not disturb it.
            calls().RemoveDeviceClient (driver, r.device, &info);
            devices.erase (it);
        }
    }
}

UInt64 FakeIOThread::dueHostTime (const Device& d) const
{
    // Rounded up so that the cycle does not start before its frame. With zeroHost 1000000 and 512
    // frames to go at 20833.33 ticks, 10666666.67 becomes 10666667 and the cycle is due at
    // 11666667.
    const Float64 due = (Float64) d.zeroHost + std::ceil ((d.now - d.zeroSample) * d.ticksPerFrame);
    return due > 0 ? (UInt64) due : 0;
}

void FakeIOThread::run()
{
    std::unique_lock<std::mutex> g (lock);
    while (! quit)
    {
        performPendingLocked();
        if (devices.empty())
        {
            changed.wait (g, [this] { return quit || ! devices.empty() || ! pending.empty(); });
            continue;
        }
        // The device whose next cycle is due first.
        Device* next = nullptr;
        UInt64 due = 0;
        for (auto& [id, d] : devices)
            if (const UInt64 t = dueHostTime (d); next == nullptr || t < due)
            {
                next = &d;
                due = t;
            }
        if (const UInt64 now = mach_absolute_time(); due > now)
        {
            if (pace == IOPace::RealTime)
            {
                mach_timebase_info_data_t tb {};
                mach_timebase_info (&tb);
                const double nanos = (double) (due - now) * tb.numer / tb.denom;
                // Waits 5 ms at most and then chooses again from the top, so a stop, a new device
                // or a request made meanwhile counts. next must not be used after this wait: the
                // lock was given up and its device may be gone.
                changed.wait_for (g, std::chrono::nanoseconds ((int64_t) std::min (nanos, 5e6)));
                continue;
            }
            // At the fast pace the test clock jumps to the due time, so the driver sees time pass
            // without a real wait.
            tolvane_hosttime_set (due);
        }
        cycle (*next);
        // Let tests and property calls in between cycles.
        g.unlock();
        std::this_thread::yield();
        g.lock();
    }
}

void FakeIOThread::cycle (Device& d)
{
    auto& r = reports[d.id];
    // The driver's newest zero time stamp replaces the old one, so the timing follows the device's
    // clock. If the call fails, the last good pair stays in use.
    Float64 zeroSample = 0;
    UInt64 zeroHost = 0, seed = 0;
    const OSStatus zs = calls().GetZeroTimeStamp (driver, d.id, d.clientID, &zeroSample, &zeroHost, &seed);
    note (r, zs);
    if (zs == kAudioHardwareNoError)
    {
        d.zeroSample = zeroSample;
        d.zeroHost = zeroHost;
    }
    auto hostOf = [&d] (Float64 sample) { return (UInt64) std::max (0.0, (Float64) d.zeroHost + (sample - d.zeroSample) * d.ticksPerFrame); };
    AudioServerPlugInIOCycleInfo info {};
    info.mIOCycleCounter = ++d.counter;
    info.mNominalIOBufferFrameSize = d.frames;
    info.mDeviceHostTicksPerFrame = d.ticksPerFrame;
    info.mCurrentTime.mSampleTime = d.now;
    info.mCurrentTime.mHostTime = mach_absolute_time();
    // With now at 1024, 512 frames and safety offsets of 32, the input covers samples 480 to 991,
    // ending 32 frames behind now, and the output starts at 1056.
    info.mInputTime.mSampleTime = d.now - d.safetyIn - d.frames;
    info.mInputTime.mHostTime = hostOf (info.mInputTime.mSampleTime);
    info.mOutputTime.mSampleTime = d.now + d.safetyOut;
    info.mOutputTime.mHostTime = hostOf (info.mOutputTime.mSampleTime);

    const float guard = guardValue();
    // Reading comes before writing, so a client can play what it heard in the same cycle.
    for (const UInt32 op : { (UInt32) kAudioServerPlugInIOOperationReadInput, (UInt32) kAudioServerPlugInIOOperationWriteMix })
    {
        Boolean willDo = false, inPlace = true;
        const OSStatus ws = calls().WillDoIOOperation (driver, d.id, d.clientID, op, &willDo, &inPlace);
        note (r, ws);
        if (ws != kAudioHardwareNoError || ! willDo)
            continue;
        const bool reading = op == kAudioServerPlugInIOOperationReadInput;
        auto& buffer = reading ? d.in : d.out;
        // The block itself starts as the guard pattern too: a read that leaves it shows as NaN.
        std::fill (buffer.begin(), buffer.end(), guard);
        float* block = buffer.data() + kIoGuardFloats;
        if (! reading)
        {
            // Without a player the block is silenced, or the NaN pattern would go to the driver as
            // samples.
            if (d.client.play)
                d.client.play (info.mOutputTime.mSampleTime, d.frames, d.channels, block);
            else
                std::fill (block, block + (size_t) d.frames * d.channels, 0.0f);
        }
        note (r, calls().BeginIOOperation (driver, d.id, d.clientID, op, d.frames, &info));
        note (r, calls().DoIOOperation (driver, d.id, reading ? d.input : d.output, d.clientID, op, d.frames, &info, block, nullptr));
        if (! guardsIntact (buffer))
            failure ("the driver wrote outside the IO buffer");
        note (r, calls().EndIOOperation (driver, d.id, d.clientID, op, d.frames, &info));
        if (reading && d.client.hear)
            d.client.hear (info.mInputTime.mSampleTime, d.frames, d.channels, block);
    }
    ++r.cycles;
    r.lastInputTime = info.mInputTime.mSampleTime;
    r.lastOutputTime = info.mOutputTime.mSampleTime;
    // Moves on even when driver calls failed, so a failing device does not stay at one due time
    // and keep the others from their turn.
    d.now += d.frames;
    changed.notify_all();
}

} // namespace fakehost
