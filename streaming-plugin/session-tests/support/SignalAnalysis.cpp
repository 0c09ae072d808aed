/*
 * Measures float recordings, either against the signal that was sent or by themselves.
 * FindExactOffset locates a bit-identical copy and FindLag an altered one; SnrDb and MaxError then
 * measure the difference at a given alignment. The signs differ: a lag pairs received[i] with
 * sent[i - lag], an offset pairs it with sent[i + offset]. The functions share no state, and
 * ranges given as start and count are clipped to the data.
 */
#include "SignalAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace signal_analysis
{
long FindExactOffset (const std::vector<float>& sent, const std::vector<float>& received, long maxOffset)
{
    if (received.empty())
        return -1;
    // Received must fit wholly inside sent: with 1000 sent and 900 received samples, the last
    // offset tried is 100. Bytes are compared, so 0.0 and -0.0 differ.
    for (long k = 0; k <= maxOffset && static_cast<size_t> (k) + received.size() <= sent.size(); ++k)
        if (std::memcmp (sent.data() + k, received.data(), received.size() * sizeof (float)) == 0)
            return k;
    return -1;
}

// Picks the lag with the largest correlation sum. The sum is not normalised, so louder stretches
// of sent weigh more, and pairs outside sent add nothing.
long FindLag (const std::vector<float>& sent, const std::vector<float>& received, size_t start, size_t count,
              long maxLag)
{
    long best = -1;
    double bestValue = -std::numeric_limits<double>::infinity();
    for (long lag = 0; lag <= maxLag; ++lag)
    {
        double sum = 0;
        for (size_t i = start; i < start + count && i < received.size(); ++i)
        {
            const long j = static_cast<long> (i) - lag;
            if (j >= 0 && static_cast<size_t> (j) < sent.size())
                sum += static_cast<double> (sent[static_cast<size_t> (j)]) * received[i];
        }
        // Strictly greater, so the smallest lag wins a tie; silence gives 0 for each lag and
        // returns lag 0.
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

double SnrDb (const std::vector<float>& sent, const std::vector<float>& received, long lag, size_t start, size_t count)
{
    double signal = 0, noise = 0;
    for (size_t i = start; i < start + count && i < received.size(); ++i)
    {
        const long j = static_cast<long> (i) - lag;
        if (j < 0 || static_cast<size_t> (j) >= sent.size())
            continue;
        const double s = sent[static_cast<size_t> (j)];
        const double d = received[i] - s;
        signal += s * s;
        noise += d * d;
    }
    // Noise stays 0 for identical samples and for a range without overlap; both give the fixed 200
    // dB instead of a division by zero.
    if (noise <= 0)
        return 200.0;
    return 10.0 * std::log10 (signal / noise);
}

double EstimateFrequency (const std::vector<float>& x, size_t start, size_t count, double sampleRate)
{
    double first = -1, last = -1;
    int crossings = 0;
    const size_t end = std::min (x.size(), start + count);
    for (size_t i = start + 1; i < end; ++i)
    {
        const float a = x[i - 1], b = x[i];
        if (a < 0.0f && b >= 0.0f)
        {
            // Interpolates between the two samples: -0.25 at index 10 and 0.75 at 11 cross zero at
            // 10.25.
            const double t = static_cast<double> (i - 1) + static_cast<double> (-a) / static_cast<double> (b - a);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2 || last <= first)
        return 0.0;
    // Crossings enclose one period fewer than their number: 11 of them across 480 samples at 48000
    // Hz give 10 * 48000 / 480 = 1000 Hz.
    return (crossings - 1) * sampleRate / (last - first);
}

double Rms (const std::vector<float>& x, size_t start, size_t count)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = start; i < start + count && i < x.size(); ++i, ++n)
        sum += static_cast<double> (x[i]) * x[i];
    return n > 0 ? std::sqrt (sum / static_cast<double> (n)) : 0.0;
}

double MaxError (const std::vector<float>& sent, const std::vector<float>& received, long offset)
{
    double worst = 0;
    for (size_t i = 0; i < received.size(); ++i)
    {
        const long j = static_cast<long> (i) + offset;
        // One received sample without a partner in sent is enough to make the result infinite.
        if (j < 0 || static_cast<size_t> (j) >= sent.size())
            return std::numeric_limits<double>::infinity();
        worst = std::max (worst, std::abs (static_cast<double> (received[i]) - sent[static_cast<size_t> (j)]));
    }
    return worst;
}

long FirstAbove (const std::vector<float>& x, float threshold)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) >= threshold)
            return static_cast<long> (i);
    return -1;
}

// Compares upward zero crossings with a steady grid of period samples and returns the largest
// shift, in samples, between neighbouring groups of window crossings.
double LargestTimingJump (const std::vector<float>& x, size_t start, size_t count, double period, size_t window)
{
    const size_t end = std::min (x.size(), start + count);
    std::vector<double> crossings;
    for (size_t i = std::max<size_t> (start, 1); i < end; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            crossings.push_back (static_cast<double> (i - 1) + x[i - 1] / (x[i - 1] - x[i]));
    if (crossings.size() < 2 * window + 1 || window == 0)
        return period; // too few crossings to say: treat as broken
    std::vector<double> offsets (crossings.size());
    for (size_t k = 0; k < crossings.size(); ++k)
    {
        if (k > 0 && crossings[k] - crossings[k - 1] > 1.5 * period)
            return period; // a crossing is missing: silence or a long loss
        const double t = crossings[k] - crossings[0];
        // Distance to the nearest grid point: with a period of 48, a crossing 483 samples after
        // the first gives 483 - 10 * 48 = 3. A slip of a whole period would vanish here, hence the
        // gap check above.
        offsets[k] = t - std::round (t / period) * period;
    }
    double largest = 0.0;
    for (size_t k = window; k + window <= offsets.size(); ++k)
    {
        double before = 0.0, after = 0.0;
        for (size_t j = 0; j < window; ++j)
        {
            before += offsets[k - window + j];
            after += offsets[k + j];
        }
        // The difference of the two means, so one jittery crossing counts for only 1 / window of
        // its error.
        largest = std::max (largest, std::abs (after - before) / static_cast<double> (window));
    }
    return largest;
}

double MinWindowRms (const std::vector<float>& x, size_t start, size_t count, size_t window)
{
    double smallest = -1.0;
    // Only whole windows count: 1000 samples with a window of 300 give three, and the last 100 are
    // left out. A window of 0 would never advance.
    for (size_t at = start; window > 0 && at + window <= std::min (x.size(), start + count); at += window)
    {
        const double r = Rms (x, at, window);
        smallest = smallest < 0.0 ? r : std::min (smallest, r);
    }
    // The -1 marker, left when no window fitted, becomes 0.
    return std::max (smallest, 0.0);
}
} // namespace signal_analysis
