#include "processor/TolvaneLinkAPIWrapper.h"

#include <dlfcn.h>

namespace {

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
    if (m_loaded)
        return true;

    m_lastError.clear();
    m_library = dlopen (libraryPath.c_str(), RTLD_NOW);
    if (m_library == nullptr)
    {
        const char* why = dlerror();
        m_lastError = why != nullptr ? why : "cannot open " + libraryPath;
        Clear();
        return false;
    }

    bool all = true;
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
        const auto result = m_initialize (&m_handle, callback, userData);
        if (result == 0)
            return true;
        m_lastError = "initialisation failed with " + std::to_string (result);
    }

    dlclose (m_library);
    Clear();
    return false;
}

void TolvaneLinkAPIWrapper::Unload (TrackInfo_t* record)
{
    if (m_loaded)
        m_uninitialize (&m_handle, record);
    if (m_library != nullptr)
        dlclose (m_library);
    Clear();
}

int TolvaneLinkAPIWrapper::AddTrackInfo (TrackInfo_t* record)
{
    return m_loaded ? m_addTrackInfo (m_handle, record) : kFailedToInitialize;
}

int TolvaneLinkAPIWrapper::UpdateTrackInfo (TrackInfo_t* record)
{
    return m_loaded ? m_updateTrackInfo (m_handle, record) : kFailedToInitialize;
}

int TolvaneLinkAPIWrapper::RemoveTrackInfo (TrackInfo_t* record)
{
    return m_loaded ? m_removeTrackInfo (m_handle, record) : kFailedToInitialize;
}

int TolvaneLinkAPIWrapper::GetTrackInfos (std::vector<TrackInfo_t>& tracks, int& destroyResult)
{
    tracks.clear();
    if (! m_loaded)
        return kFailedToInitialize;

    int count = 0;
    TrackInfo_t* array = nullptr;
    const auto result = m_getTrackInfos (m_handle, &count, &array);
    if (result != 0)
        return result;

    if (array != nullptr && count > 0)
        tracks.assign (array, array + count);
    destroyResult = m_destroyTrackInfos (m_handle, &array);
    return result;
}

void TolvaneLinkAPIWrapper::Clear()
{
    m_library = nullptr;
    m_loaded = false;
    m_handle = nullptr;
    m_initialize = nullptr;
    m_uninitialize = nullptr;
    m_addTrackInfo = nullptr;
    m_updateTrackInfo = nullptr;
    m_updateTrackInfos = nullptr;
    m_removeTrackInfo = nullptr;
    m_getTrackInfos = nullptr;
    m_destroyTrackInfos = nullptr;
}
