// The fixed drivers' IO cycle and property reads, each beside the plain memory operations it
// is measured against, through the real bundles loaded by the fake audio server.
#include <FakeAudioServer.h>
#include <benchmark/benchmark.h>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// One loaded bundle per configuration, kept for the whole run.
fakehost::FakeAudioServer& serverFor (UInt32 channels)
{
    // A new map entry is a null pointer and is filled on the first request, outside the timed
    // loops. Control values set on a server persist into later benchmarks, which is why those that
    // run IO set the gain first.
    static std::map<UInt32, std::unique_ptr<fakehost::FakeAudioServer>> servers;
    auto& s = servers[channels];
    if (s == nullptr)
    {
        s = std::make_unique<fakehost::FakeAudioServer>();
        std::string error;
        const std::string name = channels == 32 ? "DOVRIN32" : "TolvaneVideoChat";
        if (! s->load (std::string (TOLVANE_DRIVERS_DIR) + "/" + name + ".driver", error))
        {
            std::fprintf (stderr, "cannot load %s: %s\n", name.c_str(), error.c_str());
            std::abort();
        }
    }
    return *s;
}

// Only control 5 takes the requested gain; control 9 is put at 1, so that a single value varies
// between runs.
void setGain (fakehost::FakeAudioServer& s, float gain)
{
    s.set (5, kAudioLevelControlPropertyScalarValue, gain);
    s.set (9, kAudioLevelControlPropertyScalarValue, 1.0f);
}

// args: frames, channels, gain x 100
void BM_IoCycle (benchmark::State& state)
{
    const UInt32 frames = (UInt32) state.range (0), channels = (UInt32) state.range (1);
    auto& s = serverFor (channels);
    // Benchmark arguments are whole numbers, so the gain arrives in hundredths: 50 becomes 0.5.
    setGain (s, (float) state.range (2) / 100.0f);
    auto drv = s.driver();
    std::vector<float> out (frames * channels, 0.25f), in (frames * channels);
    AudioServerPlugInIOCycleInfo cycle {};
    double t = 0;
    for (auto _ : state)
    {
        // Write and read share one sample time, so the read asks for the block just written; t
        // then moves on by one block: 0, 512, 1024 for 512 frames.
        cycle.mInputTime.mSampleTime = cycle.mOutputTime.mSampleTime = t;
        (*drv)->DoIOOperation (drv, 3, 8, 0, kAudioServerPlugInIOOperationWriteMix, frames, &cycle, out.data(), nullptr);
        (*drv)->DoIOOperation (drv, 3, 4, 0, kAudioServerPlugInIOOperationReadInput, frames, &cycle, in.data(), nullptr);
        benchmark::DoNotOptimize (in.data());
        t += frames;
    }
    // Each pass moves the block twice, once in and once out: 512 frames of 2 channels are 4096
    // bytes, counted as 8192.
    state.SetBytesProcessed ((int64_t) state.iterations() * frames * channels * sizeof (float) * 2);
}

// The same bytes moved with plain memcpy and memset: the write (copy in, clear the output) and
// the read (copy out, clear the ring).
void BM_IoCycleBaseline (benchmark::State& state)
{
    // n counts samples, not frames. The frame counts in baselineArgs all divide 65536, so pos
    // returns to exactly 0 and no copy runs past the ring's end: with 4096 frames that is after 16
    // blocks. A frame count that does not divide 65536 would overrun the vector.
    const size_t n = (size_t) state.range (0) * (size_t) state.range (1);
    const size_t ringLength = 65536 * (size_t) state.range (1);
    std::vector<float> ring (ringLength), out (n, 0.25f), in (n);
    size_t pos = 0;
    for (auto _ : state)
    {
        std::memcpy (ring.data() + pos, out.data(), n * sizeof (float));
        std::memset (out.data(), 0, n * sizeof (float));
        std::memcpy (in.data(), ring.data() + pos, n * sizeof (float));
        std::memset (ring.data() + pos, 0, n * sizeof (float));
        benchmark::DoNotOptimize (in.data());
        // Makes the compiler treat the cleared memory as read, so the memset calls are not
        // dropped.
        benchmark::ClobberMemory();
        pos = (pos + n) % ringLength;
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * n * sizeof (float) * 2);
}

void ioArgs (benchmark::internal::Benchmark* b)
{
    for (int channels : { 2, 32 })
        for (int frames : { 64, 512, 4096 })
            for (int gain : { 100, 50, 0 })
                b->Args ({ frames, channels, gain });
}

// The channel counts and block sizes of ioArgs without the gain, since plain copies do not scale:
// 6 runs, each the counterpart of three there.
void baselineArgs (benchmark::internal::Benchmark* b)
{
    for (int channels : { 2, 32 })
        for (int frames : { 64, 512, 4096 })
            b->Args ({ frames, channels });
}

BENCHMARK (BM_IoCycle)->Apply (ioArgs);
BENCHMARK (BM_IoCycleBaseline)->Apply (baselineArgs);

