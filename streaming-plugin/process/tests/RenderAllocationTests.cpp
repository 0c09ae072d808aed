// Heap allocations of the client's render per block (bus-0 pop and the talkback mix) while the
// host renders blocks of any length up to the prepared maximum, varying every call, counted
// by the malloc counter armed on the rendering thread.
#include "EngineTestSupport.h"
#include "testkit/MallocCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

TEST (ClientRenderAllocations, NoneWhateverTheRenderedLengths)
{
    // Announced maximum, and the rendered lengths: fixed shorter ones, and random ones.
    struct Case { int announced, minLength, maxLength; };
    const Case cases[] = { { 4096, 256, 256 }, { 8192, 64, 64 }, { 2048, 1, 2048 }, { 512, 1, 7 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.announced) + " rendering " + std::to_string (c.minLength) + ".."
                      + std::to_string (c.maxLength));
        EngineRig rig;
        rig.Prepare (48000, c.announced, 2, 0);
        CRenderPath render;
        render.Prepare (c.announced);
        auto& engine = *rig.engine;
        engine.OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, static_cast<unsigned> (c.announced), 10);
        engine.mainPlaybackThreshold = 0;
        std::mt19937 rng (9);
        juce::AudioBuffer<float> block (2, c.announced);
        long allocations = 0, played = 0;
        for (int i = 0; i < 400; ++i)
        {
            const int n = c.minLength + static_cast<int> (rng() % static_cast<unsigned> (c.maxLength - c.minLength + 1));
            // What the receive thread would deliver: the main programme and two talkers, one mono.
            engine.OnData (MakePcm32 (ESourceType::main, 2, n, 48000, 0.5f));
            engine.OnData (MakePcm32 (ESourceType::talkback, 1, n, 48000, 0.2f, 0));
            engine.OnData (MakePcm32 (ESourceType::talkback, 2, n, 48000, 0.1f, 1));
            block.setSize (2, n, false, false, true);
            block.clear();
            testkit::MallocCounter::arm();
            render.Render (engine, block, { 2, 2, 2 }, { true, 0, true, false }, { kSessionConnected, EConnectionRole::client, 0, true });
            testkit::MallocCounter::disarm();
            // The first blocks make what the path keeps (the talkback list); from then on nothing.
            if (i >= 2)
                allocations += testkit::MallocCounter::count();
            played += block.getSample (0, n - 1) > 0.6f ? 1 : 0; // main 0.5 + talkback 0.1 + 0.1
        }
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (played, 400);
        EXPECT_EQ (engine.underrunCount.load(), 0);
    }
}

namespace
{
// Stands in for the transport's receive thread in the middle of a render: in the window in which
// the render has taken bus 0 and not yet played it, it asks the receive thread for a changed
// remote configuration and waits until that has been applied, so the map lets the old bus 0 go
// while the render still holds it.
struct ReconfigureInWindow
{
    void operator() (CTaviskProcess& engine)
    {
        if (replacedCount < replaced.size())
            replaced[replacedCount++] = engine.GetBus (CTaviskProcess::kMainBusId); // a weak copy
        const int wanted = ++requested;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (applied.load() < wanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    std::atomic<int> requested { 0 }, applied { 0 };
    std::array<std::weak_ptr<CBus>, 64> replaced; // the buses 0 the renders held
    size_t replacedCount = 0;
};
} // namespace

// The receive thread replaces buses while the audio thread holds them: a talkback peer that
// changes its channel count with every packet, and a changed remote configuration that arrives
// while a render holds bus 0. Whatever the audio thread held last goes elsewhere: it frees nothing.
TEST (ClientRenderAllocations, NothingFreedWhileTheReceiveThreadReplacesBuses)
{
    constexpr int kBlock = 256;
    constexpr long kFlips = 3000, kReconfigureEvery = 50;
    EngineRig rig;
    rig.Prepare (48000, kBlock, 2, 0);
    SeamedRenderPath render;
    render.Prepare (kBlock);
    auto& engine = *rig.engine;
    engine.OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, kBlock, 0);
    ReconfigureInWindow reconfigure;

    std::atomic<bool> stop { false };
    std::atomic<long> flips { 0 };
    std::thread receive ([&] {
        const auto main = MakePcm32 (ESourceType::main, 2, kBlock, 48000, 0.5f);
        const std::vector<uint8_t> talkback[] = { MakePcm32 (ESourceType::talkback, 1, kBlock, 48000, 0.2f, 3),
                                                  MakePcm32 (ESourceType::talkback, 2, kBlock, 48000, 0.1f, 3) };
        for (long k = 0; ! stop; ++k)
        {
            engine.OnData (main);
            engine.OnData (talkback[k % 2]); // mono, stereo, mono, ...: a fresh bus every packet
            flips = k;
            const int wanted = reconfigure.requested.load();
            if (wanted > reconfigure.applied.load())
            {
                // Latency 0 or 1 ms by turns: always a changed configuration.
                engine.OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, kBlock, static_cast<unsigned> (wanted % 2));
                reconfigure.applied = wanted;
            }
        }
    });

    juce::AudioBuffer<float> block (2, kBlock);
    long frees = 0, talkbackFrees = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    // Each render asks for at most one reconfiguration, so a receive thread that runs ahead of
    // the renders does not cut their number short: go on until both counts are reached.
    while ((flips.load() < kFlips || reconfigure.requested.load() < kFlips / kReconfigureEvery)
           && std::chrono::steady_clock::now() < deadline)
    {
        // Renders back to back, so the receive thread's swaps land inside them.
        const bool reconfiguring = flips.load() / kReconfigureEvery > reconfigure.requested.load();
        block.clear();
        testkit::MallocCounter::arm();
        if (reconfiguring)
            render.PlayMainWith (engine, block, [&] { reconfigure (engine); });
        else
            render.Render (engine, block, { 2, 2, 2 }, { true, 0, true, false }, { kSessionConnected, EConnectionRole::client, 0, true });
        testkit::MallocCounter::disarm();
        frees += testkit::MallocCounter::frees();
        if (! reconfiguring)
            talkbackFrees += testkit::MallocCounter::frees();
    }
    stop = true;
    receive.join();

    EXPECT_EQ (frees, 0) << talkbackFrees << " of them in renders that met only the talkback swaps";
    EXPECT_GE (reconfigure.applied.load(), kFlips / kReconfigureEvery - 1);
    EXPECT_GE (flips.load(), kFlips);
    // The replaced buses do not linger: the next packet releases what no render holds any more.
    engine.OnData (MakePcm32 (ESourceType::main, 2, kBlock, 48000, 0.5f));
    for (size_t k = 0; k < reconfigure.replacedCount; ++k)
        EXPECT_TRUE (reconfigure.replaced[k].expired()) << k;
}
