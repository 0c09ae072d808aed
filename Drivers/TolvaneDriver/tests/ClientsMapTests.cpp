// The client map on its own (the fixed drivers never enter clients into it).
#include "../DriverConfig.h"
#include "../TolvaneClientsMap.h"
#include <gtest/gtest.h>
#include <cmath>

namespace {

using tolvane_driver::TolvaneClient;
using tolvane_driver::TolvaneClientsMap;

// The process id follows from the client id, so client 5 has pid 1005. Leaving out the routing
// takes the pair of the build's configuration.
TolvaneClient client (UInt32 cid, const uint32_t (&routing)[2] = tolvane_driver::kConfig.defaultRouting)
{
    const AudioServerPlugInClientInfo info { cid, (pid_t) (1000 + cid), true, CFSTR ("com.example.player") };
    return TolvaneClient (info, routing);
}

// This file is built twice: into the DOVRIN32 white-box program and, with the VideoChat
// configuration, into a program of its own; each checks its build's default routing.
TEST (ClientsMap, DefaultRoutingFollowsTheConfiguration)
{
#if defined(TOLVANE_DRIVER_VIDEOCHAT)
    const uint32_t expected[2] = { 0, 1 };
#else
    const uint32_t expected[2] = { 30, 31 };
#endif
    const auto c = client (5);
    EXPECT_EQ (c.routing[0], expected[0]);
    EXPECT_EQ (c.routing[1], expected[1]);
    EXPECT_EQ (c.volume, 1.0f);
    EXPECT_EQ (c.pid, 1005);
    EXPECT_FALSE (c.sio);
}

TEST (ClientsMap, VolumeTable)
{
    TolvaneClientsMap map;
    map.addClient (client (5));
    struct Case { float set; float volume; float previous; };
    // The rows run in order on one client, so each expected previous volume is the stored volume
    // of the row before. Setting 2 stores 1 with 0.5 as previous; setting -1 then stores 0 with 1
    // as previous.
    const Case cases[] = { { 0.5f, 0.5f, 1.0f }, { 2.0f, 1.0f, 0.5f }, { -1.0f, 0.0f, 1.0f }, { NAN, 1.0f, 0.0f },
                           { INFINITY, 1.0f, 1.0f } };
    for (const auto& c : cases)
    {
        map.setApplicationVolume (5, c.set);
        // Starting at -1, outside the valid range, exposes a getter that reports success without
        // writing.
        float volume = -1, previous = -1;
        uint32_t pair[2] {};
        ASSERT_EQ (map.getApplicationVolumeAndRouting (5, volume, previous, pair), 0);
        EXPECT_EQ (volume, c.volume) << c.set;
        EXPECT_EQ (previous, c.previous) << c.set;
    }
    // This path clamps as well: -3 becomes 0.
    map.setApplicationPreviousVolume (5, -3);
    float volume = -1, previous = -1;
    uint32_t pair[2] {};
    map.getApplicationVolumeAndRouting (5, volume, previous, pair);
    EXPECT_EQ (previous, 0.0f);
    EXPECT_EQ (map.getApplicationVolumeAndRouting (6, volume, previous, pair), kAudioHardwareBadObjectError);
    map.setApplicationVolume (6, 0.5f);   // no such client: nothing happens
    // The size shows that setting a volume for client 6 did not insert an entry.
    EXPECT_EQ (map.size(), 1u);
}

TEST (ClientsMap, RoutingMeterIoAndExport)
{
    TolvaneClientsMap map;
    // Client 9 goes in before client 3, so the order checked below cannot come from insertion.
    map.addClient (client (9));
    map.addClient (client (3));
    const uint32_t pair[2] = { 4, 5 };
    map.setApplicationRouting (3, pair);
    map.setApplicationMeter (3, 0.75f);
    map.startIO (3);
    // getClient fills a copy, so `got` still shows running IO after stopIO; the exported list is
    // where the stop is checked.
    TolvaneClient got;
    ASSERT_TRUE (map.getClient (3, got));
    EXPECT_EQ (got.routing[0], 4u);
    EXPECT_EQ (got.meter, 0.75f);
    EXPECT_TRUE (got.sio);
    map.stopIO (3);
    EXPECT_FALSE (map.getClient (4, got));

    CFArrayRef list = map.getClientsMapAsCACFArray();
    ASSERT_EQ (CFArrayGetCount (list), 2);
    // The dictionary is borrowed from the array and is valid only until the list is released.
    auto first = static_cast<CFDictionaryRef> (CFArrayGetValueAtIndex (list, 0));
    int32_t cid = 0;
    CFNumberGetValue (static_cast<CFNumberRef> (CFDictionaryGetValue (first, CFSTR ("cid"))), kCFNumberSInt32Type, &cid);
    EXPECT_EQ (cid, 3) << "ascending client id";
    // The boolean constants are single objects, so comparing pointers is enough.
    EXPECT_EQ (CFDictionaryGetValue (first, CFSTR ("sio")), (CFTypeRef) kCFBooleanFalse);
    EXPECT_TRUE (CFEqual (CFDictionaryGetValue (first, CFSTR ("bid")), CFSTR ("com.example.player")));
    // Exactly five keys: cid, pid, bid, sio and vol.
    EXPECT_EQ (CFDictionaryGetCount (first), 5);
    CFRelease (list);

    CFArrayRef meters = map.getClientsMapMetersAsCACFArray();
    // Index 0 is client 3 again, the one whose meter was set.
    auto m = static_cast<CFDictionaryRef> (CFArrayGetValueAtIndex (meters, 0));
    float meter = 0;
    CFNumberGetValue (static_cast<CFNumberRef> (CFDictionaryGetValue (m, CFSTR ("mtr"))), kCFNumberFloat32Type, &meter);
    EXPECT_EQ (meter, 0.75f);
    CFRelease (meters);

    map.removeClient (3);
    EXPECT_EQ (map.size(), 1u);
}

} // namespace
