#pragma once
#include <cstdint>

// Bounds on what a peer may announce or send before the engine sizes rings, decoders and
// resamplers from it. Anything outside is refused without allocating.
namespace peer_limits
{
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 192000.0;
constexpr unsigned kMaxChannels = 64;
// Announced block sizes: any maximum a host may prepare with (offline renders reach 16384 and
// more); the receive rings do not depend on it.
constexpr unsigned kMinBlockSize = 16;
constexpr unsigned kMaxBlockSize = 65536;
constexpr unsigned kMaxLatencyMs = 10000;
// Remote talkback buses kept at once.
constexpr unsigned kMaxTalkbackBuses = 32;

inline bool SampleRateOk (double rate) { return rate >= kMinSampleRate && rate <= kMaxSampleRate; }
inline bool ChannelsOk (unsigned channels) { return channels >= 1 && channels <= kMaxChannels; }
inline bool BlockSizeOk (unsigned blockSize) { return blockSize >= kMinBlockSize && blockSize <= kMaxBlockSize; }
} // namespace peer_limits
