// Cost of the engine's audio-thread work per block (as a fraction of the block period at 48 kHz)
// and of the receive path per packet, with the heap allocations made on the measuring thread.
#include "CRenderPath.h"
#include "CStreamPacket.h"
#include "CTaviskProcess.h"
#include "EngineRig.h"
#include "testkit/MallocCounter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace
{
// Benchmarks run on the main thread: its allocations are counted from the start, and each
// figure takes the difference across the measured call.
const bool kCountingAllocations = (testkit::MallocCounter::arm(), true);

constexpr double kRate = 48000.0;

// An engine with its bridge in this program's own folder, prepared for `channels` × `block`.
struct Rig : EngineRig
{
    Rig (EStreamType type, int channels, int block) : EngineRig ("tavisk-process-bench-", type, channels, block) {}
};

juce::AudioBuffer<float> Noise (int channels, int n)
{
    juce::AudioBuffer<float> b (channels, n);
    juce::Random r (7);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, (r.nextFloat() - 0.5f) * 0.5f);
    return b;
}

void Report (benchmark::State& state, double blockSeconds, long allocations)
{
    const double iterations = static_cast<double> (state.iterations());
    state.counters["period_fraction"] = benchmark::Counter (iterations * blockSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_block"] = static_cast<double> (allocations) / iterations;
}

// Args: stream type, channels, block size. The audio thread's share: the block is queued for the
// send worker, which builds and encodes the packets and drops them (no transport).
void BM_ProcessAndSend (benchmark::State& state)
{
    const auto type = static_cast<EStreamType> (state.range (0));
    const int channels = static_cast<int> (state.range (1));
    const int block = static_cast<int> (state.range (2));
    Rig rig (type, channels, block);
    const auto input = Noise (channels, block);
    for (int i = 0; i < 8; ++i)
        rig.engine->ProcessAndSend (input, ESourceType::main);
    long allocations = 0;
    long queued = 0;
    for (auto _ : state)
    {
        const long before = testkit::MallocCounter::count();
        rig.engine->ProcessAndSend (input, ESourceType::main);
        allocations += testkit::MallocCounter::count() - before;
        // The send worker packs and encodes; let it keep pace, untimed, as it does with a host
        // that renders in real time, so that no block finds the queue full.
        if ((queued += block) >= 4800)
        {
            queued = 0;
            state.PauseTiming();
            rig.engine->WaitForSend();
            state.ResumeTiming();
        }
    }
    Report (state, block / kRate, allocations);
    state.SetLabel (StreamTypeName (type));
}

void SendArgs (benchmark::internal::Benchmark* b)
{
    for (auto type : { EStreamType::pcm32, EStreamType::pcm16, EStreamType::pcm24, EStreamType::opus512,
                       EStreamType::opus256, EStreamType::opus128 })
        for (int channels : { 2, 32 })
            for (int block : { 64, 256, 1024, 2048 })
                b->Args ({ static_cast<int> (type), channels, block });
}
BENCHMARK (BM_ProcessAndSend)->Apply (SendArgs)->Unit (benchmark::kMicrosecond);

std::vector<uint8_t> Pcm32Packet (int channels, int frames, uint32_t rate)
{
    CStreamPacket p (EStreamType::pcm32);
    p.Create (static_cast<size_t> (channels * frames) * 4);
    p.SetSource (ESourceType::main);
    p.SetChannels (static_cast<uint8_t> (channels));
    p.SetSampleRate (rate);
    auto* f = reinterpret_cast<float*> (p.GetPayloadData());
    for (int i = 0; i < channels * frames; ++i)
        f[i] = std::sin (static_cast<float> (i) * 0.01f) * 0.3f;
    return p.TakeData();
}

// Arg: sender rate (48000: no resampling, 44100: resampled to 48000). Stereo pcm32, 512 frames.
void BM_OnData (benchmark::State& state)
{
    const auto rate = static_cast<uint32_t> (state.range (0));
    Rig rig (EStreamType::pcm32, 2, 512);
    const auto packet = Pcm32Packet (2, 512, rate);
    // Room for one more packet (512 frames, 558 once resampled), with a margin.
    auto roomForAPacket = [&] {
        const auto bus = rig.engine->GetBus (0);
        return bus->receiveRing.GetAvailable() + 1024 <= bus->receiveRing.GetCapacity();
    };
    long allocations = 0;
    for (auto _ : state)
    {
        // A long latency keeps the ring from filling; restart it now and then, outside the figure,
        // before a packet could be dropped for want of room.
        if (! roomForAPacket())
        {
            state.PauseTiming();
            rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, rate, 2, 512, 10000 - (state.iterations() % 2));
            state.ResumeTiming();
        }
        auto copy = packet; // the transport hands over a vector of its own
        const long before = testkit::MallocCounter::count();
        rig.engine->OnData (std::move (copy));
        allocations += testkit::MallocCounter::count() - before;
    }
    state.counters["allocs_per_packet"] = static_cast<double> (allocations) / static_cast<double> (state.iterations());
}
BENCHMARK (BM_OnData)->Arg (48000)->Arg (44100)->Unit (benchmark::kMicrosecond);

// Arg: host block size; stereo pcm32 at the local rate, popped one block per call.
void BM_PopAndSetBuffer (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    Rig rig (EStreamType::pcm32, 2, block);
    rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, kRate, 2, static_cast<unsigned> (block), 5000);
    const auto packet = Pcm32Packet (2, block, static_cast<uint32_t> (kRate));
    auto refill = [&] { // until the next packet would not fit (the ring counts samples, not packets)
        auto bus = rig.engine->GetBus (0);
        while (bus->receiveRing.GetAvailable() + static_cast<size_t> (block) <= bus->receiveRing.GetCapacity())
            rig.engine->OnData (packet);
    };
    refill();
    juce::AudioBuffer<float> output (2, block);
    long allocations = 0;
    for (auto _ : state)
    {
        auto bus = rig.engine->GetBus (0);
        if (bus->receiveRing.GetAvailable() < static_cast<size_t> (block))
        {
            state.PauseTiming();
            refill();
            state.ResumeTiming();
        }
        const long before = testkit::MallocCounter::count();
        benchmark::DoNotOptimize (rig.engine->PopAndSetBuffer (*bus, output, 2, true));
        allocations += testkit::MallocCounter::count() - before;
    }
    Report (state, block / kRate, allocations);
}
BENCHMARK (BM_PopAndSetBuffer)->Arg (64)->Arg (512)->Arg (2048)->Unit (benchmark::kMicrosecond);

// Arg: host block size. The whole render helper for an owner sending opus512 to one client while
// playing nothing back: the per-block cost the streaming processor adds.
void BM_RenderOwnerOpus (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    Rig rig (EStreamType::opus512, 2, block);
    CRenderPath render;
    render.Prepare (block);
    auto input = Noise (2, block);
    const CRenderPath::SessionView session { kSessionConnected, EConnectionRole::owner, 1, true };
    const CRenderPath::Layout layout { 2, 2, 2 };
    long allocations = 0;
    for (auto _ : state)
    {
        const long before = testkit::MallocCounter::count();
        render.Render (*rig.engine, input, layout, {}, session);
        allocations += testkit::MallocCounter::count() - before;
    }
    Report (state, block / kRate, allocations);
}
BENCHMARK (BM_RenderOwnerOpus)->Arg (64)->Arg (512)->Arg (2048)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
