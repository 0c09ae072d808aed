/* C interface of the link client library libTolvaneLinkAPI: the track record that crosses the
   boundary, the broadcast callback and the eight exported functions. Shared by the library
   and the link plug-in that loads it at run time. */
#ifndef TOLVANE_LINK_API_H
#define TOLVANE_LINK_API_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of each text field of TrackInfo_t, including the terminating NUL. */
#define TOLVANE_LINK_TEXT_SIZE 256

/* One DAW track or application client, in fixed-size form (1060 bytes). */
typedef struct TrackInfo_t
{
    int32_t clientType;                             /* 0 none, 1 DAW, 2 application */
    char hostName[TOLVANE_LINK_TEXT_SIZE];          /* host application of the track */
    char trackName[TOLVANE_LINK_TEXT_SIZE];         /* the track's name */
    char applicationName[TOLVANE_LINK_TEXT_SIZE];   /* application (attached) name */
    char uuid[TOLVANE_LINK_TEXT_SIZE];              /* track identifier */
    int32_t offset;                                 /* source number, -1 when unset */
    bool dawAttached;                               /* set by a sending link plug-in */
    bool applicationAttached;                       /* an application is attached to the source */
    int32_t numInputChannels;                       /* total input channels */
    int32_t numOutputChannels;                      /* total output channels */
    int32_t inputChannelFormat;                     /* channel order of the input */
    int32_t pluginWrapperType;                      /* -1 unset, 0 VST, 1 AU, 2 AAX */
    int32_t dawType;                                /* -1 unset, 0 other, 1..5 known hosts */
    int32_t sampleRate;                             /* whole hertz */
} TrackInfo_t;

/* Receives every broadcast: (user data, reason, subreason, value). */
typedef void (*TolvaneLinkAPICallback) (void* userData, int32_t reason, int32_t subreason, int64_t value);

/* Opaque handle of one library client. */
typedef void* TolvaneLinkAPIHandle;

/* Creates a handle, subscribes to the service's broadcasts and authenticates. */
int32_t TolvaneLinkAPI_Initialize (TolvaneLinkAPIHandle* handle, TolvaneLinkAPICallback callback, void* userData);
/* Closes the client session described by the record and destroys the handle. */
int32_t TolvaneLinkAPI_Uninitialize (TolvaneLinkAPIHandle* handle, TrackInfo_t* trackInfo);
/* Registers a DAW track; the record comes back with its assigned uuid. */
int32_t TolvaneLinkAPI_AddTrackInfo (TolvaneLinkAPIHandle handle, TrackInfo_t* trackInfo);
/* Updates a DAW track or an application record. */
int32_t TolvaneLinkAPI_UpdateTrackInfo (TolvaneLinkAPIHandle handle, TrackInfo_t* trackInfo);
/* Updates several records in one call. */
int32_t TolvaneLinkAPI_UpdateTrackInfos (TolvaneLinkAPIHandle handle, int count, TrackInfo_t* trackInfos);
/* Removes a DAW track. */
int32_t TolvaneLinkAPI_RemoveTrackInfo (TolvaneLinkAPIHandle handle, TrackInfo_t* trackInfo);
/* Lists the DAW tracks of all clients in a new array owned by the library. */
int32_t TolvaneLinkAPI_GetTrackInfos (TolvaneLinkAPIHandle handle, int* count, TrackInfo_t** trackInfos);
/* Frees an array from TolvaneLinkAPI_GetTrackInfos and clears the caller's pointer. */
int32_t TolvaneLinkAPI_DestroyTrackInfos (TolvaneLinkAPIHandle handle, TrackInfo_t** trackInfos);

#ifdef __cplusplus
}
#endif

#endif
