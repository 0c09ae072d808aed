#pragma once
// A stand-in for the audio server in tests: it loads a driver bundle the way the server does
// (property list, dlopen, factory, QueryInterface, Initialize), plays the host side of the
// plug-in interface (notifications, storage that keeps serialised copies, configuration changes
// performed with IO stopped), and runs each started device's IO cycle on its IO thread, with
// guard bytes around the buffers it hands over.
#include "FakeIOThread.h"
#include "FakeStorage.h"
#include <audioserver/AudioServerPlugIn.h>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakehost {

// One PropertiesChanged call the driver made.
struct Notification
{
    AudioObjectID object;
    std::vector<AudioObjectPropertyAddress> addresses;
    // True when the call carried exactly one address with this selector.
    bool isOnly (AudioObjectPropertySelector selector) const { return addresses.size() == 1 && addresses[0].mSelector == selector; }
};

// One RequestDeviceConfigurationChange call.
struct ConfigurationRequest
{
    AudioObjectID device;
    UInt64 action;
    void* info;
};

class FakeAudioServer
{
public:
    // A server with its own storage, or with `storage` shared with an earlier server.
    explicit FakeAudioServer (std::shared_ptr<FakeStorage> storage = std::make_shared<FakeStorage>());
    // Unloads the driver if one is loaded.
    ~FakeAudioServer();
    FakeAudioServer (const FakeAudioServer&) = delete;
    FakeAudioServer& operator= (const FakeAudioServer&) = delete;

    // Loads "<path>/Contents/Linux/<executable>" of the bundle at `bundlePath` and brings the driver
    // up (factory, QueryInterface, Initialize). False with `error` set on any failure.
    bool load (const std::string& bundlePath, std::string& error);
    // Loads only up to the factory (no QueryInterface, no Initialize); for tests of the entry.
    bool loadWithoutStarting (const std::string& bundlePath, std::string& error);
    // Drains the shared queue, waits for detached tasks, releases the driver and unloads the
    // module. Answers true when the module is really gone from the process.
    bool unload();

    // The driver reference (null while nothing is loaded).
    AudioServerPlugInDriverRef driver() const { return driverRef; }
    // The driver's function table.
    const AudioServerPlugInDriverInterface& calls() const { return **driverRef; }
    // The factory of the loaded module.
    TolvaneDriverFactory factory() const { return factoryFn; }
    // The host interface handed to Initialize.
    AudioServerPlugInHostRef host() const { return &hostBlock.iface; }

    // ---- what the driver told the host
    // Every PropertiesChanged call so far.
    std::vector<Notification> notifications() const;
    // Forgets the notifications so far.
    void clearNotifications();
    // Every RequestDeviceConfigurationChange so far (performed or not).
    std::vector<ConfigurationRequest> configurationRequests() const;
    // The host storage.
    FakeStorage& storage() { return *store; }
    // The host storage, to hand to a later server.
    std::shared_ptr<FakeStorage> sharedStorage() { return store; }

    // In re-entrant mode every PropertiesChanged reads each changed property back from another
    // thread and waits for it; if the read does not finish within `watchdogMillis` the driver
    // held a lock across the callback, which is recorded as a failure instead of hanging.
    void setReentrant (bool reentrant, int watchdogMillis = 2000);
    // Failures seen by the host side (deadlocks, damaged guard bytes).
    std::vector<std::string> failures() const;

    // ---- property helpers (global scope and main element unless given)
    OSStatus getData (AudioObjectID object, AudioObjectPropertySelector selector, UInt32 dataSize, void* data, UInt32& outSize,
                      AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal, UInt32 qualifierSize = 0,
                      const void* qualifier = nullptr);
    // Reads a fixed-size value; answers the status.
    template <typename T>
    OSStatus get (AudioObjectID object, AudioObjectPropertySelector selector, T& value,
                  AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal)
    {
        UInt32 size = 0;
        return getData (object, selector, sizeof (T), &value, size, scope);
    }
    OSStatus getSize (AudioObjectID object, AudioObjectPropertySelector selector, UInt32& size,
                      AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal);
    OSStatus setData (AudioObjectID object, AudioObjectPropertySelector selector, UInt32 dataSize, const void* data,
                      AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal);
    template <typename T>
    OSStatus set (AudioObjectID object, AudioObjectPropertySelector selector, const T& value)
    {
        return setData (object, selector, sizeof (T), &value);
    }
    bool has (AudioObjectID object, AudioObjectPropertySelector selector, AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal);

