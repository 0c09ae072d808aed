/*
 * Pins down the rules of the registry that keeps track records per session, and of the map between
 * connection ids and sessions. Most tests build a fresh registry, fill it through add or update
 * with records from daw and app, and compare the returned error codes and the listed records.
 * Where a step table is used, the steps share one registry and run in order, so a later
 * expectation depends on what the earlier steps stored. The last test lets eight threads compete
 * for one offset.
 */
#include "ClientManager.h"
#include "SessionTrackInfos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using E = TolvaneLinkServiceErrorCode;

// The uuid is built from host and offset, so daw ("Reaper", 7) carries "u-Reaper7", which
// TableText expects in its row.
TrackInfo daw (const std::string& host, int offset, const std::string& track = "T")
{
    TrackInfo t;
    t.clientType = ClientType::DAW;
    t.hostName = host;
    t.trackName = track;
    t.uuid = "u-" + host + std::to_string (offset);
    t.offset = offset;
    return t;
}

TrackInfo app (const std::string& name, int offset, bool attached)
{
    TrackInfo t;
    t.clientType = ClientType::Application;
    t.hostName = "host";
    t.trackName = "app";
    t.uuid = "app-uuid";
    t.applicationName = name;
    t.applicationAttached = attached;
    t.offset = offset;
    return t;
}

// The pointers are plain numbers with no object behind them, so nothing here may dereference them.
// TableText expects the 0x10 of s1 in the printed row.
const LinkSession s1 { 1, reinterpret_cast<const void*> (0x10) };
const LinkSession s2 { 2, reinterpret_cast<const void*> (0x20) };
const LinkSession s3 { 3, reinterpret_cast<const void*> (0x30) };

TEST (SessionTrackInfos, AddRules)
{
    struct Step { LinkSession session; TrackInfo info; E expected; const char* why; };
    auto noUuid = daw ("Reaper", 4);
    noUuid.uuid.clear();
    // The order matters: the first step takes offset 1 for s1, which the next three run into. The
    // last step also shows that a refused add leaves nothing behind, because a leftover record of
    // s2 would turn its Success into SessionAlreadyExist.
    const Step steps[] = {
        { s1, daw ("Reaper", 1), E::Success, "first track" },
        { s1, daw ("Reaper", 2), E::SessionAlreadyExist, "-13 even at another offset" },
        { s2, daw ("Logic", 1), E::OffsetAlreadyInUse, "-18 whatever the host" },
        { s2, daw ("Reaper", 1), E::OffsetAlreadyInUse, "-18 before -8 for an identical record" },
        { s2, daw ("Reaper", -1), E::InvalidParameter, "offset -1 refused" },
        { s2, noUuid, E::InvalidParameter, "empty uuid refused" },
        { s2, daw ("", 3), E::InvalidParameter, "empty host refused" },
        { s2, daw ("Logic", 2), E::Success, "second session" },
    };
    SessionTrackInfos registry;
    for (const auto& step : steps)
        EXPECT_EQ (registry.add (step.session, step.info), step.expected) << step.why;
    EXPECT_TRUE (registry.isThisSessionExist (s1));
    EXPECT_FALSE (registry.isThisSessionExist (s3));
}

TEST (SessionTrackInfos, DuplicateApplicationRecordIsMinus8)
{
    SessionTrackInfos registry;
    ASSERT_EQ (registry.update (s1, app ("DOVRIN", 5, true)), E::Success);
    // A DAW-typed lookup never matches application records, so add can only meet -8 for the
    // same record; isThisTrackInfoExist shows the key rule directly.
    EXPECT_TRUE (registry.isThisTrackInfoExist (app ("DOVRIN", 5, false)));
    // The name is part of the key and the attached flag is not: the stored record was attached,
    // yet the lookup above with false finds it, while another name at the same offset does not.
    EXPECT_FALSE (registry.isThisTrackInfoExist (app ("LODDIN", 5, true)));
    // An application record does not occupy its offset, although one is stored at 5.
    EXPECT_FALSE (registry.isThisOffsetAlreadyInUse (app ("DOVRIN", 5, true)));
}

