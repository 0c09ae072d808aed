/*
 * Keeps one sender's audio in a planar ring buffer and owns the libsamplerate state used for that
 * sender. The push methods write at one position and pop reads at another; both positions are
 * shared by the channels, and a separate count of queued frames tells a full ring from an empty
 * one, where the positions are equal. A bus must be initialised before it accepts audio: until
 * then its capacity is zero and pushes of one or more frames are refused. Converter state is
 * independent of the queue, so initialising or growing the queue leaves it alone.
 */
#include "TolvaneLinkBus.h"

#include <vdsp/VectorOps.h>

#include <samplerate.h>

#include <cstring>
#include <utility>

namespace tolvane::link {

TolvaneLinkBus::~TolvaneLinkBus() { releaseConverter(); }

// The members' default initialisers run before the body, so the assignment finds a null converter
// to release.
TolvaneLinkBus::TolvaneLinkBus (TolvaneLinkBus&& other) noexcept { *this = std::move (other); }

TolvaneLinkBus& TolvaneLinkBus::operator= (TolvaneLinkBus&& other) noexcept
{
    // Without this test a self-move would delete the converter it is about to keep.
    if (this != &other)
    {
        releaseConverter();
        m_queue = std::move (other.m_queue);
        // Zeroing the source leaves it an uninitialised bus, and nulling its converter keeps two
        // destructors from deleting the same state.
        m_channels = std::exchange (other.m_channels, 0);
        m_capacity = std::exchange (other.m_capacity, 0);
        m_readPos = std::exchange (other.m_readPos, 0);
        m_writePos = std::exchange (other.m_writePos, 0);
        m_queued = std::exchange (other.m_queued, 0);
        m_converter = std::exchange (other.m_converter, nullptr);
        m_converterChannels = std::exchange (other.m_converterChannels, 0);
    }
    return *this;
}

void TolvaneLinkBus::initialise (int channels, int capacityFrames)
{
    m_queue.setSize (channels, capacityFrames);
    m_queue.clear();
    m_channels = channels;
    m_capacity = capacityFrames;
    m_readPos = m_writePos = m_queued = 0;
}

void TolvaneLinkBus::grow (int capacityFrames) noexcept
{
    if (capacityFrames <= m_capacity || m_channels <= 0)
        return;
    juce::AudioBuffer<float> bigger;
    try
    {
        bigger.setSize (m_channels, capacityFrames);
    }
    catch (...)
    {
        return;   // no memory: the queue stays as it is and drops what does not fit
    }
    // Unwraps the ring so the oldest frame lands at index 0. With capacity 8, read position 6 and
    // 5 queued, frames 6 and 7 go to 0 and 1, then 0 to 2 go to 2 to 4.
    const int first = std::min (m_queued, m_capacity - m_readPos);
    for (int c = 0; c < m_channels; ++c)
    {
        const float* src = m_queue.getReadPointer (c);
        float* dst = bigger.getWritePointer (c);
        std::memcpy (dst, src + m_readPos, sizeof (float) * static_cast<size_t> (first));
        std::memcpy (dst + first, src, sizeof (float) * static_cast<size_t> (m_queued - first));
    }
    m_queue = std::move (bigger);
    m_capacity = capacityFrames;
    m_readPos = 0;
    // Stays below the new capacity, because the queued count is at most the old, smaller one.
    m_writePos = m_queued;
}

bool TolvaneLinkBus::push (const float* const* source, int sourceChannels, int frames) noexcept
{
    if (frames <= 0)
        return true;
    if (frames > m_capacity - m_queued)
        return false;
    // At most two runs: with capacity 8, write position 6 and 5 frames, 2 go at the end and 3 at
    // the start, leaving the write position at 3.
    const int first = std::min (frames, m_capacity - m_writePos);
    for (int c = 0; c < m_channels; ++c)
    {
        float* dst = m_queue.getWritePointer (c);
        if (c < sourceChannels)
        {
            std::memcpy (dst + m_writePos, source[c], sizeof (float) * static_cast<size_t> (first));
            std::memcpy (dst, source[c] + first, sizeof (float) * static_cast<size_t> (frames - first));
        }
        else
        {
            vdsp::clear (dst + m_writePos, static_cast<size_t> (first));
            vdsp::clear (dst, static_cast<size_t> (frames - first));
        }
    }
    m_writePos = (m_writePos + frames) % m_capacity;
    m_queued += frames;
    return true;
}

bool TolvaneLinkBus::pushInterleaved (const float* source, int sourceChannels, int frames) noexcept
{
    if (frames <= 0)
        return true;
    if (frames > m_capacity - m_queued)
        return false;
    for (int c = 0; c < m_channels; ++c)
    {
        float* dst = m_queue.getWritePointer (c);
        int pos = m_writePos;
        if (c < sourceChannels)
        {
            for (int f = 0; f < frames; ++f)
            {
                // The source's own channel count is the stride, so extra channels are skipped:
                // with 3 channels, frame 2 of channel 1 is at index 7.
                dst[pos] = source[f * sourceChannels + c];
                if (++pos == m_capacity)
                    pos = 0;
            }
        }
        else
        {
            for (int f = 0; f < frames; ++f)
            {
                dst[pos] = 0.0f;
                if (++pos == m_capacity)
                    pos = 0;
            }
        }
    }
    m_writePos = (m_writePos + frames) % m_capacity;
    m_queued += frames;
    return true;
}

void TolvaneLinkBus::pop (juce::AudioBuffer<float>& dest, int frames, bool add) noexcept
{
    // A short queue gives what it has: asked for 512 with 300 queued, a copy fills 300 and clears
    // 212, while an add leaves those 212 untouched.
    const int available = std::min (frames, m_queued);
    const int first = std::min (available, m_capacity - m_readPos);
    const int channels = std::min (m_channels, dest.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        const float* src = m_queue.getReadPointer (c);
        float* dst = dest.getWritePointer (c);
        if (add)
        {
            // Gain 1.0: a plain SIMD add (the mix of many senders is bound by this loop).
            juce::FloatVectorOperations::add (dst, src + m_readPos, first);
            juce::FloatVectorOperations::add (dst + first, src, available - first);
        }
        else
        {
            std::memcpy (dst, src + m_readPos, sizeof (float) * static_cast<size_t> (first));
            std::memcpy (dst + first, src, sizeof (float) * static_cast<size_t> (available - first));
            vdsp::clear (dst + available, static_cast<size_t> (frames - available));
        }
    }
    if (! add)
        for (int c = channels; c < dest.getNumChannels(); ++c)
            dest.clear (c, 0, frames);
    // Guards the modulo against a zero capacity on an uninitialised bus.
    if (m_capacity > 0)
        m_readPos = (m_readPos + available) % m_capacity;
    m_queued -= available;
    if (m_queued == 0)
        m_readPos = m_writePos = 0;   // an empty queue starts over where the cache is warm
}

SRC_STATE* TolvaneLinkBus::converterFor (int channels) noexcept
{
    // Reusing the state keeps the filter history from block to block; a changed channel count
    // discards it.
    if (m_converter != nullptr && m_converterChannels == channels)
        return m_converter;
    releaseConverter();
    int error = 0;
    m_converter = src_new (SRC_SINC_FASTEST, channels, &error);
    // After a failure the count stays 0 and the pointer null, so the next call tries again.
    m_converterChannels = m_converter != nullptr ? channels : 0;
    return m_converter;
}

void TolvaneLinkBus::releaseConverter() noexcept
{
    if (m_converter != nullptr)
        src_delete (m_converter);
    m_converter = nullptr;
    m_converterChannels = 0;
}

} // namespace tolvane::link
