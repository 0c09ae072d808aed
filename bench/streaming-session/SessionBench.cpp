// Whole sessions on loopback, paced in real time like a host: an owner engine and a client engine
// through the relay stand-in (TLS on 127.0.0.1), each driven by a processor-like host.
//
//   BM_PacketLatency/<type>    owner render -> relay -> client's receive thread, per packet; the
//                              packet's host position carries the owner's clock at render time.
//   BM_ImpulseLatency/<type>/<latency ms>   an impulse rendered by the owner until the client's
//                              host block plays it, against the configured latency.
//   BM_Pcm32Channels/<channels>  one second of 48 kHz pcm32 with that many channels: packets that
//                              reached the client's engine, and those it queued.
#include <testkit/JuceTestSupport.h>
#include "SessionHost.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double kRate = 48000.0;
// The paced loops below step their deadline by a literal 10 ms, which is 480 / 48000 s. If the
// block size or the rate changes, those steps must change too, or the owner no longer renders in
// real time.
constexpr int kBlock = 480; // 10 ms

// Steady-clock time, so a change of the wall clock cannot bend a latency. The epoch is arbitrary:
// only differences between two readings mean something.
int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now().time_since_epoch()).count();
}

// Takes its values by copy, because it sorts them and callers ask for several percentiles of one
// vector. An empty vector gives 0, so a latency of 0 has to be read beside the packet or impulse
// count.
double Percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    // Rank floor(p * n), clamped to the last element. With five values p = 0.5 gives index 2, the
    // middle one; p = 1.0 gives 5, which the clamp turns into 4, the maximum.
    const auto index = static_cast<size_t> (std::min<double> (static_cast<double> (v.size() - 1), std::floor (p * static_cast<double> (v.size()))));
    return v[index];
}

// An owner and a client in one session on a relay of their own.
struct SessionPair
{
    // Stream type and latency are set on the owner only, before the session starts. The client is
    // prepared with two channels whatever the owner sends. A failed start is reported through ok
    // alone, so callers test it before measuring.
    SessionPair (EStreamType type, int latencyMs, int channels)
    {
        owner.Engine().wanted.streamType = type;
        owner.Engine().wanted.latencyMs = latencyMs;
        owner.Prepare ({ kRate, kBlock, channels, 0 });
        client.Prepare ({ kRate, kBlock, 2, 0 });
        ok = SessionHost::StartSession (owner, client);
    }

    // Declared before the hosts because both are constructed with it; members are destroyed in
    // reverse, so the hosts are gone before the bed.
    RelayTestbed bed;
    SessionHost owner { "owner", bed };
    SessionHost client { "client", bed };
    bool ok = false;
};

// The benchmark thread acts as the owner's audio thread here and calls RenderBlock itself. It is
// also the message thread, so no messages are handled between blocks until the loop after the last
// one.
void BM_PacketLatency (benchmark::State& state)
{
    const auto type = static_cast<EStreamType> (state.range (0));
    SessionPair pair (type, 100, 2);
    if (! pair.ok)
    {
        // SkipWithError only marks the run as failed; the return is what keeps the measurement
        // from starting.
        state.SkipWithError ("no session");
        return;
    }
    juce::AudioBuffer<float> block (2, kBlock);
    constexpr int kBlocks = 300; // 3 s at the block rate
    std::vector<double> latencies;
    for (auto _ : state)
    {
        // Arrivals from before the paced run would not carry this run's clock readings.
        pair.client.Tap().Clear();
        // Each deadline is computed from the previous deadline, not from the time of waking, so
        // delays do not add up: a block that finishes 2 ms late is followed by a sleep 2 ms
        // shorter.
        auto next = Clock::now();
        for (int b = 0; b < kBlocks; ++b)
        {
            // The phase runs on across blocks (block 1 starts at sample 480), so the tone has no
            // jump at block edges.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    block.setSample (ch, i, 0.25f * static_cast<float> (std::sin (0.05 * (b * kBlock + i))));
            // The play head's position is the owner's clock: the client reads it back per packet.
            pair.owner.RenderBlock (block, NowNs());
            next += 10ms;
            std::this_thread::sleep_until (next);
        }
        // Gives the last packets time to arrive; what comes later is not counted.
        testkit::runMessageLoopFor (100ms);
        // Both times are in nanoseconds: a packet rendered at 1,000,000 and received at 1,350,000
        // counts as 350 us.
        for (const auto& a : pair.client.Tap().Arrivals())
            if (a.source == 1)
                latencies.push_back (static_cast<double> (a.arrivedNs - a.position) / 1000.0);
    }
    // Block period in microseconds, 10,000 here, so a p50 of 500 us shows as 0.05 per block.
    const double period = 1e6 * kBlock / kRate;
    state.counters["packets"] = static_cast<double> (latencies.size());
    state.counters["p50_us"] = Percentile (latencies, 0.50);
    state.counters["p99_us"] = Percentile (latencies, 0.99);
    state.counters["max_us"] = Percentile (latencies, 1.0);
    state.counters["p50_per_block"] = Percentile (latencies, 0.50) / period;
    state.counters["p99_per_block"] = Percentile (latencies, 0.99) / period;
}

