#pragma once
#include <cstddef>
#include <vector>

// Measures of one received channel against what was sent.
namespace signal_analysis
{
// Offset k at which `received` equals `sent` from k on, bit for bit, over all of `received`
// (which must fit); -1 when there is none within `maxOffset`.
long FindExactOffset (const std::vector<float>& sent, const std::vector<float>& received, long maxOffset);
// Delay (in samples, 0 … maxLag) of `received` behind `sent` at the peak of their correlation,
// over `count` samples of `received` from `start`.
long FindLag (const std::vector<float>& sent, const std::vector<float>& received, size_t start, size_t count,
              long maxLag);
// Signal-to-noise ratio in dB of `received` against `sent` delayed by `lag`, over `count`
// samples of `received` from `start`.
double SnrDb (const std::vector<float>& sent, const std::vector<float>& received, long lag, size_t start, size_t count);
// Frequency in Hz of a sine from its rising zero crossings (interpolated) over `count` samples from `start`.
double EstimateFrequency (const std::vector<float>& x, size_t start, size_t count, double sampleRate);
// Root mean square over `count` samples from `start`.
double Rms (const std::vector<float>& x, size_t start, size_t count);
// Largest |received - sent| with `received` read from `offset` of `sent`.
double MaxError (const std::vector<float>& sent, const std::vector<float>& received, long offset);
// How far the rising zero crossings of a sine of `period` samples (over `count` samples from
// `start`) jump off their regular grid, in samples: the largest difference between the mean
// grid offsets of the `window` crossings before and after any crossing. A lost or repeated
// stretch of k samples jumps by k; a silent gap that swallows a crossing counts a whole period.
double LargestTimingJump (const std::vector<float>& x, size_t start, size_t count, double period, size_t window);
// Smallest root mean square of the windows of `window` samples over `count` samples from `start`.
double MinWindowRms (const std::vector<float>& x, size_t start, size_t count, size_t window);
// Index of the first sample whose magnitude reaches `threshold` (-1: none).
long FirstAbove (const std::vector<float>& x, float threshold);
} // namespace signal_analysis
