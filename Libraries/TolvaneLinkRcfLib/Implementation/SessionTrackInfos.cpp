/*
 * Keeps the table of track records, grouped by session and, within a session, keyed by offset.
 * Calls from outside take the mutex and then use helpers that do not lock; the mutex is not
 * recursive, so a helper must not call a locking method. Application clients store records of
 * their own, and update also copies their name and attached state into the DAW records at the same
 * offset. getTrackInfos lists those DAW records only, which is how a reader sees which application
 * is attached to a track.
 */
#include "SessionTrackInfos.h"

#include "LinkLog.h"
#include "TolvaneLinkHelper.h"

#include <cstdio>
#include <utility>

using E = TolvaneLinkServiceErrorCode;

namespace {
// Also true for a negative offset; 0 is valid. The application name is not tested here, since a
// detached application has none.
bool missingStrings (const TrackInfo& info)
{
    return info.hostName.empty() || info.trackName.empty() || info.uuid.empty() || info.offset < 0;
}

// The text that identifies a record besides its type and offset.
const std::string& keyText (const TrackInfo& info)
{
    return info.clientType == ClientType::DAW ? info.hostName : info.applicationName;
}

// Track name and uuid do not count: two DAW records for hostA at offset 3 are the same record even
// with different uuids.
bool sameRecord (const TrackInfo& a, const TrackInfo& b)
{
    return a.clientType == b.clientType && a.offset == b.offset && keyText (a) == keyText (b);
}

const char* const separator = "=========================================================";
} // namespace

SessionTrackInfos::~SessionTrackInfos()
{
    std::lock_guard<std::mutex> lock (mutex);
    sessions.clear();
}

// A DAW offset is unique across all sessions and hosts, because updates find their DAW record by
// offset alone. An application record may share the offset, so it is neither tested nor counted.
// The caller holds the mutex.
bool SessionTrackInfos::offsetInUse (const TrackInfo& info) const
{
    if (info.clientType != ClientType::DAW)
        return false;
    for (const auto& [session, entry] : sessions)
        for (const auto& [offset, record] : entry.records)
            if (record.clientType == ClientType::DAW && record.offset == info.offset)
                return true;
    return false;
}

bool SessionTrackInfos::trackInfoExists (const TrackInfo& info) const
{
    for (const auto& [session, entry] : sessions)
        for (const auto& [offset, record] : entry.records)
            if (sameRecord (record, info))
                return true;
    return false;
}

bool SessionTrackInfos::isThisSessionExist (LinkSession session)
{
    std::lock_guard<std::mutex> lock (mutex);
    return sessions.count (session) > 0;
}

bool SessionTrackInfos::isThisOffsetAlreadyInUse (const TrackInfo& info)
{
    std::lock_guard<std::mutex> lock (mutex);
    return offsetInUse (info);
}

bool SessionTrackInfos::isThisTrackInfoExist (const TrackInfo& info)
{
    std::lock_guard<std::mutex> lock (mutex);
    return trackInfoExists (info);
}

// Registers the first record of a session; further ones come through update. The order of the
// tests decides the code: a known session gets SessionAlreadyExist even if the offset is taken as
// well.
E SessionTrackInfos::add (LinkSession session, const TrackInfo& info)
{
    if (missingStrings (info))
        return E::InvalidParameter;
    std::lock_guard<std::mutex> lock (mutex);
    if (sessions.count (session) > 0)
        return E::SessionAlreadyExist;
    if (offsetInUse (info))
        return E::OffsetAlreadyInUse;
    // Matters for application records; a DAW duplicate has the same offset and was refused above.
    if (trackInfoExists (info))
        return E::TrackInfoAlreadyExist;
    // operator[] creates the entry, so it comes after the tests and a refused add leaves no empty
    // session behind.
    auto& entry = sessions[session];
    entry.address = session.address;
    entry.records[info.offset] = info;
    return E::Success;
}

// Replaces or adds the session's record at the given offset. A DAW client must have registered
// that record before, while an application client needs no earlier add: its session entry is made
// here.
E SessionTrackInfos::update (LinkSession session, const TrackInfo& info)
{
    if (missingStrings (info))
        return E::InvalidParameter;
    const bool application = info.clientType == ClientType::Application;
    // The two flags are equal in just the refused cases: attached with an empty name (true, true)
    // and detached with a name (false, false).
    if (application && info.applicationAttached == info.applicationName.empty())
        return E::InvalidParameter;   // attached needs a name, detached must have none

    std::lock_guard<std::mutex> lock (mutex);
    if (! application)
    {
        // A DAW client may update only a record it registered itself.
        const auto own = sessions.find (session);
        if (own == sessions.end())
            return E::SessionDoesNotExist;
        bool found = false;
        for (const auto& [offset, record] : own->second.records)
            found = found || (record.clientType == info.clientType && record.hostName == info.hostName && record.offset == info.offset);
        if (! found)
            return E::TrackInfoDoesNotExist;
    }
    // Each update at a new offset adds a record: a session gets a bounded number of them.
    if (const auto own = sessions.find (session); own != sessions.end() && own->second.records.size() >= maxRecordsPerSession
        && own->second.records.count (info.offset) == 0)
        return E::SessionAlreadyExist;
    // Comes after the last test, so a refused update changes nothing. An application update with
    // offset 3, name Synth and attached true puts Synth and true into the DAW record at offset 3,
    // whichever session owns it.
    updateDawTrackInfos (info);
    auto& entry = sessions[session];
    entry.address = session.address;
    // Stores the whole record, so track name, uuid and channel counts are also those of the
    // update.
    entry.records[info.offset] = info;
    return E::Success;
}

