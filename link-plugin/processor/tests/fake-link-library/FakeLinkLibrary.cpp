// A stand-in of the link library that keeps the service's registry inside the process: one
// track per client, one DAW track per offset, uuids handed out on add, broadcasts on demand,
// and a service that goes away on demand (its handles then answer -15, as the library's do).
#include <TolvaneLinkAPI.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// C linkage keeps the plain names that dlsym looks for, and default visibility exports them even
// when the build hides symbols.
#define FAKE_EXPORT extern "C" __attribute__ ((visibility ("default")))

namespace {

// An API handle is a pointer to one of these, created by Initialize and deleted by Uninitialize.
struct Client
{
    TolvaneLinkAPICallback callback = nullptr;
    void* userData = nullptr;
    bool lost = false; // the service went away under this handle
};

// `owner` serves only as an address to compare with a handle; it is not followed.
struct Entry
{
    const Client* owner = nullptr; // null: a track of another process
    TrackInfo_t record {};
};

// `lock` guards all the other fields and the `lost` flag of each client. It is not recursive, so
// sleeps and callbacks happen after it is released: a callback that called the library again would
// otherwise block itself.
struct Registry
{
    std::mutex lock;
    std::vector<Client*> clients;
    std::vector<Entry> tracks;
    int32_t initializeResult = 0;
    int32_t initializeDelayMs = 0; // how long Initialize takes before it answers, as a slow service makes it
    int32_t uninitializeDelayMs = 0; // the same for closing a handle whose service is there
    int32_t addResult = 0; // forced result of every add, 0 for the registry's own
    int32_t addCalls = 0, removeCalls = 0, updateCalls = 0, initializeCalls = 0, nextUuid = 1;
};

Registry& registry()
{
    static Registry r;
    // A program that cannot reach the controls (a host run as a child) sets the first delay here.
    static const bool fromEnvironment = [] {
        // Read once, on the first use of the registry. A later FakeLink_Reset sets the delay back
        // to 0, and the variable is not read again.
        if (const char* delay = std::getenv ("FAKE_LINK_INITIALIZE_DELAY_MS"))
            r.initializeDelayMs = static_cast<int32_t> (std::atoi (delay));
        return true;
    }();
    (void) fromEnvironment;
    return r;
}

bool sameText (const char* a, const char* b)
{
    return std::strncmp (a, b, TOLVANE_LINK_TEXT_SIZE) == 0;
}

void setText (char (&field)[TOLVANE_LINK_TEXT_SIZE], const char* text)
{
    // Clearing the field first and copying one byte less than its size leaves a terminating zero
    // even when a long text is cut.
    std::memset (field, 0, sizeof (field));
    std::strncpy (field, text, sizeof (field) - 1);
}

// Call with the registry locked and a handle that is not null, since FakeLink_LoseHandles changes
// the flag from other threads.
bool isLost (TolvaneLinkAPIHandle handle)
{
    return static_cast<const Client*> (handle)->lost;
}

} // namespace

