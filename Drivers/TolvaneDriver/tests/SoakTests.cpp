// IO cycles run by the fake server's IO thread in real time while another thread hammers
// property sets, rate changes included: every block comes back whole, with one of the gains in
// force, and nothing races (run under TSan).
#include "DriverFixture.h"
#include <LoopbackProbe.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace drivertest {
namespace {

class Soak : public ::testing::TestWithParam<FixedConfig>
{
};

TEST_P (Soak, IoWhilePropertiesChange)
{
    fakehost::FakeAudioServer server;
    std::string error;
    ASSERT_TRUE (server.load (bundlePath (GetParam().bundle), error)) << error;
    constexpr UInt32 N = 256;
    std::atomic<bool> stop { false };

    const auto begin = std::chrono::steady_clock::now();
    std::thread hammer ([&] {
        CFStringRef names[] = { CFSTR ("Alpha"), CFSTR ("Beta") };
        for (unsigned i = 0; ! stop.load(); ++i)
        {
            const Float32 gain = (i & 1) ? 0.5f : 1.0f;
            server.set (5, kAudioLevelControlPropertyScalarValue, gain);
            server.set (9, kAudioLevelControlPropertyDecibelValue, (i & 2) ? -6.0206f : 0.0f);
            if (! GetParam().bothMutesGate)
                server.set (10, kAudioBooleanControlPropertyValue, (UInt32) (i & 1));
            server.set (2, kAudioBoxPropertyAcquired, (UInt32) ((i >> 1) & 1));
            server.set (2, kAudioObjectPropertyName, names[i & 1]);
            server.set (4, kAudioStreamPropertyIsActive, (UInt32) (i & 1));
            // The server performs the rate change it is asked for with IO stopped and restarted.
            const bool high = (std::chrono::steady_clock::now() - begin) / std::chrono::milliseconds (100) % 2 != 0;
            server.set (3, kAudioDevicePropertyNominalSampleRate, high ? 48000.0 : 44100.0);
            CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            CFDictionarySetValue (d, CFSTR ("nam"), names[i & 1]);
            const void* items[] = { d };
            CFArrayRef list = CFArrayCreate (nullptr, items, 1, &kCFTypeArrayCallBacks);
            server.set (3, tolFourCC ("rnam"), list);
            CFRelease (list);
            CFRelease (d);
            CFStringRef n = nullptr;
            if (server.get (3, kAudioObjectPropertyName, n) == 0)
                CFRelease (n);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // The server's IO thread runs the device in real time, one gain per block.
    fakehost::LoopbackProbe probe ({ 1.0f, 0.5f, 0.25f });
    server.setIOPace (fakehost::IOPace::RealTime);
    server.setIOBufferFrames (N);
    std::string ioError;
    ASSERT_TRUE (server.startIO (3, probe.client(), ioError)) << ioError;
    std::this_thread::sleep_for (std::chrono::milliseconds (800));
    stop = true;
    hammer.join();
    tolvane_dispatch_flush_all();
    ASSERT_TRUE (server.waitForCycles (3, 4));
    server.stopIO (3);
    const auto heard = probe.result();
    EXPECT_GT (heard.blocksChecked, 20u) << heard.blocksHeard << " blocks heard in " << heard.runs << " runs";
    EXPECT_EQ (heard.wrongBlocks, 0u) << "blocks lost or corrupted: " << heard.firstProblem;
    EXPECT_GT (heard.runs, 1u) << "rate changes restart IO";
    EXPECT_EQ (server.ioReport (3).failedCalls, 0u) << server.ioReport (3).lastFailure;
    EXPECT_TRUE (server.failures().empty()) << server.failures().front();
    EXPECT_TRUE (server.unload());
}

INSTANTIATE_TEST_SUITE_P (Fixed, Soak, ::testing::Values (kDovrin32, kVideoChat), printConfig);

} // namespace
} // namespace drivertest