// This thread raises fire, the owner's callback answers with one burst and stamps sentNs, and the
// client's callback stamps heardNs when the burst shows up in a played block. This thread
// meanwhile runs the message loop until heardNs is set.
void BM_ImpulseLatency (benchmark::State& state)
{
    const auto type = static_cast<EStreamType> (state.range (0));
    const int latencyMs = static_cast<int> (state.range (1));
    SessionPair pair (type, latencyMs, 2);
    if (! pair.ok)
    {
        state.SkipWithError ("no session");
        return;
    }
    constexpr int kImpulses = 5;
    std::atomic<bool> fire { false };
    // Zero in heardNs means "not heard yet". The audio callbacks hold references to these locals,
    // so audio must be stopped before they go out of scope.
    std::atomic<int64_t> sentNs { 0 }, heardNs { 0 };
    std::vector<double> latencies;
    pair.owner.StartAudio (
        [&] (juce::AudioBuffer<float>& block, int64_t) {
            block.clear();
            // Reads and clears the request in one step, so one request yields one burst.
            if (fire.exchange (false))
            {
                // A short burst rather than one sample, so every codec passes it.
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 48; ++i)
                        block.setSample (ch, i, 0.9f * static_cast<float> (std::sin (juce::MathConstants<double>::pi * i / 48.0)));
                sentNs = NowNs();
            }
        },
        {});
    pair.client.StartAudio ([] (juce::AudioBuffer<float>& block, int64_t) { block.clear(); },
                            [&] (const juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>&, int64_t) {
                                // Taken before the scan, so the time spent searching the block is
                                // not added to the latency.
                                const auto now = NowNs();
                                // Only the first crossing counts; the rest of the burst must not
                                // move the time.
                                if (heardNs.load() != 0)
                                    return;
                                // The burst peaks at 0.9. At unchanged level it first exceeds 0.3
                                // at its sample 6, about 0.125 ms after its start.
                                for (int i = 0; i < block.getNumSamples(); ++i)
                                    if (std::abs (block.getSample (0, i)) > 0.3f)
                                    {
                                        // Sample i sounds i / kRate after the block begins: index
                                        // 240 adds 5 ms.
                                        heardNs = now + static_cast<int64_t> (1e9 * i / kRate);
                                        return;
                                    }
                            });
    // Playback runs before the first impulse.
    testkit::runMessageLoopUntil ([&] { return pair.client.Engine().MainPlaybackStarted(); }, 5s);
    testkit::runMessageLoopFor (std::chrono::milliseconds (latencyMs + 200));
    for (auto _ : state)
    {
        for (int k = 0; k < kImpulses; ++k)
        {
            // Both times are cleared before fire is raised. In the other order the owner's
            // callback could stamp sentNs first and have it wiped here.
            heardNs = 0;
            sentNs = 0;
            fire = true;
            // Waits 2.3 s at 100 ms latency and 2.9 s at 300 ms. An impulse not heard by then is
            // left out of the latencies and shows only as a lower impulses_heard.
            if (! testkit::runMessageLoopUntil ([&] { return heardNs.load() != 0; }, std::chrono::milliseconds (latencyMs * 3 + 2000)))
                continue;
            latencies.push_back (static_cast<double> (heardNs.load() - sentNs.load()) / 1e6);
            // Lets the tail of the burst play out before heardNs is cleared again, or it would be
            // taken for the next impulse.
            testkit::runMessageLoopFor (100ms);
        }
    }
    pair.owner.StopAudio();
    pair.client.StopAudio();
    state.counters["impulses_heard"] = static_cast<double> (latencies.size());
    state.counters["median_ms"] = Percentile (latencies, 0.5);
    state.counters["max_ms"] = Percentile (latencies, 1.0);
    state.counters["median_per_configured"] = Percentile (latencies, 0.5) / latencyMs;
    state.counters["underruns"] = pair.client.Engine().underrunCount.load();
}

