/*
 * Loads a driver bundle into the test process and plays the server's host side for it. open() goes
 * from the property list to the factory, load() goes on to an initialised driver, and unload()
 * takes it down again, also after a failed load. The driver calls back through the static host
 * functions, which find their server from the host pointer. Notifications, requests and failures
 * are kept under one lock, while IO and configuration changes go to the FakeIOThread member.
 */
#include "FakeAudioServer.h"
#include <system/DetachedTasks.h>
#include <system/Dispatch.h>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <future>

namespace fakehost {

namespace {

// CFStringGetCStringPtr may answer null for a valid string that has no UTF-8 buffer to point at;
// the result is then an empty text, which isIdentifier refuses as a factory name.
std::string text (CFStringRef s)
{
    const char* t = CFStringGetCStringPtr (s, kCFStringEncodingUTF8);
    return t != nullptr ? t : "";
}

// A factory name must be a plain C identifier before it is looked up in the module.
bool isIdentifier (const std::string& name)
{
    if (name.empty() || std::isdigit ((unsigned char) name[0]))
        return false;
    for (char c : name)
        if (! std::isalnum ((unsigned char) c) && c != '_')
            return false;
    return true;
}

constexpr size_t kGuardFloats = 16;
constexpr uint32_t kGuardPattern = 0x7FA5A5A5u;   // a NaN no driver writes by accident

} // namespace

FakeAudioServer::FakeAudioServer (std::shared_ptr<FakeStorage> storage)
    : store (std::move (storage)),
      hostBlock { { hostPropertiesChanged, hostCopyFromStorage, hostWriteToStorage, hostDeleteFromStorage,
                    hostRequestConfigurationChange }, this }
{
}

FakeAudioServer::~FakeAudioServer()
{
    unload();
}

// Works because iface is the first member of HostBlock: host() hands out its address, which is
// also the address of the block. A field placed before it would break the host callbacks.
FakeAudioServer& FakeAudioServer::ownerOf (AudioServerPlugInHostRef host)
{
    return *reinterpret_cast<const HostBlock*> (host)->owner;
}

// When a later step fails, what was opened so far stays in place: the bundle, and perhaps the
// module. unload() clears that up, so call it before another try.
bool FakeAudioServer::open (const std::string& bundlePath, std::string& error)
{
    if (module != nullptr)
    {
        error = "a driver is already loaded";
        return false;
    }
    CFStringRef path = CFStringCreateWithCString (nullptr, bundlePath.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath (nullptr, path, kCFURLPOSIXPathStyle, true);
    CFRelease (path);
    bundle = CFBundleCreate (nullptr, url);
    CFRelease (url);
    if (bundle == nullptr)
    {
        error = "no bundle with an Info.plist at " + bundlePath;
        return false;
    }
    // The factory of the plug-in type: CFPlugInTypes[type] -> factory UUID -> CFPlugInFactories[UUID].
    CFDictionaryRef info = CFBundleGetInfoDictionary (bundle);
    CFStringRef typeText = CFUUIDCreateString (nullptr, tolAudioServerPlugInTypeUUID());
    auto types = static_cast<CFDictionaryRef> (CFDictionaryGetValue (info, CFSTR ("CFPlugInTypes")));
    auto factories = static_cast<CFDictionaryRef> (CFDictionaryGetValue (info, CFSTR ("CFPlugInFactories")));
    auto forType = static_cast<CFArrayRef> (CFGetTypeID (types) == CFDictionaryGetTypeID() ? CFDictionaryGetValue (types, typeText) : nullptr);
    CFRelease (typeText);
    CFTypeRef factoryUUID = CFGetTypeID (forType) == CFArrayGetTypeID() ? CFArrayGetValueAtIndex (forType, 0) : nullptr;
    CFTypeRef factoryName = CFGetTypeID (factories) == CFDictionaryGetTypeID() && factoryUUID != nullptr
                                ? CFDictionaryGetValue (factories, factoryUUID) : nullptr;
    if (CFGetTypeID (factoryName) != CFStringGetTypeID() || ! isIdentifier (text (static_cast<CFStringRef> (factoryName))))
    {
        error = "the Info.plist names no factory for the audio server plug-in type";
        return false;
    }
    CFURLRef exe = CFBundleCopyExecutableURL (bundle);
    CFStringRef exePath = CFURLCopyFileSystemPath (exe, kCFURLPOSIXPathStyle);
    modulePath = text (exePath);
    CFRelease (exePath);
    CFRelease (exe);

    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first
    // call.
    module = ::dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        error = std::string ("dlopen: ") + ::dlerror();
        return false;
    }
    factoryFn = reinterpret_cast<TolvaneDriverFactory> (::dlsym (module, text (static_cast<CFStringRef> (factoryName)).c_str()));
    if (factoryFn == nullptr)
    {
        error = "the module does not export the factory";
        return false;
    }
    return true;
}

bool FakeAudioServer::loadWithoutStarting (const std::string& bundlePath, std::string& error)
{
    return open (bundlePath, error);
}

bool FakeAudioServer::load (const std::string& bundlePath, std::string& error)
{
    if (! open (bundlePath, error))
        return false;
    void* made = factoryFn (nullptr, tolAudioServerPlugInTypeUUID());
    if (made == nullptr)
    {
        error = "the factory answered null";
        return false;
    }
    // As with a COM object, the factory's answer points to a pointer to the function table, so one
    // dereference gives the table.
    auto table = *static_cast<AudioServerPlugInDriverInterface**> (made);
    void* iface = nullptr;
    if (table->QueryInterface (made, CFUUIDGetUUIDBytes (tolAudioServerPlugInDriverInterfaceUUID()), &iface) != S_OK || iface == nullptr)
    {
        error = "QueryInterface refused the driver interface";
        return false;
    }
    driverRef = static_cast<AudioServerPlugInDriverRef> (iface);
    // All of this is set before Initialize because the driver may call the host from inside it:
    // readBack needs driverRef, and a later setDriver would throw away configuration changes
    // requested meanwhile. A driver whose Initialize fails is also released by unload() this way.
    started = true;
    io.setDriver (driverRef);
    if (const OSStatus s = (*driverRef)->Initialize (driverRef, host()); s != kAudioHardwareNoError)
    {
        error = "Initialize answered " + std::to_string (s);
        return false;
    }
    return true;
}

bool FakeAudioServer::unload()
{
    if (module == nullptr && bundle == nullptr)
        return true;
    // IO ends before anything else goes, as when the server stops using a driver.
    io.stopAll();
    io.setDriver (nullptr);
    // Work the driver posted must run while its code is still there.
    tolvane_dispatch_flush_all();
    tolvane_tasks_wait (10000);
    // Late readers are inside the driver's functions, so they must end before the release and the
    // dlclose. The join has no time limit.
    for (auto& t : strayThreads)
        t.join();
    strayThreads.clear();
    if (driverRef != nullptr && started)
        (*driverRef)->Release (driverRef);
    driverRef = nullptr;
    started = false;
    factoryFn = nullptr;
    bool gone = true;
    if (module != nullptr)
    {
        ::dlclose (module);
        module = nullptr;
        // RTLD_NOLOAD gives a handle only if the module is still in the process, which shows
        // whether dlclose really removed it. That handle counts as a reference too, so it is
        // closed again.
        void* again = ::dlopen (modulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        gone = again == nullptr;
        if (again != nullptr)
            ::dlclose (again);
    }
    if (bundle != nullptr)
    {
        CFRelease (bundle);
        bundle = nullptr;
    }
    return gone;
}

// ---- host side

OSStatus FakeAudioServer::hostPropertiesChanged (AudioServerPlugInHostRef host, AudioObjectID object, UInt32 count,
                                                 const AudioObjectPropertyAddress* addresses)
{
    auto& self = ownerOf (host);
    Notification n { object, std::vector<AudioObjectPropertyAddress> (addresses, addresses + (addresses != nullptr ? count : 0)) };
    {
        // The lock ends with this block: readBack below may call addFailure, which takes it again,
        // and the mutex is not recursive.
        std::lock_guard<std::mutex> g (self.lock);
        self.notes.push_back (n);
    }
    if (self.reentrant.load())
        self.readBack (object, n.addresses);
    return kAudioHardwareNoError;
}

// Catches a driver that holds a lock across its notification: the reader thread blocks on that
// lock while the callback waits here for the reader, and the time limit breaks the circle.
void FakeAudioServer::readBack (AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& addresses)
{
    auto driver = driverRef;
    if (driver == nullptr)
        return;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // The lambda holds copies of what it uses, because a reader that misses the deadline outlives
    // this call and its locals.
    std::thread reader ([driver, object, addresses, done] {
        for (const auto& a : addresses)
        {
            UInt32 size = 0;
            if ((*driver)->GetPropertyDataSize (driver, object, 0, &a, 0, nullptr, &size) != kAudioHardwareNoError)
                continue;
            std::vector<unsigned char> data (size + 8);
            UInt32 out = 0;
            // A name comes back as a CFString that the caller owns, so it is released here;
            // otherwise each such read would leak one.
            if ((*driver)->GetPropertyData (driver, object, 0, &a, 0, nullptr, (UInt32) data.size(), &out, data.data()) == 0
                && out == sizeof (CFTypeRef) && (a.mSelector == kAudioObjectPropertyName))
            {
                CFTypeRef ref = nullptr;
                std::memcpy (&ref, data.data(), sizeof ref);
                CFRelease (ref);
            }
        }
        done->set_value();
    });
    if (finished.wait_for (std::chrono::milliseconds (watchdogMillis)) == std::future_status::ready)
        reader.join();
    else
    {
        // addFailure goes first, since it takes the lock that the next line holds. The thread is
        // kept for unload() to join: destroying a joinable std::thread ends the process.
        addFailure ("a read from inside PropertiesChanged did not finish: the driver holds a lock across the callback");
        std::lock_guard<std::mutex> g (lock);
        strayThreads.push_back (std::move (reader));
    }
}

OSStatus FakeAudioServer::hostCopyFromStorage (AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* out)
{
    if (out == nullptr)
        return kAudioHardwareIllegalOperationError;
    *out = ownerOf (host).store->copy (text (key));
    return kAudioHardwareNoError;
}

OSStatus FakeAudioServer::hostWriteToStorage (AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data)
{
    return ownerOf (host).store->write (text (key), data) ? kAudioHardwareNoError : kAudioHardwareUnspecifiedError;
}

OSStatus FakeAudioServer::hostDeleteFromStorage (AudioServerPlugInHostRef host, CFStringRef key)
{
    ownerOf (host).store->remove (text (key));
    return kAudioHardwareNoError;
}

OSStatus FakeAudioServer::hostRequestConfigurationChange (AudioServerPlugInHostRef host, AudioObjectID device, UInt64 action,
                                                          void* info)
{
    // The change is not made inside this call. PerformDeviceConfigurationChange comes from the IO
    // thread or from performConfigurationChanges(), whichever empties the queue first.
    auto& self = ownerOf (host);
    {
        // Released before io.request takes the IO lock. FakeIOThread reports failures with its own
        // lock held and so takes the two the other way round; nesting them here could deadlock.
        std::lock_guard<std::mutex> g (self.lock);
        self.requests.push_back ({ device, action, info });
    }
    self.io.request (device, action, info);
    return kAudioHardwareNoError;
}

std::vector<Notification> FakeAudioServer::notifications() const
{
    std::lock_guard<std::mutex> g (lock);
    return notes;
}

void FakeAudioServer::clearNotifications()
{
    std::lock_guard<std::mutex> g (lock);
    notes.clear();
}

std::vector<ConfigurationRequest> FakeAudioServer::configurationRequests() const
{
    std::lock_guard<std::mutex> g (lock);
    return requests;
}

void FakeAudioServer::setReentrant (bool on, int millis)
{
    // The time limit is stored before the atomic flag, so a callback that sees the mode switched
    // on also sees its limit.
    watchdogMillis = millis;
    reentrant = on;
}

std::vector<std::string> FakeAudioServer::failures() const
{
    std::lock_guard<std::mutex> g (lock);
    return problems;
}

void FakeAudioServer::addFailure (const std::string& t)
{
    std::lock_guard<std::mutex> g (lock);
    problems.push_back (t);
}

// ---- property helpers

OSStatus FakeAudioServer::getData (AudioObjectID object, AudioObjectPropertySelector selector, UInt32 dataSize, void* data,
                                   UInt32& outSize, AudioObjectPropertyScope scope, UInt32 qualifierSize, const void* qualifier)
{
    // calls() dereferences driverRef, so this and the helpers below need a loaded driver. The 0
    // after the object is the client's process ID.
    const AudioObjectPropertyAddress a { selector, scope, kAudioObjectPropertyElementMain };
    return calls().GetPropertyData (driverRef, object, 0, &a, qualifierSize, qualifier, dataSize, &outSize, data);
}

OSStatus FakeAudioServer::getSize (AudioObjectID object, AudioObjectPropertySelector selector, UInt32& size,
                                   AudioObjectPropertyScope scope)
{
    const AudioObjectPropertyAddress a { selector, scope, kAudioObjectPropertyElementMain };
    return calls().GetPropertyDataSize (driverRef, object, 0, &a, 0, nullptr, &size);
}

OSStatus FakeAudioServer::setData (AudioObjectID object, AudioObjectPropertySelector selector, UInt32 dataSize, const void* data,
                                   AudioObjectPropertyScope scope)
{
    const AudioObjectPropertyAddress a { selector, scope, kAudioObjectPropertyElementMain };
    return calls().SetPropertyData (driverRef, object, 0, &a, 0, nullptr, dataSize, data);
}

bool FakeAudioServer::has (AudioObjectID object, AudioObjectPropertySelector selector, AudioObjectPropertyScope scope)
{
    const AudioObjectPropertyAddress a { selector, scope, kAudioObjectPropertyElementMain };
    return calls().HasProperty (driverRef, object, 0, &a);
}

// ---- IO

OSStatus FakeAudioServer::doIO (AudioObjectID device, AudioObjectID stream, UInt32 operation, UInt32 frames, Float64 sampleTime,
                                std::vector<float>& samples, UInt32 channels)
{
    // With 512 frames and 2 channels n is 1024 and the buffer holds 1056 words: guards at 0 to 15
    // and at 1040 to 1055, the samples between them.
    const size_t n = (size_t) frames * channels;
    std::vector<uint32_t> guarded (n + 2 * kGuardFloats, kGuardPattern);
    // Missing samples are not zeroed: if samples holds 100 of 1024, the other 924 reach the driver
    // as the guard pattern, which reads as NaN.
    std::memcpy (guarded.data() + kGuardFloats, samples.data(), std::min (n, samples.size()) * sizeof (float));
    AudioServerPlugInIOCycleInfo cycle {};
    cycle.mNominalIOBufferFrameSize = frames;
    cycle.mInputTime.mSampleTime = sampleTime;
    cycle.mOutputTime.mSampleTime = sampleTime;
    const OSStatus s = calls().DoIOOperation (driverRef, device, stream, 0, operation, frames, &cycle,
                                              guarded.data() + kGuardFloats, nullptr);
    // Compares the raw words, since a NaN float equals nothing, not even itself. The break keeps
    // it to one failure a call.
    for (size_t i = 0; i < kGuardFloats; ++i)
        if (guarded[i] != kGuardPattern || guarded[kGuardFloats + n + i] != kGuardPattern)
        {
            addFailure ("the driver wrote outside the IO buffer");
            break;
        }
    samples.resize (n);
    std::memcpy (samples.data(), guarded.data() + kGuardFloats, n * sizeof (float));
    return s;
}

AudioServerPlugInClientInfo FakeAudioServer::clientInfo (UInt32 clientID, pid_t pid, CFStringRef bundleID)
{
    return AudioServerPlugInClientInfo { clientID, pid, true, bundleID };
}

} // namespace fakehost
