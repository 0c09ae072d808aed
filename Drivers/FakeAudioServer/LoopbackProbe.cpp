/*
 * Plays a computable signal into a device's output and recomputes it to judge what the input
 * returns. The callbacks handed out by client() feed one set of counters under one mutex; a start
 * opens a new run, the first block played fixes where that run's signal begins, and each block
 * heard is compared against it.
 */
#include "LoopbackProbe.h"
#include <cmath>
#include <sstream>

namespace fakehost {

LoopbackProbe::LoopbackProbe (std::vector<float> allowedGains) : gains (std::move (allowedGains)) {}

IOClient LoopbackProbe::client()
{
    // The callbacks capture this probe, so it must outlive the client.
    IOClient c;
    c.started = [this] (UInt32) { start(); };
    c.play = [this] (Float64 t, UInt32 frames, UInt32 channels, float* block) { play (t, frames, channels, block); };
    c.hear = [this] (Float64 t, UInt32 frames, UInt32 channels, const float* block) { hear (t, frames, channels, block); };
    return c;
}

LoopbackProbe::Result LoopbackProbe::result() const
{
    std::lock_guard<std::mutex> g (lock);
    return counts;
}

float LoopbackProbe::signal (Float64 t, UInt32 channel)
{
    // The double remainder also brings negative times into 0 to 65520, and adding 1 keeps silence
    // distinct: t = -1 on channel 0 gives -31, then 65490, then 65491.
    const long long k = (long long) std::floor (t) * 31 + (long long) channel * 7;
    return (float) (((k % 65521) + 65521) % 65521 + 1);
}

void LoopbackProbe::start()
{
    std::lock_guard<std::mutex> g (lock);
    ++counts.runs;
    playedThisRun = false;
}

void LoopbackProbe::play (Float64 t, UInt32 frames, UInt32 channels, float* block)
{
    std::lock_guard<std::mutex> g (lock);
    if (! playedThisRun)
    {
        firstOutput = t;
        playedThisRun = true;
    }
    for (UInt32 f = 0; f < frames; ++f)
        for (UInt32 c = 0; c < channels; ++c)
            block[(size_t) f * channels + c] = signal (t + f, c);
}

void LoopbackProbe::hear (Float64 t, UInt32 frames, UInt32 channels, const float* block)
{
    std::lock_guard<std::mutex> g (lock);
    ++counts.blocksHeard;
    // Before anything was played in the first run, the input must be silent; before the first
    // output of a later run, what the ring held before the restart may still play.
    const bool firstRun = counts.runs == 1;
    bool judged = false, match = false;
    // One gain has to fit the whole block; a block that mixes two allowed gains counts as wrong.
    for (float gain : gains)
    {
        bool ok = true;
        judged = false;
        for (UInt32 f = 0; f < frames && ok; ++f)
        {
            // With a first output at 88, a 64-frame block heard at 48 has 40 frames before the
            // signal: expected silent in the first run, skipped in later ones.
            const bool played = playedThisRun && t + f >= firstOutput;
            if (! played && ! firstRun)
                continue;
            judged = true;
            for (UInt32 c = 0; c < channels && ok; ++c)
            {
                const float expected = played ? signal (t + f, c) * gain : 0.0f;
                ok = block[(size_t) f * channels + c] == expected;
            }
        }
        if (ok)
        {
            match = true;
            break;
        }
    }
    // No frame could be judged, so the trivial match above must not count as a check.
    if (! judged)
        return;
    ++counts.blocksChecked;
    if (! match)
    {
        ++counts.wrongBlocks;
        if (counts.firstProblem.empty())
        {
            std::ostringstream s;
            s << "input block at " << t << " (" << channels << " channels) first sample " << block[0] << ", played "
              << (playedThisRun && t >= firstOutput ? signal (t, 0) : 0.0f);
            counts.firstProblem = s.str();
        }
    }
}

} // namespace fakehost