TEST (SessionTrackInfos, UpdateRules)
{
    SessionTrackInfos registry;
    ASSERT_EQ (registry.add (s1, daw ("Reaper", 1)), E::Success);
    ASSERT_EQ (registry.add (s2, daw ("Logic", 2)), E::Success);

    struct Step { LinkSession session; TrackInfo info; E expected; const char* why; };
    // A DAW update only finds records of the calling session: s1 naming Logic at offset 2 gets
    // TrackInfoDoesNotExist although s2 holds exactly that track. An application needs no earlier
    // add, so s3 goes from having no records to Success. Name and attached flag have to agree,
    // both set or both empty.
    const Step steps[] = {
        { s3, daw ("Reaper", 1), E::SessionDoesNotExist, "DAW update from a session without records" },
        { s1, daw ("Reaper", 9), E::TrackInfoDoesNotExist, "unknown offset" },
        { s1, daw ("Cubase", 1), E::TrackInfoDoesNotExist, "unknown host" },
        { s1, daw ("Logic", 2), E::TrackInfoDoesNotExist, "another client's track cannot be planted over" },
        { s1, daw ("Reaper", -1), E::InvalidParameter, "offset -1" },
        { s3, app ("DOVRIN", 1, true), E::Success, "first application update stores it" },
        { s3, app ("", 1, true), E::InvalidParameter, "attached without a name" },
        { s3, app ("DOVRIN", 1, false), E::InvalidParameter, "detached with a name" },
        { s1, daw ("Reaper", 1, "Renamed"), E::Success, "own track" },
    };
    for (const auto& step : steps)
        EXPECT_EQ (registry.update (step.session, step.info), step.expected) << step.why;

    std::vector<TrackInfo> list;
    registry.getTrackInfos (list);
    // Two and not three, because the application record of s3 is not listed. Ordering by host puts
    // Logic at 0 and Reaper at 1.
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (list[1].hostName, "Reaper");
    EXPECT_EQ (list[1].trackName, "Renamed");
    // The application's attachment was copied into the DAW record of its source, and the
    // DAW's own update spread the (empty) pair again.
    EXPECT_EQ (list[1].applicationName, "");
}

TEST (SessionTrackInfos, ApplicationAttachIsCopiedAndDetachClears)
{
    SessionTrackInfos registry;
    ASSERT_EQ (registry.add (s1, daw ("Reaper", 1)), E::Success);
    ASSERT_EQ (registry.add (s2, daw ("Logic", 2)), E::Success);
    // The application's offset picks the DAW record that receives the name and flag: 1 is
    // Reaper's, so Logic at 2 stays unattached below.
    ASSERT_EQ (registry.update (s3, app ("DOVRIN", 1, true)), E::Success);

    std::vector<TrackInfo> list;
    registry.getTrackInfos (list);
    EXPECT_EQ (list[0].hostName, "Logic");
    EXPECT_FALSE (list[0].applicationAttached);
    EXPECT_EQ (list[1].applicationName, "DOVRIN");
    EXPECT_TRUE (list[1].applicationAttached);

    // Detaching by name clears both the name and the flag in the DAW record, which keeps the pair
    // in agreement.
    registry.updateByApplicationName ("DOVRIN", false);
    registry.getTrackInfos (list);
    EXPECT_EQ (list[1].applicationName, "");
    EXPECT_FALSE (list[1].applicationAttached);
}

TEST (SessionTrackInfos, RemoveOnlyOwnRecords)
{
    SessionTrackInfos registry;
    ASSERT_EQ (registry.add (s1, daw ("Reaper", 1)), E::Success);
    // s2 holds no records at all, so the refusal is about the session and not about the track, and
    // the record of s1 has to survive for the successful remove below.
    EXPECT_EQ (registry.remove (s2, daw ("Reaper", 1)), E::SessionDoesNotExist);   // not the caller's
    EXPECT_EQ (registry.remove (s1, daw ("Reaper", -1)), E::InvalidParameter);
    EXPECT_EQ (registry.remove (s1, daw ("Reaper", 1)), E::Success);
    EXPECT_FALSE (registry.isThisSessionExist (s1));                                // emptied session erased
    EXPECT_EQ (registry.remove (s1, daw ("Reaper", 1)), E::SessionDoesNotExist);   // second remove
}

