/*
 * Holds the state of each audio client in an ordered map and exports it as Core Foundation arrays.
 * addClient is what creates an entry; the setters and the IO marks look the id up first and do
 * nothing when it is absent, so a late call for a removed client cannot bring it back. The volume
 * setters pass values through safeVolume, while meter values and whole clients are stored as
 * given. Nothing here takes a lock, so callers must serialize access, exports included.
 */
#include "TolvaneClientsMap.h"
#include <cmath>

namespace tolvane_driver {

namespace {
// CFNumberCreate copies the value, so the address of a parameter is enough. The overload picks the
// stored number type.
CFNumberRef number (int32_t v) { return CFNumberCreate (nullptr, kCFNumberSInt32Type, &v); }
CFNumberRef number (float v) { return CFNumberCreate (nullptr, kCFNumberFloat32Type, &v); }

// Sets key -> value in `d` and drops the caller's reference to value.
void put (CFMutableDictionaryRef d, const char* key, CFTypeRef value)
{
    // A value that could not be created leaves its key out; CFRelease must not be given null.
    if (value == nullptr)
        return;
    // The dictionary retains the value here, so this has to come before the release below.
    CFDictionarySetValue (d, TolCFConstantString (key), value);
    CFRelease (value);
}
} // namespace

// Volume, previous volume, meter and the IO mark keep their member defaults: 1, 1, 0 and false.
TolvaneClient::TolvaneClient (const AudioServerPlugInClientInfo& info, const uint32_t (&defaultRouting)[2])
    : cid (info.mClientID), pid (info.mProcessID)
{
    bundleID.retainAndSet (info.mBundleID);
    routing[0] = defaultRouting[0];
    routing[1] = defaultRouting[1];
}

float TolvaneClientsMap::safeVolume (float v)
{
    // NaN fails both comparisons below and would be stored unchanged. Negative infinity also ends
    // here and gives 1, while -1 is clamped to 0.
    if (! std::isfinite (v))
        return 1.0f;
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// An id already present is overwritten whole, volume and routing included.
void TolvaneClientsMap::addClient (const TolvaneClient& client) { clients[client.cid] = client; }

void TolvaneClientsMap::removeClient (uint32_t cid) { clients.erase (cid); }

void TolvaneClientsMap::setApplicationVolume (uint32_t cid, float volume)
{
    auto it = clients.find (cid);
    if (it == clients.end())
        return;
    // Save the old volume before it is replaced. Setting 0.5 twice therefore leaves 0.5 as the
    // previous volume too.
    it->second.previousVolume = it->second.volume;
    it->second.volume = safeVolume (volume);
}

void TolvaneClientsMap::setApplicationPreviousVolume (uint32_t cid, float volume)
{
    auto it = clients.find (cid);
    if (it != clients.end())
        it->second.previousVolume = safeVolume (volume);
}

void TolvaneClientsMap::setApplicationRouting (uint32_t cid, const uint32_t (&pair)[2])
{
    auto it = clients.find (cid);
    if (it == clients.end())
        return;
    it->second.routing[0] = pair[0];
    it->second.routing[1] = pair[1];
}

OSStatus TolvaneClientsMap::getApplicationVolumeAndRouting (uint32_t cid, float& volume, float& previousVolume,
                                                            uint32_t (&pair)[2]) const
{
    auto it = clients.find (cid);
    // On failure the output arguments are left untouched.
    if (it == clients.end())
        return kAudioHardwareBadObjectError;
    volume = it->second.volume;
    previousVolume = it->second.previousVolume;
    pair[0] = it->second.routing[0];
    pair[1] = it->second.routing[1];
    return kAudioHardwareNoError;
}

void TolvaneClientsMap::setApplicationMeter (uint32_t cid, float value)
{
    auto it = clients.find (cid);
    if (it != clients.end())
        it->second.meter = value;
}

bool TolvaneClientsMap::getClient (uint32_t cid, TolvaneClient& out) const
{
    auto it = clients.find (cid);
    if (it == clients.end())
        return false;
    out = it->second;
    return true;
}

void TolvaneClientsMap::startIO (uint32_t cid)
{
    auto it = clients.find (cid);
    if (it != clients.end())
        it->second.sio = true;
}

void TolvaneClientsMap::stopIO (uint32_t cid)
{
    auto it = clients.find (cid);
    if (it != clients.end())
        it->second.sio = false;
}

CFArrayRef TolvaneClientsMap::getClientsMapAsCACFArray() const
{
    CFMutableArrayRef list = CFArrayCreateMutable (nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& [cid, c] : clients)
    {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
        put (d, "cid", number ((int32_t) cid));
        put (d, "pid", number (c.pid));
        CFStringRef bid = c.bundleID.copyForCaller();
        // A client without a bundle id still gets the key, with empty text.
        put (d, "bid", bid != nullptr ? bid : CFStringCreateWithCString (nullptr, "", kCFStringEncodingUTF8));
        // The boolean constants are not owned here, so they bypass put, which would release them.
        CFDictionarySetValue (d, TolCFConstantString ("sio"), c.sio ? kCFBooleanTrue : kCFBooleanFalse);
        put (d, "vol", number (c.volume));
        CFArrayAppendValue (list, d);
        // The array holds its own reference, so the dictionary now lives as long as the list.
        CFRelease (d);
    }
    return list;
}

CFArrayRef TolvaneClientsMap::getClientsMapMetersAsCACFArray() const
{
    CFMutableArrayRef list = CFArrayCreateMutable (nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& [cid, c] : clients)
    {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
        put (d, "cid", number ((int32_t) cid));
        put (d, "mtr", number (c.meter));
        CFArrayAppendValue (list, d);
        CFRelease (d);
    }
    return list;
}

} // namespace tolvane_driver
