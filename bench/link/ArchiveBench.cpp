// Encode plus decode of link records through the wire archive, beside a memcpy of the same
// number of bytes (the floor).
#include "RemoteCall/Archive.h"
#include "TolvaneLinkInterface.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// Only the track name and offset differ between records. The name grows with the number's digits,
// from "Lead Vocal 0" at 12 characters to "Lead Vocal 127" at 14.
TrackInfo typicalTrack (int offset)
{
    TrackInfo t;
    t.clientType = ClientType::DAW;
    t.hostName = "Reaper";
    t.trackName = "Lead Vocal " + std::to_string (offset);
    t.applicationName = "DOVRIN";
    t.uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    t.offset = offset;
    t.numInputChannels = 2;
    t.numOutputChannels = 2;
    t.sampleRate = 48000;
    return t;
}

void BM_ArchiveOneTrackInfo (benchmark::State& state)
{
    // Built before the loop, so the string construction is not timed.
    const auto track = typicalTrack (1);
    for (auto _ : state)
    {
        const auto bytes = rcall::encode (track);
        // A new record each pass makes decode fill empty strings, never ones that still hold the
        // previous result.
        TrackInfo decoded;
        rcall::decode (bytes.data(), bytes.size(), decoded);
        benchmark::DoNotOptimize (decoded);
    }
    // The loop's buffer is out of scope here, so the record is encoded once more, untimed, for its
    // size.
    state.counters["bytes"] = static_cast<double> (rcall::encode (track).size());
}

void BM_MemcpyOneTrackInfo (benchmark::State& state)
{
    // The same track as the archive benchmark, so both move equal byte counts.
    const auto source = rcall::encode (typicalTrack (1));
    std::vector<std::uint8_t> target (source.size());
    for (auto _ : state)
    {
        std::memcpy (target.data(), source.data(), source.size());
        // The pointer escapes here and the clobber below makes the written bytes count as
        // observed; without the pair the compiler could drop the copies.
        benchmark::DoNotOptimize (target.data());
        benchmark::ClobberMemory();
    }
}

void BM_Archive128TrackInfos (benchmark::State& state)
{
    std::vector<TrackInfo> tracks;
    for (int i = 0; i < 128; ++i)
        tracks.push_back (typicalTrack (i));
    for (auto _ : state)
    {
        const auto bytes = rcall::encode (tracks);
        // Starting empty, the vector's growth is part of the decode time.
        std::vector<TrackInfo> decoded;
        rcall::decode (bytes.data(), bytes.size(), decoded);
        benchmark::DoNotOptimize (decoded);
    }
    state.counters["bytes"] = static_cast<double> (rcall::encode (tracks).size());
}

void BM_Memcpy128TrackInfos (benchmark::State& state)
{
    std::vector<TrackInfo> tracks;
    for (int i = 0; i < 128; ++i)
        tracks.push_back (typicalTrack (i));
    // All 128 records share one buffer, so the floor is a single large copy.
    const auto source = rcall::encode (tracks);
    std::vector<std::uint8_t> target (source.size());
    for (auto _ : state)
    {
        std::memcpy (target.data(), source.data(), source.size());
        benchmark::DoNotOptimize (target.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK (BM_ArchiveOneTrackInfo);
BENCHMARK (BM_MemcpyOneTrackInfo);
BENCHMARK (BM_Archive128TrackInfos);
BENCHMARK (BM_Memcpy128TrackInfos);

} // namespace

BENCHMARK_MAIN();
