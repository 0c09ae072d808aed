#pragma once
// The loopback ring of one device: what the output writes is stored with the loop's gain and
// played once on the input. The caller holds the device's IO lock around every call; the IO
// calls allocate nothing.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tolvane_driver {

class LoopbackRing
{
public:
    // An absent ring for `channels` channels (IO on it is silent until allocate()).
    explicit LoopbackRing (uint32_t channels) noexcept : channelCount (channels) {}

    // Makes a new zero-filled ring of `frames` (a power of two) x `channels`; false when the
    // memory cannot be had (the old ring is then gone too). IO buffers hold `channels` channels
    // from now on, whether or not the ring could be made.
    bool allocate (uint32_t channels, uint32_t frames) noexcept;
    // Frees the ring; IO on an absent ring is silent.
    void release() noexcept;
    // True while a ring exists.
    bool exists() const noexcept { return samples != nullptr; }
    // Sets every stored sample to 0 (bookkeeping stays).
    void clear() noexcept;

    // Channels per frame of the IO buffers.
    uint32_t channels() const noexcept { return channelCount; }

    // ReadInput (the caller has checked: t finite and not negative, frames at most the ring's): N frames at input sample time t into `buffer` (N x channels samples).
    void readInput (double t, uint32_t frames, float* buffer, bool loopOpen) noexcept;
    // WriteMix: stores N frames at output sample time t with `gain`, then zeroes `buffer`.
    void writeMix (double t, uint32_t frames, float* buffer, bool loopOpen, float gain) noexcept;

    // Copies `count` samples with the gain rule: 1 copies, 0 stores zeros, anything else scales.
    static void copyWithGain (const float* source, float* destination, float gain, size_t count) noexcept;

    // The sample time just past the last output block.
    double lastSampleTime = 0;
    // True from the first block stored after a whole-ring clear until the next one (while it is
    // false the ring holds only zeros, so a starved read has nothing to clear).
    bool bufferIsClear = false;
    // Samples in the ring (0 while absent).
    size_t lengthInSamples() const noexcept { return length; }
    // Test access to the stored samples.
    const float* data() const noexcept { return samples.get(); }

private:
    size_t positionOf (double t) const noexcept;

    struct FreeDeleter { void operator() (float* p) const noexcept; };
    // calloc: a large ring is zeroed lazily by the system instead of being written here.
    std::unique_ptr<float[], FreeDeleter> samples;
    size_t length = 0;
    uint32_t channelCount = 0;
};

} // namespace tolvane_driver
