#include "CAudioBuffers.h"

#include <algorithm>
#include <cstring>

void CAudioBuffers::Init (size_t slotCount, size_t channels, bool slotDataInterleaved, bool outputInterleaved)
{
    m_slotDataInterleaved = slotDataInterleaved;
    m_outputInterleaved = outputInterleaved;
    m_slotCount = slotCount;
    m_channels = channels;
    m_slots.resize (slotCount);
    m_capacity = 0;
    m_storage = 0;
    m_chunks.clear();
    m_readOffset = 0;
    m_written.store (0);
    m_read.store (0);
    m_available.store (0);
}

void CAudioBuffers::InitSamples (size_t capacity, size_t channels, bool outputInterleaved)
{
    m_slotDataInterleaved = false;
    m_outputInterleaved = outputInterleaved;
    m_slotCount = 0;
    m_slots.clear();
    m_slots.shrink_to_fit();
    m_channels = channels;
    m_capacity = channels == 0 ? 0 : capacity;
    const size_t chunks = (m_capacity + kChunkSamples - 1) / kChunkSamples;
    m_storage = chunks * kChunkSamples;
    m_chunks.clear();
    m_chunks.resize (chunks); // made on first use
    m_readOffset = 0;
    m_written.store (0);
    m_read.store (0);
    m_available.store (0);
}

size_t CAudioBuffers::GetAvailable() const
{
    if (m_capacity == 0)
        return m_available.load (std::memory_order_acquire);
    // Read count first: the write count loaded after it is never behind it.
    const uint64_t read = m_read.load (std::memory_order_acquire);
    return static_cast<size_t> (m_written.load (std::memory_order_acquire) - read);
}

bool CAudioBuffers::IsEmpty() const
{
    return m_written.load (std::memory_order_acquire) == m_read.load (std::memory_order_acquire);
}

bool CAudioBuffers::IsFull() const
{
    if (m_capacity != 0)
        return GetAvailable() >= m_capacity;
    return m_slotCount != 0
           && m_written.load (std::memory_order_acquire) - m_read.load (std::memory_order_acquire) >= m_slotCount;
}

size_t CAudioBuffers::GetWriteIndex() const
{
    if (m_capacity != 0)
        return static_cast<size_t> (m_written.load() % m_storage);
    return m_slotCount == 0 ? 0 : static_cast<size_t> (m_written.load() % m_slotCount);
}

size_t CAudioBuffers::GetReadIndex() const
{
    if (m_capacity != 0)
        return static_cast<size_t> (m_read.load() % m_storage);
    return m_slotCount == 0 ? 0 : static_cast<size_t> (m_read.load() % m_slotCount);
}

template <typename Source>
bool CAudioBuffers::writeSamples (size_t n, Source&& source)
{
    if (m_capacity == 0)
        return false;
    const uint64_t written = m_written.load (std::memory_order_relaxed);
    const uint64_t read = m_read.load (std::memory_order_acquire);
    if (static_cast<uint64_t> (n) > m_capacity - (written - read))
        return false; // no room: the newest block is dropped whole
    for (size_t done = 0; done < n;)
    {
        const size_t at = static_cast<size_t> ((written + done) % m_storage);
        const size_t chunk = at / kChunkSamples, offset = at % kChunkSamples;
        const size_t m = std::min (kChunkSamples - offset, n - done);
        auto& storage = m_chunks[chunk];
        if (storage == nullptr)
            storage = std::make_unique<float[]> (kChunkSamples * m_channels);
        for (size_t c = 0; c < m_channels; ++c)
            source (c, done, storage.get() + c * kChunkSamples + offset, m);
        done += m;
    }
    m_written.store (written + n, std::memory_order_release);
    return true;
}

bool CAudioBuffers::Write (const juce::AudioBuffer<float>& block)
{
    const auto n = static_cast<size_t> (std::max (0, block.getNumSamples()));
    const int blockChannels = block.getNumChannels();
    return writeSamples (n, [&] (size_t c, size_t at, float* dest, size_t m) {
        if (static_cast<int> (c) < blockChannels)
            std::memcpy (dest, block.getReadPointer (static_cast<int> (c)) + at, m * sizeof (float));
        else
            std::fill_n (dest, m, 0.0f);
    });
}

bool CAudioBuffers::WriteInterleaved (const float* data, size_t frames, size_t channels)
{
    return writeSamples (frames, [&] (size_t c, size_t at, float* dest, size_t m) {
        if (c < channels)
            for (size_t i = 0; i < m; ++i)
                dest[i] = data[(at + i) * channels + c];
        else
            std::fill_n (dest, m, 0.0f);
    });
}

