#pragma once
// The driver singleton and the static entry points of the driver's function table.
#include "CFHolder.h"
#include "TolvaneClientsMap.h"
#include <audioserver/AudioServerPlugIn.h>
#include <atomic>
#include <string>

namespace tolvane_driver {

class Tolvane
{
public:
    virtual ~Tolvane() = default;

    // The one instance of the loaded bundle, made on first use from any thread; null only when
    // it could not be made.
    static Tolvane* GetInstance();

    // Device name set by a rename ('rnam'); empty means the configured default name.
    std::string deviceName;
    // The name string of the last rename (null until then).
    CFHolder<CFStringRef> deviceNameRef;
    // The device's audio clients (under the state mutex).
    TolvaneClientsMap clientsMap;

    // The host interface given to Initialize (null until then).
    static std::atomic<AudioServerPlugInHostRef> sHost;
    // The driver reference handed to the host.
    static AudioServerPlugInDriverRef driverRef();

    // Tells the host about changed properties when a host is known; never call with a driver lock held.
    static void PropertiesChanged (AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses);
    // Queues a request to the host to change the device's rate (from the shared queue).
    static void RequestSampleRateChange (Float64 rate);

    // ---- entry points (slot order of the function table)
    static HRESULT QueryInterface (void* driver, REFIID uuid, LPVOID* outInterface);
    static ULONG AddRef (void* driver);
    static ULONG Release (void* driver);
    static OSStatus Initialize (AudioServerPlugInDriverRef, AudioServerPlugInHostRef host);
    static OSStatus CreateDevice (AudioServerPlugInDriverRef, CFDictionaryRef, const AudioServerPlugInClientInfo*, AudioObjectID*);
    static OSStatus DestroyDevice (AudioServerPlugInDriverRef, AudioObjectID);
    static OSStatus AddDeviceClient (AudioServerPlugInDriverRef, AudioObjectID, const AudioServerPlugInClientInfo*);
    static OSStatus RemoveDeviceClient (AudioServerPlugInDriverRef, AudioObjectID, const AudioServerPlugInClientInfo*);
    static OSStatus PerformDeviceConfigurationChange (AudioServerPlugInDriverRef, AudioObjectID, UInt64 action, void*);
    static OSStatus AbortDeviceConfigurationChange (AudioServerPlugInDriverRef, AudioObjectID, UInt64 action, void*);
    static Boolean HasProperty (AudioServerPlugInDriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*);
    static OSStatus IsPropertySettable (AudioServerPlugInDriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*,
                                        Boolean*);
    static OSStatus GetPropertyDataSize (AudioServerPlugInDriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*,
                                         UInt32, const void*, UInt32*);
    static OSStatus GetPropertyData (AudioServerPlugInDriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*,
                                     UInt32, const void*, UInt32, UInt32*, void*);
    static OSStatus SetPropertyData (AudioServerPlugInDriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*,
                                     UInt32, const void*, UInt32, const void*);
    static OSStatus StartIO (AudioServerPlugInDriverRef, AudioObjectID, UInt32);
    static OSStatus StopIO (AudioServerPlugInDriverRef, AudioObjectID, UInt32);
    static OSStatus GetZeroTimeStamp (AudioServerPlugInDriverRef, AudioObjectID, UInt32, Float64*, UInt64*, UInt64*);
    static OSStatus WillDoIOOperation (AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, Boolean*, Boolean*);
    static OSStatus BeginIOOperation (AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, UInt32,
                                      const AudioServerPlugInIOCycleInfo*);
    static OSStatus DoIOOperation (AudioServerPlugInDriverRef, AudioObjectID, AudioObjectID, UInt32, UInt32, UInt32,
                                   const AudioServerPlugInIOCycleInfo*, void*, void*);
    static OSStatus EndIOOperation (AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, UInt32,
                                    const AudioServerPlugInIOCycleInfo*);

private:
    static void StaticInitializer();
};

} // namespace tolvane_driver
