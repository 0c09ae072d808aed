#pragma once
// The link library bound at run time: dlopen of the file, the eight exports found by name and
// one initialised handle. A library whose first handle could not be made (no service answered),
// and one whose handle the library reports lost (-15: its service went away), stays loaded
// without a working handle until a new one is handed over. Not thread-safe: the processor
// serialises every use under its lock.
#include <TolvaneLinkAPI.h>

#include <string>
#include <vector>

class TolvaneLinkAPIWrapper
{
public:
    // The code a caller uses in place of a result while the library is not loaded.
    static constexpr int kFailedToInitialize = -16;
    // The library's answer on a lost handle, and ours while no handle could be made again.
    static constexpr int kClientNotInitialized = -15;

    TolvaneLinkAPIWrapper() = default;
    // Closes a library that is still open (without uninitialising its handle).
    virtual ~TolvaneLinkAPIWrapper();
    TolvaneLinkAPIWrapper (const TolvaneLinkAPIWrapper&) = delete;
    TolvaneLinkAPIWrapper& operator= (const TolvaneLinkAPIWrapper&) = delete;

    // Opens `libraryPath`, finds every export and initialises a handle with `callback` and
    // `userData`. True when bound with a handle. A missing file or export closes the library
    // again; an Initialize that fails leaves it loaded without a handle (IsHandleLost).
    bool Load (const std::string& libraryPath, TolvaneLinkAPICallback callback, void* userData);
    // Opens `libraryPath` and finds every export, without making a handle: loaded, its handle
    // to come through Adopt. True when loaded. A missing file or export closes the library again.
    bool Open (const std::string& libraryPath);
    // Uninitialises the handle with `record` (result ignored) and closes the library.
    void Unload (TrackInfo_t* record);
    // Gives up the handle without closing it (the caller closes it with this library's
    // Uninitialize); the library stays loaded. Null when there is none.
    TolvaneLinkAPIHandle ReleaseHandle();
    // Takes `handle`, made by this library's Initialize elsewhere, in place of the lost one,
    // which it closes first (with `record`, result ignored). False, taking nothing, while not loaded.
    bool Adopt (TolvaneLinkAPIHandle handle, TrackInfo_t* record);
    // The file that Load opened, empty while not loaded.
    const std::string& LibraryPath() const noexcept { return m_path; }
    // True while loaded (also while its handle is lost or none could be made).
    bool IsLoaded() const noexcept { return m_loaded; }
    // True while bound and the handle answered -15, or none could be made again.
    bool IsHandleLost() const noexcept { return m_loaded && (m_handleLost || m_handle == nullptr); }
    // Why the last Load failed, empty after a success.
    const std::string& LastError() const noexcept { return m_lastError; }

    // The library's calls; each gives kFailedToInitialize while not loaded, and
    // kClientNotInitialized without calling while no handle could be made again.
    int AddTrackInfo (TrackInfo_t* record);
    int UpdateTrackInfo (TrackInfo_t* record);
    int RemoveTrackInfo (TrackInfo_t* record);
    // Copies every track the service knows into `tracks`; `destroyResult` gets the result of
    // handing the array back (not touched when the fetch failed). Returns the fetch's code.
    int GetTrackInfos (std::vector<TrackInfo_t>& tracks, int& destroyResult);

private:
    void Clear();
    int Note (int result);

    void* m_library = nullptr;
    std::string m_path;
    bool m_loaded = false;
    TolvaneLinkAPIHandle m_handle = nullptr;
    bool m_handleLost = false;
    decltype (&TolvaneLinkAPI_Initialize) m_initialize = nullptr;
    decltype (&TolvaneLinkAPI_Uninitialize) m_uninitialize = nullptr;
    decltype (&TolvaneLinkAPI_AddTrackInfo) m_addTrackInfo = nullptr;
    decltype (&TolvaneLinkAPI_UpdateTrackInfo) m_updateTrackInfo = nullptr;
    decltype (&TolvaneLinkAPI_UpdateTrackInfos) m_updateTrackInfos = nullptr;
    decltype (&TolvaneLinkAPI_RemoveTrackInfo) m_removeTrackInfo = nullptr;
    decltype (&TolvaneLinkAPI_GetTrackInfos) m_getTrackInfos = nullptr;
    decltype (&TolvaneLinkAPI_DestroyTrackInfos) m_destroyTrackInfos = nullptr;
    std::string m_lastError;
};
