/*
 * Declares the callbacks that the audio server calls on the plug-in, as static members so that
 * each has a plain function signature and fits a C function table. The class declares no member
 * data, so whatever is kept between calls lives outside it. The property callbacks test the given
 * reference with isDriver before they look at an object id, then pass the request to
 * DynamicProperties. The other callbacks deal with the COM-style interface, devices and their
 * clients, configuration changes and the IO cycle.
 */
#pragma once
// The dynamic driver's entry points: the same function table as the fixed driver, routed to the
// device table.
#include <audioserver/AudioServerPlugIn.h>

namespace tolvane_dynamic {

class DynamicDriver
{
public:
    // The driver reference handed to the host.
    static AudioServerPlugInDriverRef driverRef();
    // True for the driver's own reference.
    static bool isDriver (const void* ref);

    static HRESULT QueryInterface (void* driver, REFIID uuid, LPVOID* outInterface);
    static ULONG AddRef (void* driver);
    static ULONG Release (void* driver);
    static OSStatus Initialize (AudioServerPlugInDriverRef, AudioServerPlugInHostRef host);
    static OSStatus CreateDevice (AudioServerPlugInDriverRef, CFDictionaryRef, const AudioServerPlugInClientInfo*, AudioObjectID*);
    static OSStatus DestroyDevice (AudioServerPlugInDriverRef, AudioObjectID);
    static OSStatus AddDeviceClient (AudioServerPlugInDriverRef, AudioObjectID, const AudioServerPlugInClientInfo*);
    static OSStatus RemoveDeviceClient (AudioServerPlugInDriverRef, AudioObjectID, const AudioServerPlugInClientInfo*);
    // The property code queues a rate change with the rate itself as the action number, so a rate
    // of 48000 travels as 48000.
    static OSStatus PerformDeviceConfigurationChange (AudioServerPlugInDriverRef, AudioObjectID, UInt64 action, void*);
    static OSStatus AbortDeviceConfigurationChange (AudioServerPlugInDriverRef, AudioObjectID, UInt64 action, void*);
    // Gives false, not an error code, for a foreign reference or a null address, because a Boolean
    // is all it can return.
    static Boolean HasProperty (AudioServerPlugInDriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*);
    static OSStatus IsPropertySettable (AudioServerPlugInDriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*, Boolean*);
    static OSStatus GetPropertyDataSize (AudioServerPlugInDriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*,
                                         UInt32, const void*, UInt32*);
    static OSStatus GetPropertyData (AudioServerPlugInDriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*, UInt32,
                                     const void*, UInt32, UInt32*, void*);
    // Host notifications go out after the set has finished, when the locks taken during it are
    // released.
    static OSStatus SetPropertyData (AudioServerPlugInDriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*, UInt32,
                                     const void*, UInt32, const void*);
    static OSStatus StartIO (AudioServerPlugInDriverRef, AudioObjectID, UInt32);
    static OSStatus StopIO (AudioServerPlugInDriverRef, AudioObjectID, UInt32);
    static OSStatus GetZeroTimeStamp (AudioServerPlugInDriverRef, AudioObjectID, UInt32, Float64*, UInt64*, UInt64*);
    static OSStatus WillDoIOOperation (AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, Boolean*, Boolean*);
    static OSStatus BeginIOOperation (AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, UInt32, const AudioServerPlugInIOCycleInfo*);
    static OSStatus DoIOOperation (AudioServerPlugInDriverRef, AudioObjectID, AudioObjectID, UInt32, UInt32, UInt32,
                                   const AudioServerPlugInIOCycleInfo*, void*, void*);
    static OSStatus EndIOOperation (AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, UInt32, const AudioServerPlugInIOCycleInfo*);
};

} // namespace tolvane_dynamic
