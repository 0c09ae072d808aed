// IO on two devices, through the fake server's IO thread, while another thread creates, deletes,
// renames, hides, resizes and saves, the two devices' own channel counts and rates included;
// afterwards the saved list equals the table (run under TSan and ASan).
#include "DynamicFixture.h"
#include <LoopbackProbe.h>
#include <testkit/Wait.h>
#include <atomic>
#include <chrono>
#include <thread>

namespace dyntest {
namespace {

using Soak = DynamicDriverTest;

TEST_F (Soak, IoWhileTheTableChanges)
{
    tolvane_dispatch_set_manual (false);
    tolvane_hosttime_use_test_clock (false);
    ASSERT_EQ (batch ("newd", { { "Left", "left", 2, 44100 }, { "Right", "right", 4, 44100 } }), 0);
    // Both devices run on the server's IO thread in real time while their own channel counts and
    // rates change too: each change is performed by the server with that device's IO stopped.
    server->setIOPace (fakehost::IOPace::RealTime);
    server->setIOBufferFrames (128);
    fakehost::LoopbackProbe left, right;
    std::string error;
    ASSERT_TRUE (server->startIO (12, left.client(), error)) << error;
    ASSERT_TRUE (server->startIO (21, right.client(), error)) << error;
    std::atomic<bool> stop { false };
    std::thread changer ([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            const std::string uid = "tmp" + std::to_string (i);
            batch ("newd", { { "T", uid, 1 + i % 3, 48000 } });
            batch ("rnam", { { "Renamed" + std::to_string (i), uid } });
            batch ("hddn", { { "", uid } });
            batch ("uncl", { { "", uid, 2 + i % 5 } });
            if (i % 4 == 0)
                batch ("uncl", { { "", "left", 2 + (i / 4) % 3 } });
            if (i % 4 == 2)
                server->set (21, kAudioDevicePropertyNominalSampleRate, (i / 4) % 2 != 0 ? 44100.0 : 48000.0);
            batch ("rnam", { { "Left" + std::to_string (i), "left" } });
            if (i % 3 == 0)
                batch ("deld", { { "", uid } });
            if (i % 5 == 0)
                server->set (3, tolFourCC ("svst"), (CFTypeRef) kCFBooleanTrue);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    // The table changes for 700 ms at least, and until each device's IO was restarted and its
    // input checked over enough blocks: a loaded machine plays fewer blocks in that time.
    const auto changingSince = std::chrono::steady_clock::now();
    const bool heardEnough = testkit::waitUntil ([&] {
        const auto l = left.result(), r = right.result();
        return std::chrono::steady_clock::now() - changingSince >= std::chrono::milliseconds (700)
            && l.blocksChecked > 20 && r.blocksChecked > 20 && l.runs > 1 && r.runs > 1;
    }, std::chrono::seconds (60), std::chrono::milliseconds (10));
    stop = true;
    changer.join();
    tolvane_dispatch_flush_all();
    ASSERT_TRUE (server->waitForCycles (12, 4));
    ASSERT_TRUE (server->waitForCycles (21, 4));
    server->stopIO (12);
    server->stopIO (21);
    EXPECT_TRUE (heardEnough) << "within 60 s";
    for (const auto* probe : { &left, &right })
    {
        const auto heard = probe->result();
        EXPECT_EQ (heard.wrongBlocks, 0u) << heard.firstProblem;
        EXPECT_GT (heard.blocksChecked, 20u) << heard.blocksHeard << " blocks heard in " << heard.runs << " runs";
        EXPECT_GT (heard.runs, 1u) << "the device's IO was restarted for its changes";
    }
    EXPECT_EQ (server->ioReport (12).failedCalls, 0u) << server->ioReport (12).lastFailure;
    EXPECT_EQ (server->ioReport (21).failedCalls, 0u) << server->ioReport (21).lastFailure;

    ASSERT_EQ (server->set (3, tolFourCC ("svst"), (CFTypeRef) kCFBooleanTrue), 0);
    ASSERT_TRUE (tolvane_tasks_wait (10000));
    // The saved list is the final table.
    const std::string xml = testkit::readFile (savedFile());
    CFDataRef data = CFDataCreate (nullptr, reinterpret_cast<const UInt8*> (xml.data()), (CFIndex) xml.size());
    CFPropertyListRef saved = CFPropertyListCreateWithData (nullptr, data, 0, nullptr, nullptr);
    CFRelease (data);
    ASSERT_NE (saved, nullptr);
    const auto rows = drvl();
    ASSERT_EQ ((size_t) CFArrayGetCount (static_cast<CFArrayRef> (saved)), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        auto d = static_cast<CFDictionaryRef> (CFArrayGetValueAtIndex (static_cast<CFArrayRef> (saved), (CFIndex) i));
        EXPECT_STREQ (CFStringGetCStringPtr (static_cast<CFStringRef> (CFDictionaryGetValue (d, CFSTR ("uid"))), kCFStringEncodingUTF8),
                      rows[i].uid.c_str());
        EXPECT_STREQ (CFStringGetCStringPtr (static_cast<CFStringRef> (CFDictionaryGetValue (d, CFSTR ("name"))), kCFStringEncodingUTF8),
                      rows[i].name.c_str());
        int32_t channels = 0;
        CFNumberGetValue (static_cast<CFNumberRef> (CFDictionaryGetValue (d, CFSTR ("channels-in"))), kCFNumberSInt32Type, &channels);
        EXPECT_EQ (channels, rows[i].channels);
    }
    CFRelease (saved);
    tolvane_dispatch_set_manual (true);
}

} // namespace
} // namespace dyntest