// The steady state under the loop-gating mute (the input mute gates the loop in both
// configurations): each cycle's write stores nothing and its read plays silence. Compared with
// BM_IoCycle at the same frames and channels and gain 1.
void BM_IoCycleMuted (benchmark::State& state)
{
    const UInt32 frames = (UInt32) state.range (0), channels = (UInt32) state.range (1);
    auto& s = serverFor (channels);
    setGain (s, 1.0f);
    s.set (6, kAudioBooleanControlPropertyValue, (UInt32) 1);
    auto drv = s.driver();
    std::vector<float> out (frames * channels, 0.25f), in (frames * channels);
    AudioServerPlugInIOCycleInfo cycle {};
    double t = 0;
    for (auto _ : state)
    {
        cycle.mInputTime.mSampleTime = cycle.mOutputTime.mSampleTime = t;
        (*drv)->DoIOOperation (drv, 3, 8, 0, kAudioServerPlugInIOOperationWriteMix, frames, &cycle, out.data(), nullptr);
        (*drv)->DoIOOperation (drv, 3, 4, 0, kAudioServerPlugInIOOperationReadInput, frames, &cycle, in.data(), nullptr);
        benchmark::DoNotOptimize (in.data());
        t += frames;
    }
    // The server is shared, so a mute left on would carry over into the benchmarks that run after
    // this one.
    s.set (6, kAudioBooleanControlPropertyValue, (UInt32) 0);
    state.SetBytesProcessed ((int64_t) state.iterations() * frames * channels * sizeof (float) * 2);
}

BENCHMARK (BM_IoCycleMuted)->Args ({ 512, 2 })->Args ({ 512, 32 })->Args ({ 4096, 32 });

// A read that finds no whole block: silence plus a clear of the whole ring.
void BM_StarvedRead (benchmark::State& state)
{
    const UInt32 channels = (UInt32) state.range (0), frames = 512;
    auto& s = serverFor (channels);
    setGain (s, 1.0f);
    auto drv = s.driver();
    std::vector<float> out (frames * channels), in (frames * channels);
    AudioServerPlugInIOCycleInfo cycle {};
    for (auto _ : state)
    {
        state.PauseTiming();
        // The write covers frames 0 to 511, while a read of 512 frames from time 1 needs 1 to 512;
        // frame 512 was not written, so the block is incomplete. The write is repeated in each
        // pass because the read clears the ring.
        cycle.mOutputTime.mSampleTime = 0;
        (*drv)->DoIOOperation (drv, 3, 8, 0, kAudioServerPlugInIOOperationWriteMix, frames, &cycle, out.data(), nullptr);
        cycle.mInputTime.mSampleTime = 1;
        state.ResumeTiming();
        (*drv)->DoIOOperation (drv, 3, 4, 0, kAudioServerPlugInIOOperationReadInput, frames, &cycle, in.data(), nullptr);
    }
}

// The two clears of a starved read: at 2 channels, 4096 bytes of input and 524288 bytes of ring.
void BM_StarvedReadBaseline (benchmark::State& state)
{
    const size_t ringLength = 65536 * (size_t) state.range (0);
    std::vector<float> ring (ringLength), in (512 * (size_t) state.range (0));
    for (auto _ : state)
    {
        // An empty pause and resume, so this loop carries the same timer overhead as
        // BM_StarvedRead.
        state.PauseTiming();
        state.ResumeTiming();
        std::memset (in.data(), 0, in.size() * sizeof (float));
        std::memset (ring.data(), 0, ringLength * sizeof (float));
        benchmark::ClobberMemory();
    }
}

BENCHMARK (BM_StarvedRead)->Arg (2)->Arg (32);
BENCHMARK (BM_StarvedReadBaseline)->Arg (2)->Arg (32);

// GetPropertyData for selectors a server reads often.
void BM_GetProperty (benchmark::State& state)
{
    auto& s = serverFor (32);
    auto drv = s.driver();
    // The releases flag marks a property whose answer is a reference the caller owns, here the
    // name.
    struct Sel { AudioObjectID object; AudioObjectPropertySelector selector; AudioObjectPropertyScope scope; bool releases; };
    const Sel sels[] = {
        { 3, kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, false },
        { 4, kAudioStreamPropertyVirtualFormat, kAudioObjectPropertyScopeGlobal, false },
        { 3, kAudioDevicePropertyDeviceIsRunning, kAudioObjectPropertyScopeGlobal, false },
        { 3, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeGlobal, false },
        { 5, kAudioLevelControlPropertyScalarValue, kAudioObjectPropertyScopeGlobal, false },
        { 3, kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, true },
        { 3, kAudioDevicePropertyPreferredChannelLayout, kAudioObjectPropertyScopeOutput, false },
    };
    // The argument is an index into the table, so the DenseRange at registration has to end at the
    // last entry: 6 for seven entries.
    const Sel& sel = sels[state.range (0)];
    state.SetLabel (std::string (reinterpret_cast<const char*> (&sel.selector), 4));
    const AudioObjectPropertyAddress a { sel.selector, sel.scope, 0 };
    // Aligned for the doubles and pointers that the driver writes into it.
    alignas (8) unsigned char data[1024];
    UInt32 size = 0;
    for (auto _ : state)
    {
        (*drv)->GetPropertyData (drv, sel.object, 0, &a, 0, nullptr, sizeof data, &size, data);
        if (sel.releases)
        {
            // Copied out by bytes because the buffer is plain bytes, not a CFTypeRef object.
            // Without the release each pass would leave one reference behind; its cost is part of
            // the timing.
            CFTypeRef ref;
            std::memcpy (&ref, data, sizeof ref);
            CFRelease (ref);
        }
        benchmark::DoNotOptimize (data);
    }
}

BENCHMARK (BM_GetProperty)->DenseRange (0, 6);

} // namespace

BENCHMARK_MAIN();
