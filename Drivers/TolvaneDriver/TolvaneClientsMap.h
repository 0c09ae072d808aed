#pragma once
// The audio clients of the device with their application volume and channel routing, kept in
// ascending client id. Used under the driver's state mutex.
#include "CFHolder.h"
#include <audioserver/AudioServerPlugIn.h>
#include <map>

namespace tolvane_driver {

// One audio client of the device.
struct TolvaneClient
{
    TolvaneClient() = default;
    // Makes a client from the audio server's client information (routing from `defaultRouting`).
    TolvaneClient (const AudioServerPlugInClientInfo& info, const uint32_t (&defaultRouting)[2]);

    uint32_t cid = 0;
    int32_t pid = 0;
    CFHolder<CFStringRef> bundleID;
    float volume = 1.0f;
    float previousVolume = 1.0f;
    bool sio = false;
    float meter = 0.0f;
    uint32_t routing[2] = { 0, 1 };
};

class TolvaneClientsMap
{
public:
    // Adds the client (start values first when new), then copies every field of it.
    void addClient (const TolvaneClient& client);
    // Erases the client.
    void removeClient (uint32_t cid);
    // Stores a volume made safe (1 when not finite, clamped to 0..1); the old one becomes the previous volume.
    void setApplicationVolume (uint32_t cid, float volume);
    // Sets the previous volume, made safe the same way.
    void setApplicationPreviousVolume (uint32_t cid, float volume);
    // Sets the channel pair.
    void setApplicationRouting (uint32_t cid, const uint32_t (&pair)[2]);
    // 0 with the values, or '!obj' when there is no such client.
    OSStatus getApplicationVolumeAndRouting (uint32_t cid, float& volume, float& previousVolume, uint32_t (&pair)[2]) const;
    // Stores a meter value as given.
    void setApplicationMeter (uint32_t cid, float value);
    // True with a copy of the client.
    bool getClient (uint32_t cid, TolvaneClient& out) const;
    // Marks the client's IO as running or not.
    void startIO (uint32_t cid);
    void stopIO (uint32_t cid);
    // A new array of {"cid","pid","bid","sio","vol"} per client, ascending cid (the caller releases it).
    CFArrayRef getClientsMapAsCACFArray() const;
    // A new array of {"cid","mtr"} per client, ascending cid.
    CFArrayRef getClientsMapMetersAsCACFArray() const;
    // Number of clients.
    size_t size() const { return clients.size(); }

    // 1 when `v` is not finite, else `v` clamped to 0..1.
    static float safeVolume (float v);

private:
    std::map<uint32_t, TolvaneClient> clients;
};

} // namespace tolvane_driver
