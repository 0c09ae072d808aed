#include "LoopbackRing.h"
#include <vdsp/VectorOps.h>
#include <cstdlib>
#include <cstring>

namespace tolvane_driver {

void LoopbackRing::FreeDeleter::operator() (float* p) const noexcept { std::free (p); }

bool LoopbackRing::allocate (uint32_t channels, uint32_t frames) noexcept
{
    release();
    channelCount = channels;
    // 64-bit size; a frame count that is not a power of two cannot be masked.
    const uint64_t n = (uint64_t) channels * (uint64_t) frames;
    if (channels == 0 || frames == 0 || (frames & (frames - 1)) != 0)
        return false;
    if (n > (uint64_t) SIZE_MAX / sizeof (float))
        return false;
    samples.reset (static_cast<float*> (std::calloc ((size_t) n, sizeof (float))));
    if (samples == nullptr)
        return false;
    length = (size_t) n;
    return true;
}

void LoopbackRing::release() noexcept
{
    samples.reset();
    length = 0;
}

void LoopbackRing::clear() noexcept
{
    if (samples != nullptr)
        vdsp::clear (samples.get(), length);
}

size_t LoopbackRing::positionOf (double t) const noexcept
{
    // The caller has checked that t is finite and not negative.
    const double s = t * channelCount;
    const uint64_t p = s < 18446744073709551616.0 ? (uint64_t) s : 0;
    // A power-of-two length (every fixed ring) is reduced with a mask; other lengths by division.
    return (length & (length - 1)) == 0 ? (size_t) (p & (length - 1)) : (size_t) (p % length);
}

void LoopbackRing::copyWithGain (const float* source, float* destination, float gain, size_t count) noexcept
{
    if (gain == 1.0f)
        std::memcpy (destination, source, count * sizeof (float));
    else if (gain == 0.0f)
        vdsp::clear (destination, count);
    else
        vdsp::scale (source, gain, destination, count);
}

void LoopbackRing::readInput (double t, uint32_t frames, float* buffer, bool loopOpen) noexcept
{
    const size_t count = (size_t) frames * channelCount;
    if (samples != nullptr && loopOpen && t <= lastSampleTime - frames)
    {
        const size_t p = positionOf (t);
        const size_t first = count < length - p ? count : length - p;
        std::memcpy (buffer, samples.get() + p, first * sizeof (float));
        vdsp::clear (samples.get() + p, first);
        if (count > first)
        {
            std::memcpy (buffer + first, samples.get(), (count - first) * sizeof (float));
            vdsp::clear (samples.get(), count - first);
        }
        return;
    }
    vdsp::clear (buffer, count);
    if (bufferIsClear)
    {
        clear();
        bufferIsClear = false;
    }
}

void LoopbackRing::writeMix (double t, uint32_t frames, float* buffer, bool loopOpen, float gain) noexcept
{
    const size_t count = (size_t) frames * channelCount;
    if (samples != nullptr && loopOpen)
    {
        const size_t p = positionOf (t);
        const size_t first = count < length - p ? count : length - p;
        copyWithGain (buffer, samples.get() + p, gain, first);
        if (count > first)
            copyWithGain (buffer + first, samples.get(), gain, count - first);
        bufferIsClear = true;
    }
    // A closed loop stores nothing, so it leaves the mark alone: what was stored before the mute
    // is cleared once by the next starved read, and a muted steady state clears nothing more.
    vdsp::clear (buffer, count);
    lastSampleTime = t + frames;
}

} // namespace tolvane_driver