void BM_Pcm32Channels (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0));
    SessionPair pair (EStreamType::pcm32, 100, channels);
    if (! pair.ok)
    {
        state.SkipWithError ("no session");
        return;
    }
    pair.bed.Relay().SetKeepPayloads (false);
    juce::AudioBuffer<float> block (channels, kBlock);
    // The largest sample, at 255 channels, is 0.001 * (254 + 479) = 0.733, below full scale.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < kBlock; ++i)
            block.setSample (ch, i, 0.001f * static_cast<float> (ch + i));
    constexpr int kBlocks = 100; // one second
    double sent = 0, delivered = 0, queued = 0;
    for (auto _ : state)
    {
        pair.client.Tap().Clear();
        // The growth of the ring over the run, divided by the block size, gives the packets
        // queued: 48,000 more samples are 100 packets. This function renders no client block that
        // would drain it.
        const auto before = pair.client.Engine().GetBus (0)->receiveRing.GetAvailable();
        auto next = Clock::now();
        for (int b = 0; b < kBlocks; ++b)
        {
            // An ordinary sample position here, not a clock reading as in the packet latency run.
            pair.owner.RenderBlock (block, static_cast<int64_t> (b) * kBlock);
            next += 10ms;
            std::this_thread::sleep_until (next);
        }
        // Ends as soon as all 100 packets are in; after 2 s the run goes on with the number that
        // arrived.
        testkit::runMessageLoopUntil ([&] { return pair.client.Tap().Count (1) >= kBlocks; }, 2s);
        sent += kBlocks;
        delivered += static_cast<double> (pair.client.Tap().Count (1));
        const auto after = pair.client.Engine().GetBus (0)->receiveRing.GetAvailable();
        queued += static_cast<double> (after - before) / kBlock;
    }
    uint64_t dropped = 0;
    // The drop count belongs to the WebSocket transport; with another transport, or none, the
    // counter stays 0.
    if (auto* ws = dynamic_cast<CMyWebSocket*> (pair.owner.Engine().GetSession().GetTransport().get()))
        dropped = ws->GetDroppedBinaryCount();
    state.counters["sent"] = sent;
    state.counters["delivered"] = delivered;
    state.counters["queued"] = queued;
    state.counters["dropped_at_sender"] = static_cast<double> (dropped);
    state.counters["refused"] = pair.client.Engine().refusedPacketCount.load();
    // Nominal sample data rate, computed and not measured: 0.384 for 2 channels, 48.96 for 255.
    state.counters["MB_per_s"] = channels * kRate * 4 / 1e6;
}
} // namespace

// One iteration already holds 300 paced blocks, so the library must not repeat it to fill its own
// minimum time.
BENCHMARK (BM_PacketLatency)->Arg (static_cast<int> (EStreamType::pcm32))->Arg (static_cast<int> (EStreamType::opus512))
    ->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ImpulseLatency)
    ->Args ({ static_cast<int> (EStreamType::pcm32), 100 })
    ->Args ({ static_cast<int> (EStreamType::pcm32), 300 })
    ->Args ({ static_cast<int> (EStreamType::opus512), 100 })
    ->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Pcm32Channels)->Arg (2)->Arg (16)->Arg (32)->Arg (64)->Arg (96)->Arg (128)->Arg (255)
    ->Iterations (1)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // The sessions post work to the message thread: this one.
    juce::ScopedJuceInitialiser_GUI juce;
    // Takes the flags it knows out of argv; whatever is left is reported below and ends the
    // program before a session starts.
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