size_t CAudioBuffers::slotSamples (const Slot& slot, size_t ringChannels)
{
    if (const auto* block = std::get_if<juce::AudioBuffer<float>> (&slot))
        return static_cast<size_t> (block->getNumSamples());
    const auto& bytes = std::get<Bytes> (slot);
    return ringChannels == 0 ? 0 : bytes.size() / (ringChannels * sizeof (float));
}

bool CAudioBuffers::Push (juce::AudioBuffer<float> block)
{
    if (m_capacity != 0)
        return Write (block);
    if (m_slotCount == 0)
        return false;
    const uint64_t written = m_written.load (std::memory_order_relaxed);
    if (written - m_read.load (std::memory_order_acquire) >= m_slotCount)
        return false; // full: the newest block is dropped
    const auto samples = static_cast<size_t> (block.getNumSamples());
    m_slots[static_cast<size_t> (written % m_slotCount)] = std::move (block);
    m_written.store (written + 1, std::memory_order_release);
    m_available.fetch_add (samples, std::memory_order_release);
    return true;
}

template <typename Sink>
bool CAudioBuffers::readSamples (size_t n, Sink&& sink)
{
    const uint64_t read = m_read.load (std::memory_order_relaxed);
    if (n == 0 || m_written.load (std::memory_order_acquire) - read < n)
        return false;
    for (size_t done = 0; done < n;)
    {
        const size_t at = static_cast<size_t> ((read + done) % m_storage);
        const size_t chunk = at / kChunkSamples, offset = at % kChunkSamples;
        const size_t m = std::min (kChunkSamples - offset, n - done);
        const float* storage = m_chunks[chunk].get();
        for (size_t c = 0; c < m_channels; ++c)
            sink (c, done, storage + c * kChunkSamples + offset, m);
        done += m;
    }
    m_read.store (read + n, std::memory_order_release); // the samples go back to the producer
    return true;
}

template <typename Sink>
bool CAudioBuffers::readInto (size_t n, Sink&& sink)
{
    if (m_capacity != 0)
        return readSamples (n, sink);
    if (m_slotCount == 0 || IsEmpty() || m_available.load (std::memory_order_acquire) < n)
        return false;
    size_t done = 0;
    uint64_t read = m_read.load (std::memory_order_relaxed);
    // Every slot up to the last counted sample is published; the loop stops at the n-th sample.
    while (done < n)
    {
        const Slot& slot = m_slots[static_cast<size_t> (read % m_slotCount)];
        const size_t h = slotSamples (slot, m_channels);
        const size_t m = std::min (h - std::min (h, m_readOffset), n - done);
        for (size_t c = 0; c < m_channels; ++c)
        {
            const float* src = nullptr;
            if (const auto* block = std::get_if<juce::AudioBuffer<float>> (&slot))
            {
                if (static_cast<int> (c) < block->getNumChannels())
                    src = block->getReadPointer (static_cast<int> (c)) + m_readOffset;
            }
            else
            {
                // Planar floats of the ring's channel count.
                src = reinterpret_cast<const float*> (std::get<Bytes> (slot).data()) + c * h + m_readOffset;
            }
            sink (c, done, src, m);
        }
        m_readOffset += m;
        done += m;
        if (m_readOffset >= h)
        {
            m_readOffset = 0;
            ++read;
            m_read.store (read, std::memory_order_release); // the slot goes back to the producer
        }
    }
    m_available.fetch_sub (n, std::memory_order_acq_rel);
    return true;
}

bool CAudioBuffers::Read (float* dest, size_t n)
{
    const size_t channels = m_channels;
    const bool interleaved = m_outputInterleaved;
    return readInto (n, [&] (size_t c, size_t at, const float* src, size_t m) {
        if (interleaved)
        {
            float* out = dest + at * channels + c;
            if (src != nullptr)
                for (size_t i = 0; i < m; ++i)
                    out[i * channels] = src[i];
            else
                for (size_t i = 0; i < m; ++i)
                    out[i * channels] = 0.0f;
        }
        else if (src != nullptr)
            std::memcpy (dest + c * n + at, src, m * sizeof (float));
        else
            std::fill_n (dest + c * n + at, m, 0.0f);
    });
}

bool CAudioBuffers::Read (juce::AudioBuffer<float>& dest, size_t n)
{
    if (static_cast<size_t> (dest.getNumSamples()) < n)
        return false;
    return readInto (n, [&] (size_t c, size_t at, const float* src, size_t m) {
        if (static_cast<int> (c) >= dest.getNumChannels())
            return;
        float* out = dest.getWritePointer (static_cast<int> (c)) + at;
        if (src != nullptr)
            std::memcpy (out, src, m * sizeof (float));
        else
            std::fill_n (out, m, 0.0f);
    });
}
