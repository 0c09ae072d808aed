// Which sources are taken, and the user messages that follow.
#include "processor/ConnectionHelper.h"
#include "processor/LinkOccupancy.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Zero-fills the record and gives it client type 1, the type that can occupy a source in the table
// cases. The views built below carry no uuid, so the shared default "u" has no part in who owns a
// source.
TrackInfo_t dawTrack (const char* host, int offset, const char* uuid = "u")
{
    TrackInfo_t t {};
    t.clientType = 1;
    // Copying at most size minus one bytes into a zeroed array keeps the last byte zero, so a long
    // name is cut but still terminated.
    std::strncpy (t.hostName, host, sizeof (t.hostName) - 1);
    std::strncpy (t.uuid, uuid, sizeof (t.uuid) - 1);
    t.offset = offset;
    return t;
}

// The host is fixed to "Reaper", so a record from "Cubase" is foreign and one from "REAPER" is
// not. With the default last result of -1000 the selected source does not count as refused.
LinkOccupancyView viewOf (int application, int sourceIndex, int lastAdd = -1000, std::set<int> process = {})
{
    LinkOccupancyView v;
    v.application = application;
    v.sourceOffsets = ConnectionHelper::sourceOffsets (application);
    v.sourceIndex = sourceIndex;
    v.lastAddResult = lastAdd;
    v.hostName = "Reaper";
    v.processOffsets = std::move (process);
    return v;
}

bool allTaken (const std::map<int, bool>& table)
{
    // Without this check the loop would find no free entry in an empty table and report that
    // everything is taken.
    if (table.empty())
        return false;
    for (const auto& e : table)
        if (! e.second)
            return false;
    return true;
}

TEST (LinkOccupancy, NothingKnownMeansEverySourceIsFree)
{
    const auto view = viewOf (2, 0);
    const auto table = computeOccupiedSources (view, {});
    EXPECT_EQ (table.size(), 13u); // twelve sources and talkback
    EXPECT_FALSE (allTaken (table));
    EXPECT_FALSE (isSourceOccupied (view, table, 0));
}

