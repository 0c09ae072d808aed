/*
 * Binds the link library at run time and forwards track calls through the function pointers it
 * finds. Open loads the library, Load also makes a handle, Adopt and ReleaseHandle swap the handle
 * in or out, and Unload goes back to the closed state. The track calls check for the library first
 * and the handle second, then pass the answer through Note, which remembers a lost handle until it
 * is replaced, released or cleared.
 */
#include "processor/TolvaneLinkAPIWrapper.h"

#include <dlfcn.h>
#include <utility>

namespace {

// The error keeps the first missing name only, because later misses find it already filled; Open
// therefore empties it before the search.
template <typename Fn>
bool findExport (void* library, const char* name, Fn& into, std::string& error)
{
    into = reinterpret_cast<Fn> (dlsym (library, name));
    if (into == nullptr && error.empty())
        error = std::string ("missing export ") + name;
    return into != nullptr;
}

} // namespace

TolvaneLinkAPIWrapper::~TolvaneLinkAPIWrapper()
{
    if (m_library != nullptr)
        dlclose (m_library);
    Clear();
}

bool TolvaneLinkAPIWrapper::Load (const std::string& libraryPath, TolvaneLinkAPICallback callback, void* userData)
{
    // A repeated Load does not try Initialize again. A library that stayed loaded without a handle
    // gives false here until Adopt supplies one.
    if (m_loaded)
        return m_handle != nullptr;
    if (! Open (libraryPath))
        return false;

    const auto result = m_initialize (&m_handle, callback, userData);
    if (result == 0)
        return true;
    // No service answered yet (it may still be coming up, or ending): the library stays
    // loaded without a handle, and a later handle is handed over through Adopt.
    m_handle = nullptr;
    m_lastError = "initialisation failed with " + std::to_string (result);
    return false;
}

bool TolvaneLinkAPIWrapper::Open (const std::string& libraryPath)
{
    if (m_loaded)
        return true;

    m_lastError.clear();
    // RTLD_NOW resolves the library's functions at once, so an unresolved one fails here and not
    // in the middle of a later call.
    m_library = dlopen (libraryPath.c_str(), RTLD_NOW);
    if (m_library == nullptr)
    {
        // dlerror clears its message once read, so it is called a single time and the pointer
        // kept.
        const char* why = dlerror();
        m_lastError = why != nullptr ? why : "cannot open " + libraryPath;
        Clear();
        return false;
    }

    bool all = true;
    // &= does not short-circuit: every lookup runs, and one miss is enough to refuse the library.
    all &= findExport (m_library, "TolvaneLinkAPI_Initialize", m_initialize, m_lastError);
    all &= findExport (m_library, "TolvaneLinkAPI_Uninitialize", m_uninitialize, m_lastError);
    all &= findExport (m_library, "TolvaneLinkAPI_AddTrackInfo", m_addTrackInfo, m_lastError);
    all &= findExport (m_library, "TolvaneLinkAPI_UpdateTrackInfo", m_updateTrackInfo, m_lastError);
    all &= findExport (m_library, "TolvaneLinkAPI_UpdateTrackInfos", m_updateTrackInfos, m_lastError);
    all &= findExport (m_library, "TolvaneLinkAPI_RemoveTrackInfo", m_removeTrackInfo, m_lastError);
    all &= findExport (m_library, "TolvaneLinkAPI_GetTrackInfos", m_getTrackInfos, m_lastError);
    all &= findExport (m_library, "TolvaneLinkAPI_DestroyTrackInfos", m_destroyTrackInfos, m_lastError);

    if (all)
    {
        m_loaded = true;
        m_path = libraryPath;
        return true;
    }

    dlclose (m_library);
    Clear();
    return false;
}

void TolvaneLinkAPIWrapper::Unload (TrackInfo_t* record)
{
    // The handle goes before the library, since m_uninitialize points into code that dlclose may
    // unmap.
    if (m_loaded && m_handle != nullptr)
        m_uninitialize (&m_handle, record);
    if (m_library != nullptr)
        dlclose (m_library);
    Clear();
}

TolvaneLinkAPIHandle TolvaneLinkAPIWrapper::ReleaseHandle()
{
    m_handleLost = false;
    // Leaves m_handle null, so IsHandleLost turns true and a following Unload skips
    // m_uninitialize. The caller now owns the handle.
    return std::exchange (m_handle, nullptr);
}

bool TolvaneLinkAPIWrapper::Adopt (TolvaneLinkAPIHandle handle, TrackInfo_t* record)
{
    // On false the caller still owns the handle it passed.
    if (! m_loaded)
        return false;
    // A lost handle makes no remote call on the way out; its event thread is joined here.
    if (m_handle != nullptr)
        m_uninitialize (&m_handle, record);
    m_handle = handle;
    m_handleLost = false;
    return true;
}

int TolvaneLinkAPIWrapper::Note (int result)
{
    // A later success does not reset the mark: -15 followed by 0 still counts as lost.
    if (result == kClientNotInitialized)
        m_handleLost = true;
    return result;
}

int TolvaneLinkAPIWrapper::AddTrackInfo (TrackInfo_t* record)
{
    if (! m_loaded)
        return kFailedToInitialize;
    // The -15 given without a handle bypasses Note, as IsHandleLost already sees the null handle.
    return m_handle != nullptr ? Note (m_addTrackInfo (m_handle, record)) : kClientNotInitialized;
}

int TolvaneLinkAPIWrapper::UpdateTrackInfo (TrackInfo_t* record)
{
    if (! m_loaded)
        return kFailedToInitialize;
    return m_handle != nullptr ? Note (m_updateTrackInfo (m_handle, record)) : kClientNotInitialized;
}

int TolvaneLinkAPIWrapper::RemoveTrackInfo (TrackInfo_t* record)
{
    if (! m_loaded)
        return kFailedToInitialize;
    return m_handle != nullptr ? Note (m_removeTrackInfo (m_handle, record)) : kClientNotInitialized;
}

int TolvaneLinkAPIWrapper::GetTrackInfos (std::vector<TrackInfo_t>& tracks, int& destroyResult)
{
    // Emptied first, so a failed fetch never leaves an older list behind.
    tracks.clear();
    if (! m_loaded)
        return kFailedToInitialize;
    if (m_handle == nullptr)
        return kClientNotInitialized;

    int count = 0;
    TrackInfo_t* array = nullptr;
    const auto result = Note (m_getTrackInfos (m_handle, &count, &array));
    if (result != 0)
        return result;

    // Copied before the array is handed back below; a null array or a count of 0 gives an empty
    // list with result 0.
    if (array != nullptr && count > 0)
        tracks.assign (array, array + count);
    destroyResult = m_destroyTrackInfos (m_handle, &array);
    return result;
}

// Only forgets the pointers, so a library that is still open must be closed first. m_lastError is
// left alone, which lets a failed Open report its reason after this call.
void TolvaneLinkAPIWrapper::Clear()
{
    m_library = nullptr;
    m_path.clear();
    m_loaded = false;
    m_handle = nullptr;
    m_handleLost = false;
    m_initialize = nullptr;
    m_uninitialize = nullptr;
    m_addTrackInfo = nullptr;
    m_updateTrackInfo = nullptr;
    m_updateTrackInfos = nullptr;
    m_removeTrackInfo = nullptr;
    m_getTrackInfos = nullptr;
    m_destroyTrackInfos = nullptr;
}
