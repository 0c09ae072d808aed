// Heap allocations the processor's render call makes per block in the states that send nothing.
// Counted by the malloc counter armed on the rendering thread.
#include "ProcessorTestSupport.h"
#include "testkit/MallocCounter.h"

#include <gtest/gtest.h>

namespace
{
constexpr int kBlock = 256;

// Renders `blocks` blocks, calling `between` (not counted) before each; returns the allocations
// the render calls made.
template <typename Between>
long CountRenderAllocations (TaviskPluginProcessor& p, int blocks, Between&& between)
{
    juce::AudioBuffer<float> block (3, kBlock);
    juce::MidiBuffer midi;
    long total = 0;
    for (int i = 0; i < blocks; ++i)
    {
        between (i);
        for (int ch = 0; ch < 3; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.1f, kBlock);
        testkit::MallocCounter::arm();
        p.processBlock (block, midi);
        testkit::MallocCounter::disarm();
        total += testkit::MallocCounter::count();
    }
    return total;
}

void Prepare (ProcessorRig& rig)
{
    auto& p = *rig.processor;
    p.setBusesLayout ([] {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (juce::AudioChannelSet::stereo());
        l.inputBuses.add (juce::AudioChannelSet::mono());
        l.outputBuses.add (juce::AudioChannelSet::stereo());
        return l;
    }());
    p.prepareToPlay (48000.0, kBlock);
}
} // namespace

TEST (RenderAllocations, CountingSeesAnAllocation)
{
    // Direct calls: a new-expression whose result is unused may be left out by the compiler.
    testkit::MallocCounter::arm();
    void* p = ::operator new (16);
    testkit::MallocCounter::disarm();
    ::operator delete (p);
    EXPECT_EQ (testkit::MallocCounter::count(), 1);

    testkit::MallocCounter::arm();
    juce::AudioBuffer<float> buffer (2, 100);
    testkit::MallocCounter::disarm();
    EXPECT_GE (testkit::MallocCounter::count(), 1);
}

TEST (RenderAllocations, NoneWhileNotConnected)
{
    ProcessorRig rig;
    Prepare (rig);
    EXPECT_EQ (CountRenderAllocations (*rig.processor, 200, [] (int) {}), 0);
}

TEST (RenderAllocations, NoneForAnOwnerWithoutListeners)
{
    ProcessorRig rig;
    Prepare (rig);
    auto& engine = rig.processor->GetProcess();
    engine.talkbackSendEnabled = true;
    ASSERT_NE (rig.Connect (EConnectionRole::owner, 0), nullptr);
    FixedPlayHead head;
    head.info.setTimeInSamples (0);
    head.info.setIsPlaying (true);
    rig.processor->setPlayHead (&head);
    EXPECT_EQ (CountRenderAllocations (*rig.processor, 200, [] (int) {}), 0);
    rig.processor->setPlayHead (nullptr);
}

TEST (RenderAllocations, NoneForAClientReceivingMainAndTalkback)
{
    ProcessorRig rig;
    Prepare (rig);
    auto& engine = rig.processor->GetProcess();
    engine.muteSidechainMix = false;
    engine.muteGainLocal = 0.5f;
    engine.GetVideoBridge().microphoneActive = true;
    ASSERT_NE (rig.Connect (EConnectionRole::client, 0), nullptr);
    engine.OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, kBlock, 10);
    const auto main = MakePcm32 (ESourceType::main, 2, kBlock, 48000, 0.5f);
    const auto talkbackA = MakePcm32 (ESourceType::talkback, 1, kBlock, 48000, 0.2f, 5);
    const auto talkbackB = MakePcm32 (ESourceType::talkback, 2, kBlock, 48000, 0.1f, 6);
    long played = 0;
    const long allocations = CountRenderAllocations (*rig.processor, 300, [&] (int i) {
        // What the transport's receive thread would deliver; every tenth block nothing (a shortage).
        if (i % 10 != 9)
        {
            engine.OnData (main);
            engine.OnData (talkbackA);
            engine.OnData (talkbackB);
        }
        played += engine.MainPlaybackStarted() ? 1 : 0;
    });
    EXPECT_EQ (allocations, 0);
    EXPECT_GT (played, 250);
    EXPECT_TRUE (engine.talkbackReceived.load());
    EXPECT_GT (engine.underrunCount.load(), 0); // the shortages were real
}

// An owner sending to a client, in every stream type, with render lengths that change on every
// call: packing, encoding and sending happen on the send worker, so the render call allocates
// nothing once the first blocks have passed.
TEST (RenderAllocations, NoneForAnOwnerSendingEveryTypeAtAnyLength)
{
    for (auto type : { EStreamType::pcm32, EStreamType::pcm16, EStreamType::pcm24, EStreamType::opus512,
                       EStreamType::opus256, EStreamType::opus128 })
    {
        ProcessorRig rig;
        auto& engine = rig.processor->GetProcess();
        engine.wanted.streamType = type;
        engine.wanted.talkbackStreamType = type;
        Prepare (rig);
        engine.talkbackSendEnabled = true;
        auto transport = rig.Connect (EConnectionRole::owner, 1);
        ASSERT_NE (transport, nullptr);
        FixedPlayHead head;
        head.info.setIsPlaying (true);
        rig.processor->setPlayHead (&head);
        juce::AudioBuffer<float> block (3, kBlock);
        juce::MidiBuffer midi;
        long allocations = 0;
        for (int i = 0; i < 400; ++i)
        {
            const int n = 1 + (i * 37) % kBlock;
            block.setSize (3, n, false, false, true);
            for (int ch = 0; ch < 3; ++ch)
                juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.1f, n);
            head.info.setTimeInSamples (i * kBlock);
            testkit::MallocCounter::arm();
            rig.processor->processBlock (block, midi);
            testkit::MallocCounter::disarm();
            if (i >= 20) // the talkback bus and encoder are made by the first blocks
                allocations += testkit::MallocCounter::count();
        }
        EXPECT_EQ (allocations, 0) << StreamTypeName (type);
        EXPECT_FALSE (transport->Binaries().empty()) << StreamTypeName (type);
        rig.processor->setPlayHead (nullptr);
    }
}
