// Heap allocations of the client's render per block (bus-0 pop and the talkback mix) while the
// host renders blocks of any length up to the prepared maximum, varying every call, counted
// by the malloc counter armed on the rendering thread.
#include "EngineTestSupport.h"
#include "testkit/MallocCounter.h"

#include <gtest/gtest.h>

#include <random>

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
