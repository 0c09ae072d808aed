// IO cycles paced like a real device while another thread hammers property sets: every block
// comes back whole, with one of the gains in force, and nothing races (run under TSan).
#include "DriverFixture.h"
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
    auto drv = server.driver();
    const UInt32 C = GetParam().channels;
    constexpr UInt32 N = 256;
    std::atomic<bool> stop { false };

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
            server.set (3, kAudioDevicePropertyNominalSampleRate, (i & 4) ? 48000.0 : 44100.0);
            (*drv)->PerformDeviceConfigurationChange (drv, 3, (i & 4) ? 48000 : 44100, nullptr);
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

    ASSERT_EQ ((*drv)->StartIO (drv, 3, 1), 0);
    const double allowed[] = { 1.0, 0.5, 0.25 };
    int cycles = 0, bad = 0;
    const auto period = std::chrono::microseconds ((int) (1e6 * N / 48000));
    auto next = std::chrono::steady_clock::now();
    const auto end = next + std::chrono::milliseconds (800);
    std::vector<float> sent (N * C), io;
    for (double t = 0; std::chrono::steady_clock::now() < end; t += N, ++cycles)
    {
        Float64 sample;
        UInt64 host, seed;
        ASSERT_EQ ((*drv)->GetZeroTimeStamp (drv, 3, 1, &sample, &host, &seed), 0);
        for (UInt32 i = 0; i < N * C; ++i)
            sent[i] = 1.0f + (float) ((cycles * 7 + (int) i) % 97);
        io = sent;
        ASSERT_EQ (server.doIO (3, 8, kAudioServerPlugInIOOperationWriteMix, N, t, io, C), 0);
        io.assign (N * C, -1.0f);
        ASSERT_EQ (server.doIO (3, 4, kAudioServerPlugInIOOperationReadInput, N, t, io, C), 0);
        // One gain for the whole block, and one of those the controls allow.
        const double g = (double) io[0] / sent[0];
        bool known = false;
        for (double a : allowed)
            known = known || g == a;
        for (UInt32 i = 0; known && i < N * C; ++i)
            known = io[i] == (float) (sent[i] * g);
        bad += known ? 0 : 1;
        next += period;
        std::this_thread::sleep_until (next);
    }
    stop = true;
    hammer.join();
    EXPECT_EQ ((*drv)->StopIO (drv, 3, 1), 0);
    EXPECT_GT (cycles, 20);
    EXPECT_EQ (bad, 0) << "blocks lost or corrupted";
    EXPECT_TRUE (server.failures().empty()) << server.failures().front();
    EXPECT_TRUE (server.unload());
}

INSTANTIATE_TEST_SUITE_P (Fixed, Soak, ::testing::Values (kDovrin32, kVideoChat), printConfig);

} // namespace
} // namespace drivertest