FAKE_EXPORT int32_t TolvaneLinkAPI_Initialize (TolvaneLinkAPIHandle* handle, TolvaneLinkAPICallback callback, void* userData)
{
    if (handle == nullptr || callback == nullptr)
        return -3;
    auto& r = registry();
    int32_t delayMs = 0;
    {
        const std::lock_guard<std::mutex> guard (r.lock);
        // Counted before the wait, so a test can see that a slow Initialize has begun. Failed
        // attempts count as well.
        ++r.initializeCalls;
        delayMs = r.initializeDelayMs;
    }
    // Sleeping without the lock lets other clients and the test controls go on meanwhile.
    if (delayMs > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
    Client* client = nullptr;
    {
        const std::lock_guard<std::mutex> guard (r.lock);
        // Read after the wait, so a result set during the delay still applies. On failure
        // `*handle` is left as it was and no callback is made.
        if (r.initializeResult != 0)
            return r.initializeResult;
        client = new Client { callback, userData };
        r.clients.push_back (client);
    }
    *handle = client;
    // The callback runs on the caller's thread before Initialize returns. The handle is already
    // stored and the lock is free, so the callback may use the handle to call the library.
    callback (userData, 0, 0, 0);
    return 0;
}

FAKE_EXPORT int32_t TolvaneLinkAPI_Uninitialize (TolvaneLinkAPIHandle* handle, TrackInfo_t*)
{
    if (handle == nullptr || *handle == nullptr)
        return -3;
    auto& r = registry();
    auto* client = static_cast<Client*> (*handle);
    int32_t delayMs = 0;
    {
        const std::lock_guard<std::mutex> guard (r.lock);
        delayMs = client->lost ? 0 : r.uninitializeDelayMs;   // a lost handle makes no remote call
    }
    if (delayMs > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
    bool wasLost = false;
    {
        const std::lock_guard<std::mutex> guard (r.lock);
        // The flag is read again because the service may have gone away during the wait: a close
        // that began with a live handle then still answers -15.
        wasLost = client->lost;
        r.tracks.erase (std::remove_if (r.tracks.begin(), r.tracks.end(), [&] (const Entry& e) { return e.owner == client; }), r.tracks.end());
        // The client leaves the list before it is deleted, so no later broadcast or loss can reach
        // freed memory.
        r.clients.erase (std::remove (r.clients.begin(), r.clients.end(), client), r.clients.end());
    }
    delete client;
    *handle = nullptr;
    return wasLost ? -15 : 0;
}

FAKE_EXPORT int32_t TolvaneLinkAPI_AddTrackInfo (TolvaneLinkAPIHandle handle, TrackInfo_t* record)
{
    if (handle == nullptr || record == nullptr)
        return -3;
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    // Tested before the counter, so calls on a lost handle do not show in `addCalls`; calls
    // refused further down do.
    if (isLost (handle))
        return -15;
    ++r.addCalls;
    if (r.addResult != 0)
        return r.addResult;
    // This check comes first: a client that already has a track gets -13 even when the offset it
    // asks for is taken as well.
    for (const auto& e : r.tracks)
        if (e.owner == handle)
            return -13;
    // Tracks of other processes take part: with a foreign track at offset 3, an add at offset 3
    // answers -18.
    for (const auto& e : r.tracks)
        if (e.record.clientType == 1 && e.record.offset == record->offset)
            return -18;
    // The uuid goes into the caller's record before that is copied, so both hold the same one; the
    // first add gives "fake-1". The caller needs it for later updates.
    setText (record->uuid, ("fake-" + std::to_string (r.nextUuid++)).c_str());
    r.tracks.push_back ({ static_cast<const Client*> (handle), *record });
    return 0;
}

FAKE_EXPORT int32_t TolvaneLinkAPI_UpdateTrackInfo (TolvaneLinkAPIHandle handle, TrackInfo_t* record)
{
    if (handle == nullptr || record == nullptr)
        return -3;
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    if (isLost (handle))
        return -15;
    ++r.updateCalls;
    // Both owner and uuid must match, so a client cannot change another's track. After the service
    // was lost and a new handle added its track, an old uuid finds nothing and gives -9.
    for (auto& e : r.tracks)
        if (e.owner == handle && sameText (e.record.uuid, record->uuid))
        {
            // The application's state is set through FakeLink_SetApplicationAttached, not by the
            // client. It is saved across the overwrite, and the caller's record then receives the
            // merged result.
            const bool attached = e.record.applicationAttached;
            char applicationName[TOLVANE_LINK_TEXT_SIZE];
            std::memcpy (applicationName, e.record.applicationName, sizeof (applicationName));
            e.record = *record;
            e.record.applicationAttached = attached;
            std::memcpy (e.record.applicationName, applicationName, sizeof (applicationName));
            *record = e.record;
            return 0;
        }
    return -9;
}

FAKE_EXPORT int32_t TolvaneLinkAPI_UpdateTrackInfos (TolvaneLinkAPIHandle handle, int, TrackInfo_t*)
{
    if (handle == nullptr)
        return -3;
    const std::lock_guard<std::mutex> guard (registry().lock);
    // Only the state of the handle decides the answer; the records are ignored and nothing is
    // stored or counted.
    return isLost (handle) ? -15 : 0;
}

#ifndef FAKE_LINK_WITHOUT_REMOVE
// A build with FAKE_LINK_WITHOUT_REMOVE lacks this symbol, so a lookup by name finds nothing.
FAKE_EXPORT int32_t TolvaneLinkAPI_RemoveTrackInfo (TolvaneLinkAPIHandle handle, TrackInfo_t* record)
{
    if (handle == nullptr || record == nullptr)
        return -3;
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    if (isLost (handle))
        return -15;
    ++r.removeCalls;
    // Matches by host name and offset, not by owner or uuid, so a foreign track with the same two
    // values goes too. Finding no match is still a success.
    r.tracks.erase (std::remove_if (r.tracks.begin(), r.tracks.end(), [&] (const Entry& e) {
                        return e.record.clientType == 1 && e.record.offset == record->offset && sameText (e.record.hostName, record->hostName);
                    }), r.tracks.end());
    return 0;
}
#endif

FAKE_EXPORT int32_t TolvaneLinkAPI_GetTrackInfos (TolvaneLinkAPIHandle handle, int* count, TrackInfo_t** array)
{
    if (handle == nullptr || count == nullptr || array == nullptr)
        return -3;
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    if (isLost (handle))
        return -15;
    *count = static_cast<int> (r.tracks.size());
    *array = nullptr;
    // An empty registry gives count 0 and a null array. Otherwise the caller owns a copy, which
    // later changes to the registry do not touch, and returns it through
    // TolvaneLinkAPI_DestroyTrackInfos.
    if (! r.tracks.empty())
    {
        *array = new TrackInfo_t[r.tracks.size()];
        for (std::size_t i = 0; i < r.tracks.size(); ++i)
            (*array)[i] = r.tracks[i].record;
    }
    return 0;
}

FAKE_EXPORT int32_t TolvaneLinkAPI_DestroyTrackInfos (TolvaneLinkAPIHandle handle, TrackInfo_t** array)
{
    // The null array of an empty listing gets -3 here. A lost handle is accepted, so a list
    // fetched before the loss can still be freed.
    if (handle == nullptr || array == nullptr || *array == nullptr)
        return -3;
    delete[] *array;
    *array = nullptr;
    return 0;
}

// Test controls.
FAKE_EXPORT void FakeLink_SetInitializeResult (int32_t result)
{
    const std::lock_guard<std::mutex> guard (registry().lock);
    registry().initializeResult = result;
}

FAKE_EXPORT void FakeLink_SetInitializeDelayMs (int32_t delayMs)
{
    const std::lock_guard<std::mutex> guard (registry().lock);
    registry().initializeDelayMs = delayMs;
}

FAKE_EXPORT void FakeLink_SetUninitializeDelayMs (int32_t delayMs)
{
    const std::lock_guard<std::mutex> guard (registry().lock);
    registry().uninitializeDelayMs = delayMs;
}

FAKE_EXPORT void FakeLink_SetAddResult (int32_t result)
{
    const std::lock_guard<std::mutex> guard (registry().lock);
    registry().addResult = result;
}

// The service goes away (and a new one starts with an empty registry): every open handle is
// lost and hears (0, 0, 0) once.
FAKE_EXPORT void FakeLink_LoseHandles()
{
    auto& r = registry();
    // Callback and user data are copied under the lock and called after it, so a callback may
    // close its handle without upsetting this loop.
    std::vector<Client> told;
    {
        const std::lock_guard<std::mutex> guard (r.lock);
        r.tracks.clear();
        for (auto* c : r.clients)
            if (! c->lost)
            {
                c->lost = true;
                told.push_back (*c);
            }
    }
    for (const auto& c : told)
        c.callback (c.userData, 0, 0, 0);
}

FAKE_EXPORT void FakeLink_Broadcast (int32_t reason)
{
    auto& r = registry();
    std::vector<Client> clients;
    {
        const std::lock_guard<std::mutex> guard (r.lock);
        // Lost handles hear no broadcasts; the others get `reason` followed by two zeros.
        for (auto* c : r.clients)
            if (! c->lost)
                clients.push_back (*c);
    }
    for (const auto& c : clients)
        c.callback (c.userData, reason, 0, 0);
}

FAKE_EXPORT int32_t FakeLink_AddCalls() { const std::lock_guard<std::mutex> g (registry().lock); return registry().addCalls; }
FAKE_EXPORT int32_t FakeLink_RemoveCalls() { const std::lock_guard<std::mutex> g (registry().lock); return registry().removeCalls; }
FAKE_EXPORT int32_t FakeLink_UpdateCalls() { const std::lock_guard<std::mutex> g (registry().lock); return registry().updateCalls; }
FAKE_EXPORT int32_t FakeLink_InitializeCalls() { const std::lock_guard<std::mutex> g (registry().lock); return registry().initializeCalls; }
FAKE_EXPORT int32_t FakeLink_TrackCount() { const std::lock_guard<std::mutex> g (registry().lock); return static_cast<int32_t> (registry().tracks.size()); }
FAKE_EXPORT int32_t FakeLink_OpenHandles() { const std::lock_guard<std::mutex> g (registry().lock); return static_cast<int32_t> (registry().clients.size()); }

FAKE_EXPORT int32_t FakeLink_TrackAtOffset (int32_t offset, TrackInfo_t* out)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    // The first match in order of adding wins, whatever its client type. `out` must not be null.
    for (const auto& e : r.tracks)
        if (e.record.offset == offset)
        {
            *out = e.record;
            return 0;
        }
    return -1;
}

FAKE_EXPORT void FakeLink_Reset()
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    // Clients and `nextUuid` are kept: open handles stay valid, and a uuid from before the reset
    // is not handed out again.
    r.tracks.clear();
    r.initializeResult = 0;
    r.initializeDelayMs = 0;
    r.uninitializeDelayMs = 0;
    r.addResult = 0;
    r.addCalls = r.removeCalls = r.updateCalls = r.initializeCalls = 0;
}

FAKE_EXPORT int32_t FakeLink_AddForeignTrack (const char* hostName, int32_t offset)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    Entry e;
    e.record.clientType = 1;
    setText (e.record.hostName, hostName);
    setText (e.record.trackName, "Foreign");
    setText (e.record.uuid, ("foreign-" + std::to_string (r.nextUuid++)).c_str());
    e.record.offset = offset;
    e.record.dawAttached = true;
    // Added without the duplicate checks of TolvaneLinkAPI_AddTrackInfo. With a null owner the
    // track survives the closing of any handle.
    r.tracks.push_back (e);
    return 0;
}

FAKE_EXPORT void FakeLink_SetApplicationAttached (int32_t offset, const char* applicationName, bool attached)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    // Changes every track at the offset but calls nobody; clients hear of it only through a
    // separate FakeLink_Broadcast.
    for (auto& e : r.tracks)
        if (e.record.offset == offset)
        {
            setText (e.record.applicationName, applicationName);
            e.record.applicationAttached = attached;
        }
}