TEST (LinkOccupancy, Table)
{
    struct Case
    {
        const char* name;
        LinkOccupancyView view;
        std::vector<TrackInfo_t> tracks;
        // A table key, which is not always the track's offset: for application 2, offset 9
        // occupies key 8, while offset 8 occupies nothing.
        int key;
        bool taken;
        bool all;
    };
    // The own-host rows differ by what this instance did. With source 4 selected and last result
    // 0, a Reaper record at 4 is its own, so the key is free. With source 5 selected and last
    // result -1000, it registered nothing, so the record at 5 belongs to another instance in the
    // process. A refusal of -18 takes the selected key with no record at all.
    const std::vector<Case> cases {
        { "otherHostTakesIt", viewOf (2, 1), { dawTrack ("Cubase", 3) }, 3, true, false },
        { "otherHostCaseIgnored", viewOf (2, 1), { dawTrack ("REAPER", 3) }, 3, false, false },
        { "dovrinKey8IsOffset9", viewOf (2, 1), { dawTrack ("Cubase", 9) }, 8, true, false },
        { "offset8MatchesNoKey", viewOf (2, 1), { dawTrack ("Cubase", 8) }, 8, false, false },
        { "ownRefused18", viewOf (2, 4, -18), {}, 4, true, false },
        { "ownRegistered", viewOf (2, 4, 0, { 4 }), { dawTrack ("Reaper", 4) }, 4, false, false },
        { "sameProcessOtherInstance", viewOf (2, 5, -1000, { 5 }), { dawTrack ("Reaper", 5) }, 5, true, false },
        { "loddinAllTaken", viewOf (3, 2000), { dawTrack ("Cubase", 2000), dawTrack ("Cubase", 2001), dawTrack ("Cubase", 2002), dawTrack ("Cubase", 2003) },
          2001, true, true },
        { "ferrowTalkbackStaysFree", viewOf (1, 1000), { dawTrack ("Cubase", 1000), dawTrack ("Cubase", 1001), dawTrack ("Cubase", 1002), dawTrack ("Cubase", 1003) },
          1004, false, false },
        { "applicationRecordIgnored", viewOf (2, 0), { [] { auto t = dawTrack ("Cubase", 2); t.clientType = 2; return t; }() }, 2, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto table = computeOccupiedSources (c.view, c.tracks);
        EXPECT_EQ (isSourceOccupied (c.view, table, c.key), c.taken);
        // Key 1004 explains why the two application rows differ: offsets 2000 to 2003 fill the
        // whole table for application 3, but 1000 to 1003 leave 1004 free for application 1.
        EXPECT_EQ (allTaken (table), c.all);
    }
}

TEST (LinkOccupancy, NoSelectedSourceAndAFailedAdd)
{
    // Key -1 is the selected key: taken exactly while a failed add is remembered.
    EXPECT_FALSE (isSourceOccupied (viewOf (2, -1, -1000), {}, -1));
    EXPECT_FALSE (isSourceOccupied (viewOf (2, -1, 0), {}, -1));
    // The track list is empty, so the remembered result alone decides.
    EXPECT_TRUE (isSourceOccupied (viewOf (2, -1, -16), {}, -1));
}

TEST (LinkOccupancy, ApplicationAttachedToTheOwnTrack)
{
    auto own = dawTrack ("Reaper", 3, "id-1");
    // Only the listed copy gets an application name and the attached flag, so the answer has to
    // come from the list and not from the own record.
    auto listed = own;
    std::strcpy (listed.applicationName, "dovrin");
    listed.applicationAttached = true;
    // Stored "dovrin" matches the requested "DOVRIN", so letter case is ignored.
    EXPECT_TRUE (isApplicationAttached (own, { listed }, "DOVRIN"));

    // Host, offset and application still agree here; a different uuid alone is enough to break the
    // match.
    auto otherUuid = listed;
    std::strcpy (otherUuid.uuid, "id-2");
    EXPECT_FALSE (isApplicationAttached (own, { otherUuid }, "DOVRIN"));
    EXPECT_FALSE (isApplicationAttached (own, { listed }, "FERROW"));
    // The listed record still matches by uuid, but an own record of client type 0 is never
    // reported as attached.
    auto notDaw = own;
    notDaw.clientType = 0;
    EXPECT_FALSE (isApplicationAttached (notDaw, { listed }, "DOVRIN"));
}

TEST (LinkOccupancy, UserMessages)
{
    // A baseline that raises no message. Fields not set here rely on their defaults being quiet,
    // so a new input that defaults to an alarming value would break every case below.
    LinkMessageInputs fine;
    fine.applicationRunning = true;
    fine.receiverBeatFresh = true;
    fine.sourceIndex = 0;
    fine.layoutSupported = true;
    for (const auto& [message, active] : computeUserMessageStates (fine))
        EXPECT_FALSE (active) << message;

    struct Case { const char* name; void (*change) (LinkMessageInputs&); int message; };
    const Case cases[] {
        { "all", [] (LinkMessageInputs& i) { i.allOccupied = true; }, AllSourcesOccupied },
        { "selected", [] (LinkMessageInputs& i) { i.selectedInUse = true; }, SelectedSourceInUse },
        { "noSource", [] (LinkMessageInputs& i) { i.sourceIndex = -1; }, SelectSource },
        { "layout", [] (LinkMessageInputs& i) { i.layoutSupported = false; }, LayoutNotSupported },
        { "openApp", [] (LinkMessageInputs& i) { i.applicationRunning = false; }, OpenApplication },
        { "noReceiver", [] (LinkMessageInputs& i) { i.receiverBeatFresh = false; }, ChooseLinkInput },
        { "noService", [] (LinkMessageInputs& i) { i.linkUnavailable = true; }, LinkServiceUnavailable },
    };
    for (const auto& c : cases)
    {
        // A fresh copy for each case keeps one change from leaking into the next.
        auto inputs = fine;
        c.change (inputs);
        const auto states = computeUserMessageStates (inputs);
        // Walking the whole map proves that the expected message is on and also that the single
        // change switches on no other.
        for (const auto& [message, active] : states)
            EXPECT_EQ (active, message == c.message) << c.name << " " << message;
    }

    auto attached = fine;
    // An attached application makes up for one that is not seen running, so the request to open it
    // stays off.
    attached.applicationRunning = false;
    attached.applicationAttached = true;
    EXPECT_FALSE (computeUserMessageStates (attached).at (OpenApplication));

    EXPECT_EQ (linkUserMessageTexts().at (3), "Currently selected source is already in use. Please select another source.");
    EXPECT_EQ (linkUserMessageTexts().at (1), "Link service is unavailable.");
    EXPECT_EQ (linkUserMessageTexts().size(), 7u);

    // Only a result that says the service is gone stands for it; a refusal of the source does not.
    for (const int code : { -2, -4, -15, -16 })
        EXPECT_TRUE (isLinkUnavailableResult (code)) << code;
    // The refusal -18 makes a source count as taken in the table test, yet it must not be read as
    // a lost service.
    for (const int code : { 0, -1000, -3, -8, -13, -18 })
        EXPECT_FALSE (isLinkUnavailableResult (code)) << code;
}

} // namespace