    // ---- IO through the IO thread (see FakeIOThread)
    // Starts a device's IO (AddDeviceClient, StartIO) with `client` playing and hearing; its
    // cycles then run on the IO thread. False with `error`.
    bool startIO (AudioObjectID device, IOClient client, std::string& error, UInt32 clientID = 1)
    {
        return io.start (device, clientID, std::move (client), error);
    }
    // Ends a device's IO after its current cycle (StopIO, RemoveDeviceClient).
    void stopIO (AudioObjectID device) { io.stop (device); }
    // Waits for `cycles` more cycles of `device`; false when `timeout` passed first.
    bool waitForCycles (AudioObjectID device, uint64_t cycles, std::chrono::milliseconds timeout = std::chrono::seconds (20))
    {
        return io.waitForCycles (device, cycles, timeout);
    }
    // How a device's IO went.
    IOReport ioReport (AudioObjectID device) const { return io.report (device); }
    // Real-time pacing, or (the default) as fast as the cycles run, moving the host test clock.
    void setIOPace (IOPace pace) { io.setPace (pace); }
    // The IO buffer size of devices started from now on (512 unless set).
    void setIOBufferFrames (UInt32 frames) { io.setBufferFrames (frames); }
    // Performs the configuration changes the driver asked for and that the IO thread has not
    // performed yet; answers the statuses of all changes performed since the last call.
    std::vector<OSStatus> performConfigurationChanges() { return io.performPending(); }

    // ---- single IO operations
    // Runs one DoIOOperation on `samples` (frames x channels interleaved), copying it into a
    // buffer with guard bytes on both sides and back; a damaged guard is recorded as a failure.
    OSStatus doIO (AudioObjectID device, AudioObjectID stream, UInt32 operation, UInt32 frames, Float64 sampleTime,
                   std::vector<float>& samples, UInt32 channels);

    // Client information for the device-client calls.
    static AudioServerPlugInClientInfo clientInfo (UInt32 clientID, pid_t pid, CFStringRef bundleID);

private:
    struct HostBlock
    {
        AudioServerPlugInHostInterface iface;
        FakeAudioServer* owner;
    };

    static OSStatus hostPropertiesChanged (AudioServerPlugInHostRef, AudioObjectID, UInt32, const AudioObjectPropertyAddress*);
    static OSStatus hostCopyFromStorage (AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef*);
    static OSStatus hostWriteToStorage (AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef);
    static OSStatus hostDeleteFromStorage (AudioServerPlugInHostRef, CFStringRef);
    static OSStatus hostRequestConfigurationChange (AudioServerPlugInHostRef, AudioObjectID, UInt64, void*);
    static FakeAudioServer& ownerOf (AudioServerPlugInHostRef host);

    bool open (const std::string& bundlePath, std::string& error);
    void readBack (AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& addresses);
    void addFailure (const std::string& text);

    std::shared_ptr<FakeStorage> store;
    HostBlock hostBlock;
    void* module = nullptr;
    std::string modulePath;
    CFBundleRef bundle = nullptr;
    TolvaneDriverFactory factoryFn = nullptr;
    AudioServerPlugInDriverRef driverRef = nullptr;
    bool started = false;

    mutable std::mutex lock;
    std::vector<Notification> notes;
    std::vector<ConfigurationRequest> requests;
    std::vector<std::string> problems;
    std::atomic<bool> reentrant { false };
    int watchdogMillis = 2000;
    std::vector<std::thread> strayThreads;   // re-entrant reads that did not finish in time
    FakeIOThread io { [this] (const std::string& t) { addFailure (t); } };   // last: stopped first
};

} // namespace fakehost