// The caller holds the mutex. A detached application brings an empty name and false, which clears
// the DAW record's link. Success is returned even if no record has this offset.
E SessionTrackInfos::updateDawTrackInfos (const TrackInfo& info)
{
    for (auto& [session, entry] : sessions)
        for (auto& [offset, record] : entry.records)
            if (record.clientType == ClientType::DAW && record.offset == info.offset)
            {
                record.applicationName = info.applicationName;
                record.applicationAttached = info.applicationAttached;
            }
    return E::Success;
}

E SessionTrackInfos::remove (LinkSession session, const TrackInfo& info)
{
    if (missingStrings (info))
        return E::InvalidParameter;
    std::lock_guard<std::mutex> lock (mutex);
    // An unknown session and a session without a matching record both give SessionDoesNotExist.
    if (! removeTrackInfo (session, info))
        return E::SessionDoesNotExist;
    // add refuses a session that still has an entry, so the entry must go with its last record for
    // the client to register again.
    removeEmptySessions();
    return E::Success;
}

bool SessionTrackInfos::removeTrackInfo (LinkSession session, const TrackInfo& info)
{
    // Only the caller's own records: a client cannot remove another client's track.
    const auto own = sessions.find (session);
    if (own == sessions.end())
        return false;
    bool removed = false;
    auto& records = own->second.records;
    for (auto it = records.begin(); it != records.end();)
    {
        if (sameRecord (it->second, info))
        {
            // erase returns the next element; the erased iterator must not be advanced.
            it = records.erase (it);
            removed = true;
        }
        else
        {
            ++it;
        }
    }
    return removed;
}

bool SessionTrackInfos::removeEmptySessions()
{
    bool erased = false;
    for (auto it = sessions.begin(); it != sessions.end();)
    {
        if (it->second.records.empty())
        {
            it = sessions.erase (it);
            erased = true;
        }
        else
        {
            ++it;
        }
    }
    return erased;
}

// Sets the state in every DAW record that carries this name, in all sessions. Detaching also
// clears the name, to keep the rule that a detached record has none, so a later call with the same
// name no longer finds those records.
E SessionTrackInfos::updateByApplicationName (const std::string& name, bool attached)
{
    std::lock_guard<std::mutex> lock (mutex);
    for (auto& [session, entry] : sessions)
        for (auto& [offset, record] : entry.records)
            if (record.clientType == ClientType::DAW && record.applicationName == name)
            {
                record.applicationAttached = attached;
                if (! attached)
                    record.applicationName.clear();
            }
    return E::Success;
}

E SessionTrackInfos::getTrackInfos (std::vector<TrackInfo>& out)
{
    out.clear();
    // Orders the result by host name and then by offset as a number, independent of session order:
    // hostA 2, hostA 10, hostB 1. Records with the same host and offset would collapse into one.
    // The copy also lets the mutex go before out is filled.
    std::map<std::pair<std::string, std::int32_t>, TrackInfo> ordered;
    {
        std::lock_guard<std::mutex> lock (mutex);
        for (const auto& [session, entry] : sessions)
            for (const auto& [offset, record] : entry.records)
                if (record.clientType == ClientType::DAW)
                    ordered[{ record.hostName, record.offset }] = record;
    }
    for (auto& [key, record] : ordered)
        out.push_back (std::move (record));
    return E::Success;
}

// Appends all of the session's records, of either type, without clearing out first. The result is
// judged by the whole vector, so out must come in empty for the code to speak of this session.
E SessionTrackInfos::getTrackInfo (LinkSession session, std::vector<TrackInfo>& out)
{
    std::lock_guard<std::mutex> lock (mutex);
    const auto it = sessions.find (session);
    if (it != sessions.end())
        for (const auto& [offset, record] : it->second.records)
            out.push_back (record);
    return out.empty() ? E::TrackInfoDoesNotExist : E::Success;
}

E SessionTrackInfos::printTrackInfos()
{
    // The text is built under the mutex but written after it is released, so slow output does not
    // hold up other calls, and a single write keeps the table together.
    std::string text = std::string (separator) + "\n";
    {
        std::lock_guard<std::mutex> lock (mutex);
        for (const auto& [session, entry] : sessions)
            for (const auto& [offset, r] : entry.records)
            {
                text += formatText ("SessionTrackInfos::printTrackInfos: %p -> %s, %s, %s, %s, %d, %d, %d, %d, %s\n",
                               entry.address, TolvaneLinkHelper::getClientTypeText (r.clientType).c_str(), r.hostName.c_str(),
                               r.trackName.c_str(), r.uuid.c_str(), r.numInputChannels, r.numOutputChannels,
                               r.inputChannelFormat, r.offset, r.applicationName.c_str());
            }
    }
    text += std::string (separator) + "\n";
    std::fwrite (text.data(), 1, text.size(), stdout);
    std::fflush (stdout);
    return E::Success;
}
