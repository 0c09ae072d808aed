#pragma once
// The dynamic driver's device table: fixed slots indexed by device id, an object-id map to the
// owning device and role, and the batch create/delete of devices.
//
// Locks, always taken in this order: the list lock (slots' strings, flags, channel counts, the
// id counter and the device count), a device's state lock (rate, stream flags, data sources, IO
// count), a device's IO lock (ring, IO channel count, clock). Locks live as long as the bundle:
// deleting a device never destroys a lock another thread may hold. Host callbacks are made
// after every lock is released.
#include "DynamicConfig.h"
#include "UnplacedEntries.h"
#include <LoopbackRing.h>
#include <audioserver/AudioServerPlugIn.h>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane_dynamic {

struct DeviceDesc
{
    int32_t ids[9] = { -1, -1, -1, -1, -1, -1, -1, -1, -1 };
    // ---- list lock
    bool inUse = false;
    uint32_t channels = 0;
    std::string uid, name, icon;
    bool alive = false;
    bool visible = true;
    // ---- state lock
    double sampleRate = 44100.0;
    uint32_t dataSource[2] = { 0, 0 };
    bool streamActive[2] = { true, true };
    UInt64 ioRunning = 0;
    // ---- IO lock
    bool ioInUse = false;   // false once deleted: IO on it is refused
    tolvane_driver::LoopbackRing ring { 0 };
    UInt64 numberTimeStamps = 0;
    UInt64 anchorHostTime = 0;
    std::atomic<double> hostTicksPerFrame { 0.0 };   // written under state and IO locks

    std::mutex stateLock;
    std::mutex ioLock;
};

// One entry of the object map: owning device and role, or none.
struct ObjectEntry
{
    int32_t device = -1;
    Role role = kRoleNone;
};

class DeviceTable
{
public:
    // The table of the loaded bundle.
    static DeviceTable& get();

    // Builds the control device (ids 3 to 11) with its ring; false when the ring cannot be had.
    bool buildControlDevice();
    // The entry of an object id (lock-free; none for ids outside the map).
    ObjectEntry lookup (AudioObjectID id) const;
    // The slot of a device id (the caller checks inUse under the list lock).
    DeviceDesc& slot (int32_t device) { return slots[device]; }

    // Creates (create true) or deletes the devices of a CFArray of dictionaries; 0 or a status.
    // `changed` is set when the plug-in's device list changed (the caller announces it).
    OSStatus createDriver (UInt32 dataSize, const void* data, bool create);
    // Adds a device under the list lock; the new device id, or -1 with `status` set. A device
    // refused for its ring takes no ids.
    int32_t addDevice (const std::string& uid, const std::string& name, uint32_t channels, double rate, bool alive,
                       bool visible, OSStatus& status);
    // Deletes the first created device with that uid (list lock held); true when one was deleted.
    bool deleteDevice (const std::string& uid);
    // The first device in use with that uid, or -1 (list lock held).
    int32_t findByUid (const std::string& uid, bool includeControl) const;
    // Frees every ring (each under its IO lock).
    void releaseAllRings();
    // Makes `ring` a new zeroed ring of `channels` when the driver's total ring memory allows it
    // (list lock and the ring's IO lock held); false, with the old ring kept, when the total or
    // the system refuses the memory.
    bool replaceRing (tolvane_driver::LoopbackRing& ring, uint32_t channels);
    // Frees a ring and gives its memory back to the total (list lock and IO lock held).
    void releaseRing (tolvane_driver::LoopbackRing& ring);
    // Host ticks per frame at a rate.
    static double ticksPerFrame (double rate);

    std::mutex listLock;
    int32_t nextAvailableId = 3;   // list lock
    int32_t numAudioDevices = 0;   // list lock
    uint64_t ringSamples = 0;      // list lock: samples held by all rings, at most kMaxRingSamples
    UnplacedEntries unplaced;      // list lock: saved entries the load could not read or make into devices

private:
    void setEntries (int32_t device);
    void resetEntries (const DeviceDesc& d);

    DeviceDesc slots[kSlotCount];
    std::atomic<int64_t> objects[kIdCount];   // (device << 8) | role, or -1
};

// Reads a string of at most 254 UTF-8 bytes under `key`; false when missing, not a string or longer.
bool readShortString (CFDictionaryRef d, const char* key, std::string& out);
// Reads a 32-bit integer / 64-bit float under `key`; false when missing or not a number.
bool readInt32 (CFDictionaryRef d, const char* key, int32_t& out);
bool readFloat64 (CFDictionaryRef d, const char* key, double& out);
// The CFArray a custom set carries in its data, or null.
CFArrayRef payloadArray (UInt32 dataSize, const void* data);

} // namespace tolvane_dynamic
