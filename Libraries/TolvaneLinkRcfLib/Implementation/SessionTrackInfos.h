#pragma once
#include "LinkSession.h"
#include "TolvaneLinkTypes.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The registry of the records of every client session, keyed by session and source offset.
// Enforces one record per DAW session at add, one DAW track per offset and a bounded number of
// records per session. Thread-safe.
class SessionTrackInfos
{
public:
    // Records one session may hold; an update that would add one more is refused with -13.
    static constexpr std::size_t maxRecordsPerSession = 256;

    virtual ~SessionTrackInfos();

    // Registers a DAW track of `session`: 0, -3, -13, -18 or -8.
    TolvaneLinkServiceErrorCode add (LinkSession session, const TrackInfo& info);
    // Stores an update of `session`: 0, -3, -14, -9, or -13 past maxRecordsPerSession.
    TolvaneLinkServiceErrorCode update (LinkSession session, const TrackInfo& info);
    // Removes the matching records of `session`: 0, -3 or -14.
    TolvaneLinkServiceErrorCode remove (LinkSession session, const TrackInfo& info);
    // Sets the attachment of every DAW record naming `name`; detaching also clears the name.
    TolvaneLinkServiceErrorCode updateByApplicationName (const std::string& name, bool attached);
    // The DAW records of all sessions, ordered by host name, then offset.
    TolvaneLinkServiceErrorCode getTrackInfos (std::vector<TrackInfo>& out);
    // Appends the records of `session` in offset order; -9 when none.
    TolvaneLinkServiceErrorCode getTrackInfo (LinkSession session, std::vector<TrackInfo>& out);
    // Prints every record between two lines of 57 "=".
    TolvaneLinkServiceErrorCode printTrackInfos();
    // True when `session` holds records.
    bool isThisSessionExist (LinkSession session);
    // True when a DAW record of any session uses the offset of DAW record `info`.
    bool isThisOffsetAlreadyInUse (const TrackInfo& info);
    // True when a record with the same type, key text and offset is stored.
    bool isThisTrackInfoExist (const TrackInfo& info);

private:
    struct SessionRecords
    {
        const void* address = nullptr;
        std::map<std::int32_t, TrackInfo> records;
    };

    bool offsetInUse (const TrackInfo& info) const;
    bool trackInfoExists (const TrackInfo& info) const;
    TolvaneLinkServiceErrorCode updateDawTrackInfos (const TrackInfo& info);
    bool removeTrackInfo (LinkSession session, const TrackInfo& info);
    bool removeEmptySessions();

    std::mutex mutex;
    std::map<LinkSession, SessionRecords> sessions;
};
