#pragma once
// The test controls of the stand-in link library, reached with dlsym on the same file that the
// processor loads (so that both see one registry).
#include <TolvaneLinkAPI.h>

#include <dlfcn.h>
#include <string>

extern "C" {
// These types must be kept equal to the exported functions by hand: dlsym returns a plain address,
// and the casts below would hide a mismatch from the compiler.
typedef void (*FakeLink_SetInitializeResultFn) (int32_t result);
typedef void (*FakeLink_SetInitializeDelayMsFn) (int32_t delayMs);
typedef void (*FakeLink_BroadcastFn) (int32_t reason);
typedef int32_t (*FakeLink_CountFn) (void);
typedef void (*FakeLink_ResetFn) (void);
typedef int32_t (*FakeLink_AddForeignTrackFn) (const char* hostName, int32_t offset);
// Fills `out` only when it returns 0; on -1 the caller's record keeps its old content.
typedef int32_t (*FakeLink_TrackAtOffsetFn) (int32_t offset, TrackInfo_t* out);
typedef void (*FakeLink_SetApplicationAttachedFn) (int32_t offset, const char* applicationName, bool attached);
typedef void (*FakeLink_SetAddResultFn) (int32_t result);
typedef void (*FakeLink_LoseHandlesFn) (void);
}

// The controls of the library in `folder`, loaded for the lifetime of this object.
struct FakeLinkControl
{
    // Opening a file that is already loaded gives the same library and raises its use count, which
    // is how both users share one registry. A copy of the file elsewhere would bring a registry of
    // its own.
    explicit FakeLinkControl (const std::string& folder)
        : handle (dlopen ((folder + "/libTolvaneLinkAPI.so").c_str(), RTLD_NOW))
    {
        // After a failed load every function pointer stays null, so a test has to check `handle`
        // before it calls one.
        if (handle == nullptr)
            return;
        setInitializeResult = reinterpret_cast<FakeLink_SetInitializeResultFn> (dlsym (handle, "FakeLink_SetInitializeResult"));
        setInitializeDelayMs = reinterpret_cast<FakeLink_SetInitializeDelayMsFn> (dlsym (handle, "FakeLink_SetInitializeDelayMs"));
        setUninitializeDelayMs = reinterpret_cast<FakeLink_SetInitializeDelayMsFn> (dlsym (handle, "FakeLink_SetUninitializeDelayMs"));
        broadcast = reinterpret_cast<FakeLink_BroadcastFn> (dlsym (handle, "FakeLink_Broadcast"));
        addCalls = reinterpret_cast<FakeLink_CountFn> (dlsym (handle, "FakeLink_AddCalls"));
        removeCalls = reinterpret_cast<FakeLink_CountFn> (dlsym (handle, "FakeLink_RemoveCalls"));
        updateCalls = reinterpret_cast<FakeLink_CountFn> (dlsym (handle, "FakeLink_UpdateCalls"));
        initializeCalls = reinterpret_cast<FakeLink_CountFn> (dlsym (handle, "FakeLink_InitializeCalls"));
        trackCount = reinterpret_cast<FakeLink_CountFn> (dlsym (handle, "FakeLink_TrackCount"));
        openHandles = reinterpret_cast<FakeLink_CountFn> (dlsym (handle, "FakeLink_OpenHandles"));
        reset = reinterpret_cast<FakeLink_ResetFn> (dlsym (handle, "FakeLink_Reset"));
        addForeignTrack = reinterpret_cast<FakeLink_AddForeignTrackFn> (dlsym (handle, "FakeLink_AddForeignTrack"));
        setApplicationAttached = reinterpret_cast<FakeLink_SetApplicationAttachedFn> (dlsym (handle, "FakeLink_SetApplicationAttached"));
        trackAtOffset = reinterpret_cast<FakeLink_TrackAtOffsetFn> (dlsym (handle, "FakeLink_TrackAtOffset"));
        setAddResult = reinterpret_cast<FakeLink_SetAddResultFn> (dlsym (handle, "FakeLink_SetAddResult"));
        loseHandles = reinterpret_cast<FakeLink_LoseHandlesFn> (dlsym (handle, "FakeLink_LoseHandles"));
        // The library can outlive an earlier control object in this process, so tracks, counts,
        // delays and forced results of the previous test are cleared here.
        if (reset != nullptr)
            reset();
    }
    ~FakeLinkControl()
    {
        // Gives back only this object's use of the library; it stays loaded while another user
        // still has it open.
        if (handle != nullptr)
            dlclose (handle);
    }
    // A copy would close the same handle a second time.
    FakeLinkControl (const FakeLinkControl&) = delete;
    FakeLinkControl& operator= (const FakeLinkControl&) = delete;

    void* handle = nullptr;
    FakeLink_SetInitializeResultFn setInitializeResult = nullptr;
    FakeLink_SetInitializeDelayMsFn setInitializeDelayMs = nullptr; // Initialize answers only after this long
    FakeLink_SetInitializeDelayMsFn setUninitializeDelayMs = nullptr; // closing a live handle answers only after this long
    FakeLink_BroadcastFn broadcast = nullptr;
    FakeLink_CountFn addCalls = nullptr, removeCalls = nullptr, updateCalls = nullptr, initializeCalls = nullptr;
    // Tracks of other processes are counted too, and a lost handle counts as open until it is
    // closed.
    FakeLink_CountFn trackCount = nullptr, openHandles = nullptr;
    FakeLink_ResetFn reset = nullptr;
    FakeLink_AddForeignTrackFn addForeignTrack = nullptr;
    FakeLink_SetApplicationAttachedFn setApplicationAttached = nullptr;
    FakeLink_TrackAtOffsetFn trackAtOffset = nullptr;   // the registered record at an offset (0) or -1
    FakeLink_SetAddResultFn setAddResult = nullptr;     // every add answers this (0: the registry decides)
    FakeLink_LoseHandlesFn loseHandles = nullptr;       // the service goes away: handles answer -15, hear (0, 0, 0)
};
