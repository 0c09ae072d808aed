// The render path per host block, as a fraction of the block period at 48 kHz, in each engine
// state the processor meets: not connected, an owner without and with listeners (pcm32 and
// opus512), a client receiving the main programme, talkback mixes of 1, 4 and 16 senders, and a
// client whose host renders shorter blocks than it announced.
// Packets an owner sends are built and encoded, then dropped (no transport): the figure is the
// plug-in's own work. Refilling the receive rings happens outside the timed part.
#include "CRenderPath.h"
#include "CStreamPacket.h"
#include "CTaviskProcess.h"
#include "EngineRig.h"
#include "testkit/MallocCounter.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// Benchmarks run on the main thread: its allocations are counted from the start, and each
// figure takes the difference across the measured call.
const bool kCountingAllocations = (testkit::MallocCounter::arm(), true);

constexpr double kRate = 48000.0;

// An engine prepared for `channels` main channels and a mono side chain, blocks of `block`.
struct Rig : EngineRig
{
    Rig (EStreamType type, int channels, int block)
        : EngineRig ("tavisk-render-bench-", type, channels, block, 1), channels (channels), block (block)
    {
        render.Prepare (block);
        input = juce::AudioBuffer<float> (channels + 1, block);
        juce::Random r (7);
        for (int c = 0; c < channels + 1; ++c)
            for (int i = 0; i < block; ++i)
                input.setSample (c, i, (r.nextFloat() - 0.5f) * 0.5f);
    }
    CRenderPath::Layout Layout() const { return { channels, channels + 1, channels }; }

    int channels, block;
    CRenderPath render;
    juce::AudioBuffer<float> input;
};

std::vector<uint8_t> Pcm32Packet (ESourceType source, int channels, int frames, uint32_t busId)
{
    CStreamPacket p (EStreamType::pcm32);
    p.Create (static_cast<size_t> (channels * frames) * 4);
    p.SetSource (source);
    p.SetChannels (static_cast<uint8_t> (channels));
    p.SetSampleRate (static_cast<uint32_t> (kRate));
    p.SetBusId (busId);
    auto* f = reinterpret_cast<float*> (p.GetPayloadData());
    for (int i = 0; i < channels * frames; ++i)
        f[i] = std::sin (static_cast<float> (i) * 0.01f) * 0.3f;
    return p.TakeData();
}

// Renders blocks of `length` samples (0: the prepared block size) until the state ends;
// `refill` runs untimed when a ring runs short. Every block starts as a fresh copy of the input
// (so gains do not pile up); BM_BlockCopyBaseline measures that copy alone, to be taken off the
// other figures.
template <typename NeedsRefill, typename Refill>
void RunBlocks (benchmark::State& state, Rig& rig, const CRenderPath::SessionView& session, NeedsRefill&& needsRefill,
                Refill&& refill, bool render = true, int length = 0)
{
    const int n = length > 0 ? length : rig.block;
    juce::AudioBuffer<float> block (rig.input.getNumChannels(), n);
    const CRenderPath::PlayHead head { true, 0, true, false };
    long allocations = 0;
    for (auto _ : state)
    {
        if (needsRefill())
        {
            state.PauseTiming();
            refill();
            state.ResumeTiming();
        }
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.copyFrom (c, 0, rig.input, c, 0, n);
        const long before = testkit::MallocCounter::count();
        if (render)
            rig.render.Render (*rig.engine, block, rig.Layout(), head, session);
        allocations += testkit::MallocCounter::count() - before;
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    const double iterations = static_cast<double> (state.iterations());
    state.counters["period_fraction"] =
        benchmark::Counter (iterations * n / kRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_block"] = static_cast<double> (allocations) / iterations;
}

void NoRefill (benchmark::State& state, Rig& rig, const CRenderPath::SessionView& session)
{
    RunBlocks (state, rig, session, [] { return false; }, [] {});
}

// Args: channels, block. The per-block copy of the input that every other figure includes.
void BM_BlockCopyBaseline (benchmark::State& state)
{
    Rig rig (EStreamType::pcm32, static_cast<int> (state.range (0)), static_cast<int> (state.range (1)));
    RunBlocks (state, rig, { kSessionNone, EConnectionRole::none, 0, false }, [] { return false; }, [] {}, false);
}

// Args: channels, block.
void BM_NotConnected (benchmark::State& state)
{
    Rig rig (EStreamType::pcm32, static_cast<int> (state.range (0)), static_cast<int> (state.range (1)));
    NoRefill (state, rig, { kSessionNone, EConnectionRole::none, 0, false });
}

// Args: channels, block. Talkback is on, yet nobody listens: nothing is sent.
void BM_OwnerWithoutListeners (benchmark::State& state)
{
    Rig rig (EStreamType::pcm32, static_cast<int> (state.range (0)), static_cast<int> (state.range (1)));
    rig.engine->talkbackSendEnabled = true;
    NoRefill (state, rig, { kSessionConnected, EConnectionRole::owner, 0, true });
}

// Args: stream type, channels, block. Main programme to one listener (talkback off).
void BM_OwnerWithListeners (benchmark::State& state)
{
    const auto type = static_cast<EStreamType> (state.range (0));
    Rig rig (type, static_cast<int> (state.range (1)), static_cast<int> (state.range (2)));
    NoRefill (state, rig, { kSessionConnected, EConnectionRole::owner, 1, true });
    state.SetLabel (StreamTypeName (type));
}

// Args: channels, block. A client playing the owner's pcm32 main programme.
void BM_ClientReceiving (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    Rig rig (EStreamType::pcm32, channels, block);
    rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, kRate, static_cast<unsigned> (channels), static_cast<unsigned> (block), 5000);
    const auto packet = Pcm32Packet (ESourceType::main, channels, block, 0);
    auto bus = rig.engine->GetBus (0);
    auto refill = [&] { // until the next packet would not fit (the ring counts samples, not packets)
        while (bus->receiveRing.GetAvailable() + static_cast<size_t> (block) <= bus->receiveRing.GetCapacity())
            rig.engine->OnData (packet);
    };
    refill();
    RunBlocks (state, rig, { kSessionConnected, EConnectionRole::client, 0, true },
               [&] { return bus->receiveRing.GetAvailable() < static_cast<size_t> (block); }, refill);
}

// Args: senders, block. A stereo client mixing that many stereo talkback senders (no main).
void BM_TalkbackMix (benchmark::State& state)
{
    const int senders = static_cast<int> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    Rig rig (EStreamType::pcm32, 2, block);
    rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, kRate, 2, static_cast<unsigned> (block), 5000);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<std::shared_ptr<CBus>> buses;
    for (int s = 0; s < senders; ++s)
    {
        packets.push_back (Pcm32Packet (ESourceType::talkback, 2, block, static_cast<uint32_t> (10 + s)));
        rig.engine->OnData (packets.back());
        buses.push_back (rig.engine->GetBus (CTaviskProcess::TalkbackBusKey (static_cast<uint32_t> (10 + s))));
    }
    auto refill = [&] {
        for (int s = 0; s < senders; ++s)
            for (int n = 0; n < 64 && ! buses[static_cast<size_t> (s)]->receiveRing.IsFull(); ++n)
                rig.engine->OnData (packets[static_cast<size_t> (s)]);
    };
    refill();
    RunBlocks (state, rig, { kSessionConnected, EConnectionRole::client, 0, true },
               [&] {
                   for (auto& b : buses)
                       if (b->receiveRing.GetAvailable() < static_cast<size_t> (block))
                           return true;
                   return false;
               },
               refill);
}

