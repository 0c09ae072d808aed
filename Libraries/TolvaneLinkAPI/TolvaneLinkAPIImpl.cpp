// The eight exported C functions of libTolvaneLinkAPI. Nothing throws across this boundary.
#include "TolvaneLinkAPI.h"
#include "TolvaneLinkLibWrapper.h"

#include <new>

// C linkage keeps the names unmangled for C callers, and default visibility exports them even if
// the library is built with hidden symbols.
#define TOLVANE_LINK_EXPORT extern "C" __attribute__ ((visibility ("default")))

namespace {
using E = TolvaneLinkServiceErrorCode;

int32_t code (E value)
{
    return static_cast<int32_t> (value);
}

// The cast is unchecked: the handle must be one that Initialize stored and Uninitialize has not
// yet consumed.
TolvaneLinkLibWrapper* wrapperOf (TolvaneLinkAPIHandle handle)
{
    return static_cast<TolvaneLinkLibWrapper*> (handle);
}

// Runs `body`; an escaping exception (memory exhaustion) becomes -4.
template <typename Body>
int32_t guarded (Body&& body)
{
    try
    {
        // The body must return the error enum; its value passes through unchanged, and only a
        // thrown exception is remapped.
        return code (body());
    }
    catch (...)
    {
        return code (E::InternalException);
    }
}
} // namespace

// Writes *handle only on success; otherwise the unique_ptr destroys the wrapper and *handle keeps
// its old value. The first callback runs inside initializeRcfClient, before *handle is set, so it
// cannot rely on the handle yet.
TOLVANE_LINK_EXPORT int32_t TolvaneLinkAPI_Initialize (TolvaneLinkAPIHandle* handle, TolvaneLinkAPICallback callback, void* userData)
{
    if (handle == nullptr || callback == nullptr)
        return code (E::InvalidParameter);
    return guarded ([&] {
        auto wrapper = std::make_unique<TolvaneLinkLibWrapper>();
        const auto result = wrapper->initializeRcfClient (callback, userData);
        if (result == E::Success)
            *handle = wrapper.release();
        return result;
    });
}

TOLVANE_LINK_EXPORT int32_t TolvaneLinkAPI_Uninitialize (TolvaneLinkAPIHandle* handle, TrackInfo_t* trackInfo)
{
    if (handle == nullptr || trackInfo == nullptr || *handle == nullptr)
        return code (E::InvalidParameter);
    auto* wrapper = wrapperOf (*handle);
    const auto result = guarded ([&] { return wrapper->uninitialize (trackInfo); });
    // The wrapper is deleted whatever the result, so a failed close also uses up the handle.
    // Calling again with the same, now null, variable returns InvalidParameter.
    delete wrapper;
    *handle = nullptr;
    return result;
}

// trackInfo is both input and output: on success the wrapper writes the resulting record back into
// it.
TOLVANE_LINK_EXPORT int32_t TolvaneLinkAPI_AddTrackInfo (TolvaneLinkAPIHandle handle, TrackInfo_t* trackInfo)
{
    if (handle == nullptr || trackInfo == nullptr)
        return code (E::InvalidParameter);
    return guarded ([&] { return wrapperOf (handle)->addTrackInfo (trackInfo); });
}

TOLVANE_LINK_EXPORT int32_t TolvaneLinkAPI_UpdateTrackInfo (TolvaneLinkAPIHandle handle, TrackInfo_t* trackInfo)
{
    if (handle == nullptr || trackInfo == nullptr)
        return code (E::InvalidParameter);
    return guarded ([&] { return wrapperOf (handle)->updateTrackInfo (trackInfo); });
}

TOLVANE_LINK_EXPORT int32_t TolvaneLinkAPI_UpdateTrackInfos (TolvaneLinkAPIHandle handle, int count, TrackInfo_t* trackInfos)
{
    if (handle == nullptr || trackInfos == nullptr)
        return code (E::InvalidParameter);
    // The order of the checks decides the code: a count of 0 on an uninitialized wrapper gives
    // ClientNotInitialized, and InvalidParameter only once it is initialized.
    if (! wrapperOf (handle)->isInitialized())
        return code (E::ClientNotInitialized);
    if (count < 1)
        return code (E::InvalidParameter);
    return guarded ([&] { return wrapperOf (handle)->updateTrackInfos (count, trackInfos); });
}

TOLVANE_LINK_EXPORT int32_t TolvaneLinkAPI_RemoveTrackInfo (TolvaneLinkAPIHandle handle, TrackInfo_t* trackInfo)
{
    if (handle == nullptr || trackInfo == nullptr)
        return code (E::InvalidParameter);
    return guarded ([&] { return wrapperOf (handle)->removeTrackInfo (trackInfo); });
}

// On success the caller receives an array that it must hand back through
// TolvaneLinkAPI_DestroyTrackInfos. A null count is tested after the initialization state, so an
// uninitialized wrapper reports that first.
TOLVANE_LINK_EXPORT int32_t TolvaneLinkAPI_GetTrackInfos (TolvaneLinkAPIHandle handle, int* count, TrackInfo_t** trackInfos)
{
    if (handle == nullptr || trackInfos == nullptr)
        return code (E::InvalidParameter);
    if (! wrapperOf (handle)->isInitialized())
        return code (E::ClientNotInitialized);
    if (count == nullptr)
        return code (E::InvalidParameter);
    return guarded ([&] { return wrapperOf (handle)->getTrackInfos (count, trackInfos); });
}

TOLVANE_LINK_EXPORT int32_t TolvaneLinkAPI_DestroyTrackInfos (TolvaneLinkAPIHandle handle, TrackInfo_t** trackInfos)
{
    if (handle == nullptr || trackInfos == nullptr)
        return code (E::InvalidParameter);
    if (! wrapperOf (handle)->isInitialized())
        return code (E::ClientNotInitialized);
    // A successful destroy sets the caller's pointer to null, so repeating it with the same
    // variable ends here.
    if (*trackInfos == nullptr)
        return code (E::InvalidParameter);
    return guarded ([&] { return wrapperOf (handle)->destroyTrackInfos (trackInfos); });
}
