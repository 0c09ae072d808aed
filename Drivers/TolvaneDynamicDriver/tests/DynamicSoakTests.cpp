// IO on two devices while another thread creates, deletes, renames, hides, resizes and saves;
// afterwards the saved list equals the table (run under TSan and ASan).
#include "DynamicFixture.h"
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
    std::atomic<bool> stop { false };
    std::thread changer ([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            const std::string uid = "tmp" + std::to_string (i);
            batch ("newd", { { "T", uid, 1 + i % 3, 48000 } });
            batch ("rnam", { { "Renamed" + std::to_string (i), uid } });
            batch ("hddn", { { "", uid } });
            batch ("uncl", { { "", uid, 2 + i % 5 } });
            tolvane_dispatch_flush_all();
            for (const auto& r : server->configurationRequests())
                if (r.device != 12 && r.device != 21)
                    calls().PerformDeviceConfigurationChange (drv(), r.device, r.action, nullptr);
            if (i % 3 == 0)
                batch ("deld", { { "", uid } });
            if (i % 5 == 0)
                server->set (3, tolFourCC ("svst"), (CFTypeRef) kCFBooleanTrue);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    int bad = 0, cycles = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (600);
    for (double t = 0; std::chrono::steady_clock::now() < end; t += 256, ++cycles)
    {
        for (auto [device, in, out, channels] : { std::tuple<AudioObjectID, AudioObjectID, AudioObjectID, UInt32> { 12, 13, 17, 2 },
                                                   std::tuple<AudioObjectID, AudioObjectID, AudioObjectID, UInt32> { 21, 22, 26, 4 } })
        {
            std::vector<float> block (256 * channels, (float) (cycles % 100) + 1.0f);
            const auto sent = block;
            ASSERT_EQ (server->doIO (device, out, kAudioServerPlugInIOOperationWriteMix, 256, t, block, channels), 0);
            ASSERT_EQ (server->doIO (device, in, kAudioServerPlugInIOOperationReadInput, 256, t, block, channels), 0);
            bad += block != sent;
        }
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    stop = true;
    changer.join();
    EXPECT_EQ (bad, 0);
    EXPECT_GT (cycles, 20);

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