// Args: announced, rendered. The client's receive path as a host renders it: a stereo client
// that announced one maximum and renders shorter blocks, playing the owner's pcm32 main
// programme (whose host renders the same lengths) and mixing one stereo talkback sender.
// 512/512 is the figure of a host that renders what it announced; 4096/256 beside it.
void BM_ClientRenderLengths (benchmark::State& state)
{
    const int announced = static_cast<int> (state.range (0));
    const int rendered = static_cast<int> (state.range (1));
    Rig rig (EStreamType::pcm32, 2, announced);
    rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, kRate, 2, static_cast<unsigned> (announced), 5000);
    const auto mainPacket = Pcm32Packet (ESourceType::main, 2, rendered, 0);
    const auto talkPacket = Pcm32Packet (ESourceType::talkback, 2, rendered, 10);
    rig.engine->OnData (talkPacket);
    auto main = rig.engine->GetBus (0);
    auto talk = rig.engine->GetBus (CTaviskProcess::TalkbackBusKey (10));
    auto refill = [&] {
        while (main->receiveRing.GetAvailable() + static_cast<size_t> (rendered) <= main->receiveRing.GetCapacity())
            rig.engine->OnData (mainPacket);
        while (talk->receiveRing.GetAvailable() + static_cast<size_t> (rendered) <= talk->receiveRing.GetCapacity())
            rig.engine->OnData (talkPacket);
    };
    refill();
    main->playbackStarted = true;
    RunBlocks (state, rig, { kSessionConnected, EConnectionRole::client, 0, true },
               [&] {
                   return main->receiveRing.GetAvailable() < static_cast<size_t> (rendered)
                          || talk->receiveRing.GetAvailable() < static_cast<size_t> (rendered);
               },
               refill, true, rendered);
    state.SetLabel (std::to_string (announced) + "/" + std::to_string (rendered));
}

void ChannelsAndBlocks (benchmark::internal::Benchmark* b)
{
    for (int channels : { 2, 16 })
        for (int block : { 64, 256, 1024 })
            b->Args ({ channels, block });
}

void TypesChannelsAndBlocks (benchmark::internal::Benchmark* b)
{
    for (auto type : { EStreamType::pcm32, EStreamType::opus512 })
        for (int channels : { 2, 16 })
            for (int block : { 64, 256, 1024 })
                b->Args ({ static_cast<int> (type), channels, block });
}

void SendersAndBlocks (benchmark::internal::Benchmark* b)
{
    for (int senders : { 1, 4, 16 })
        for (int block : { 64, 256, 1024 })
            b->Args ({ senders, block });
}

BENCHMARK (BM_BlockCopyBaseline)->Apply (ChannelsAndBlocks)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_NotConnected)->Apply (ChannelsAndBlocks)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_OwnerWithoutListeners)->Apply (ChannelsAndBlocks)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_OwnerWithListeners)->Apply (TypesChannelsAndBlocks)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ClientReceiving)->Apply (ChannelsAndBlocks)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TalkbackMix)->Apply (SendersAndBlocks)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ClientRenderLengths)->Args ({ 512, 512 })->Args ({ 4096, 256 })->Args ({ 8192, 64 })->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
