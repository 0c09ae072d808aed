#pragma once
// The fake audio server's IO thread. It runs the IO cycle of every started device the way the
// audio server does (AddDeviceClient and StartIO, then per cycle GetZeroTimeStamp,
// WillDoIOOperation and Begin/Do/EndIOOperation for ReadInput and WriteMix, then StopIO and
// RemoveDeviceClient), with guard bytes around every buffer it hands over, and it performs the
// configuration changes a driver asks for with that device's IO stopped and restarted.
//
// Times follow the server's rules: a cycle runs when the device's timeline, read from its zero
// time stamps, reaches the cycle's "now"; the input time is one IO buffer and the input safety
// offset behind now, the output time the output safety offset ahead of it.
#include <audioserver/AudioServerPlugIn.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakehost {

// What a client plays into a device's output and hears from its input. Called on the IO thread;
// they must not call back into the IO thread.
struct IOClient
{
    // Told when the device's IO starts, and again each time it restarts after a configuration
    // change (its times start again, its channels may differ).
    std::function<void (UInt32 channels)> started;
    // Fills the block mixed for the output at `outputTime` (frames x channels, interleaved).
    std::function<void (Float64 outputTime, UInt32 frames, UInt32 channels, float* block)> play;
    // Receives the block read from the input at `inputTime`.
    std::function<void (Float64 inputTime, UInt32 frames, UInt32 channels, const float* block)> hear;
};

// How one device's IO went.
struct IOReport
{
    uint64_t cycles = 0;              // cycles run
    uint64_t failedCalls = 0;         // IO calls that answered something other than 0
    OSStatus lastFailure = 0;         // the status of the last of them
    uint64_t restarts = 0;            // configuration changes performed with its IO stopped
    UInt32 channels = 0;              // channels of its streams when its IO last started
    Float64 sampleRate = 0;           // its nominal rate when its IO last started
    Float64 lastInputTime = 0;        // input time of the last cycle
    Float64 lastOutputTime = 0;       // output time of the last cycle
};

// How cycles are paced.
enum class IOPace
{
    RealTime,            // each cycle waits for the host clock to reach its time
    FasterThanRealTime   // no waiting: each cycle moves the host test clock to its time
};

class FakeIOThread
{
public:
    // `failure` records a fault the server sees (damaged guard bytes).
    explicit FakeIOThread (std::function<void (const std::string&)> failure);
    // Stops every device's IO and the thread.
    ~FakeIOThread();
    FakeIOThread (const FakeIOThread&) = delete;
    FakeIOThread& operator= (const FakeIOThread&) = delete;

    // The driver whose devices run (null: none; stop every device first).
    void setDriver (AudioServerPlugInDriverRef driver);
    // How cycles are paced (FasterThanRealTime needs the host test clock).
    void setPace (IOPace pace);
    // The IO buffer size of devices started from now on.
    void setBufferFrames (UInt32 frames);

    // AddDeviceClient and StartIO for `device`, then cycles on the IO thread; false with `error`.
    bool start (AudioObjectID device, UInt32 clientID, IOClient client, std::string& error);
    // Ends the device's IO after its current cycle (StopIO, RemoveDeviceClient).
    void stop (AudioObjectID device);
    // Stops every device and the thread.
    void stopAll();
    // Waits until `device` has run `cycles` more cycles or `timeout` passed; true when it has.
    bool waitForCycles (AudioObjectID device, uint64_t cycles, std::chrono::milliseconds timeout);
    // The report of a device (all zero when it never ran).
    IOReport report (AudioObjectID device) const;

    // A configuration change the driver asked for; the IO thread performs it while it runs.
    void request (AudioObjectID device, UInt64 action, void* info);
    // Performs the pending changes now and answers the statuses of every change performed since
    // the last call, in request order.
    std::vector<OSStatus> performPending();

private:
    struct Device
    {
        AudioObjectID id = 0;
        UInt32 clientID = 0;
        IOClient client;
        AudioObjectID input = 0, output = 0;
        UInt32 channels = 0, safetyIn = 0, safetyOut = 0, frames = 0;
        Float64 rate = 0, ticksPerFrame = 0;
        Float64 zeroSample = 0;
        UInt64 zeroHost = 0;
        Float64 now = 0;   // the sample time at which the next cycle runs
        uint64_t counter = 0;
        std::vector<float> in, out;   // buffers with guard bytes on both sides
    };
    struct Request
    {
        AudioObjectID device;
        UInt64 action;
        void* info;
    };

    void run();
    bool beginIO (Device& d, std::string& error);
    void endIO (Device& d);
    void cycle (Device& d);
    UInt64 dueHostTime (const Device& d) const;
    void performPendingLocked();
    void note (IOReport& r, OSStatus status);
    const AudioServerPlugInDriverInterface& calls() const { return **driver; }

    std::function<void (const std::string&)> failure;
    AudioServerPlugInDriverRef driver = nullptr;
    IOPace pace = IOPace::FasterThanRealTime;
    UInt32 bufferFrames = 512;

    mutable std::mutex lock;
    std::condition_variable changed;
    std::map<AudioObjectID, Device> devices;
    std::map<AudioObjectID, IOReport> reports;
    std::vector<Request> pending;
    std::vector<OSStatus> performed;
    std::thread thread;
    bool quit = false;
};

} // namespace fakehost