TEST (SessionTrackInfos, ListOrderAndSessionLists)
{
    SessionTrackInfos registry;
    ASSERT_EQ (registry.add (s1, daw ("Reaper", 7)), E::Success);
    ASSERT_EQ (registry.add (s2, daw ("Ableton", 9)), E::Success);
    ASSERT_EQ (registry.add (s3, daw ("Reaper", 3)), E::Success);
    ASSERT_EQ (registry.update (s3, app ("DOVRIN", 4, true)), E::Success);

    // Starts with a stale entry to show that getTrackInfos replaces the list and does not append
    // to it. The result is ordered by host and then by offset: Ableton 9, Reaper 3, Reaper 7.
    std::vector<TrackInfo> list { daw ("stale", 0) };
    EXPECT_EQ (registry.getTrackInfos (list), E::Success);
    ASSERT_EQ (list.size(), 3u);   // DAW records only, the old content dropped
    EXPECT_EQ (list[0].hostName, "Ableton");
    EXPECT_EQ (list[1].offset, 3);
    EXPECT_EQ (list[2].offset, 7);

    std::vector<TrackInfo> own;
    EXPECT_EQ (registry.getTrackInfo (s3, own), E::Success);
    // Unlike getTrackInfos, the list of one session includes its application record, so s3 has
    // two.
    ASSERT_EQ (own.size(), 2u);
    EXPECT_EQ (own[0].offset, 3);
    EXPECT_EQ (own[1].clientType, ClientType::Application);
    std::vector<TrackInfo> none;
    EXPECT_EQ (registry.getTrackInfo (LinkSession { 99, nullptr }, none), E::TrackInfoDoesNotExist);

    SessionTrackInfos empty;
    // An empty registry is still a Success and empties the list, whereas asking for an unknown
    // session above is an error.
    EXPECT_EQ (empty.getTrackInfos (list), E::Success);
    EXPECT_TRUE (list.empty());
}

TEST (SessionTrackInfos, TableText)
{
    SessionTrackInfos registry;
    auto t = daw ("Reaper", 7, "Drums");
    t.numInputChannels = 6;
    t.numOutputChannels = 2;
    t.inputChannelFormat = 3;
    t.applicationName = "";
    ASSERT_EQ (registry.add (s1, t), E::Success);
    // Capturing has to begin before the print, and GetCapturedStdout ends it, so later output
    // reaches the console again.
    testing::internal::CaptureStdout();
    registry.printTrackInfos();
    const auto text = testing::internal::GetCapturedStdout();
    const std::string line (57, '=');
    EXPECT_EQ (text, line + "\n"
                   + "SessionTrackInfos::printTrackInfos: 0x10 -> DAW, Reaper, Drums, u-Reaper7, 6, 2, 3, 7, \n"
                   + line + "\n");
}

TEST (ClientManager, FirstSessionStaysAndLookups)
{
    ClientManager clients;
    // The second add of "b" is ignored and s1 stays. Had it replaced s1, s2 would still be found
    // under "b" after "a" is removed, and the last lookup would not come back empty.
    clients.add ("b", s1);
    clients.add ("b", s2);
    clients.add ("a", s2);
    EXPECT_EQ (clients.getRcfSession ("b"), s1);
    EXPECT_FALSE (clients.getRcfSession ("zzz"));
    EXPECT_EQ (clients.getConnectionId (s2), "a");
    EXPECT_EQ (clients.getConnectionId (s3), "");
    clients.remove ("a");
    EXPECT_EQ (clients.getConnectionId (s2), "");
}

TEST (SessionTrackInfos, ConcurrentAddsNeverShareAnOffset)
{
    // Eight clients add a track at the same offset at the same moment, many times over: exactly
    // one wins each round and the others are refused, and the winner's track stays alone.
    constexpr int kClients = 8;
    for (int round = 0; round < 200; ++round)
    {
        // A new registry per round makes offset 1 free again.
        SessionTrackInfos registry;
        // The two atomics form a starting gate: threads count themselves in through ready and spin
        // until go is set, so the eight adds fall as close together as possible instead of
        // following thread creation.
        std::atomic<int> ready { 0 };
        std::atomic<bool> go { false };
        // Each thread writes only its own element, so the vector needs no lock, and it is read
        // after the joins.
        std::vector<E> results (kClients, E::Success);
        std::vector<std::thread> threads;
        for (int i = 0; i < kClients; ++i)
            threads.emplace_back ([&, i] {
                // Ids 100 to 107 and hosts H0 to H7 are all different, so the shared offset is the
                // only ground for a refusal.
                const LinkSession session { static_cast<std::uint64_t> (100 + i), nullptr };
                const auto track = daw ("H" + std::to_string (i), 1);
                ++ready;
                while (! go.load())
                    std::this_thread::yield();
                results[static_cast<std::size_t> (i)] = registry.add (session, track);
            });
        while (ready.load() < kClients)
            std::this_thread::yield();
        go = true;
        // The joins come before the assertions, since a failed ASSERT leaves the function and
        // destroying a thread that is still joinable ends the program.
        for (auto& t : threads)
            t.join();

        ASSERT_EQ (std::count (results.begin(), results.end(), E::Success), 1) << "round " << round;
        ASSERT_EQ (std::count (results.begin(), results.end(), E::OffsetAlreadyInUse), kClients - 1) << "round " << round;
        std::vector<TrackInfo> list;
        registry.getTrackInfos (list);
        ASSERT_EQ (list.size(), 1u) << "round " << round;
        EXPECT_EQ (list[0].offset, 1);
    }
}

} // namespace
