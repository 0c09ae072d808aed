/*
 * Turns two ever-growing sample counts into positions in chunked storage by taking each count
 * modulo the storage size. A write checks the free room, copies, then advances the write count; a
 * read checks the fill, copies, then advances the read count. Both kinds of write, and both kinds
 * of read, share one template that splits the run at chunk borders and hands each piece to a
 * lambda that knows the caller's layout. Advancing the count last lets the two threads share
 * samples without a lock.
 */
#include "CAudioBuffers.h"

#include <algorithm>
#include <cstring>

void CAudioBuffers::InitSamples (size_t capacity, size_t channels, bool outputInterleaved)
{
    m_outputInterleaved = outputInterleaved;
    m_channels = channels;
    m_capacity = channels == 0 ? 0 : capacity;
    // Rounds up to whole chunks: a capacity of 10000 gives 3 chunks and a storage of 12288, while
    // the fill limit stays at 10000.
    const size_t chunks = (m_capacity + kChunkSamples - 1) / kChunkSamples;
    m_storage = chunks * kChunkSamples;
    // Old chunks were sized for the old channel count, so they must go; a bare resize would keep
    // them.
    m_chunks.clear();
    m_chunks.resize (chunks); // made on first use
    m_written.store (0);
    m_read.store (0);
}

size_t CAudioBuffers::GetAvailable() const
{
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
    // A third thread may pair an old read count with a newer write count and see more than the
    // capacity, so an equality test would not do.
    return GetAvailable() >= m_capacity;
}

template <typename Source>
bool CAudioBuffers::writeSamples (size_t n, Source&& source)
{
    if (m_capacity == 0)
        return false;
    const uint64_t written = m_written.load (std::memory_order_relaxed);
    // Pairs with the release store in readSamples, so the consumer has finished copying out of the
    // slots reused here.
    const uint64_t read = m_read.load (std::memory_order_acquire);
    if (static_cast<uint64_t> (n) > m_capacity - (written - read))
        return false; // no room: the newest block is dropped whole
    for (size_t done = 0; done < n;)
    {
        // With a storage of 12288, 1000 samples at count 12000 start in chunk 2 at offset 3808;
        // 288 fit there and the other 712 go to chunk 0.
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
        // Not null here: the write count loaded above covers this run, and its chunk was made
        // before that count was published.
        const float* storage = m_chunks[chunk].get();
        for (size_t c = 0; c < m_channels; ++c)
            sink (c, done, storage + c * kChunkSamples + offset, m);
        done += m;
    }
    m_read.store (read + n, std::memory_order_release); // the samples go back to the producer
    return true;
}

bool CAudioBuffers::Read (float* dest, size_t n)
{
    const size_t channels = m_channels;
    const bool interleaved = m_outputInterleaved;
    return readSamples (n, [&] (size_t c, size_t at, const float* src, size_t m) {
        if (interleaved)
        {
            float* out = dest + at * channels + c;
            for (size_t i = 0; i < m; ++i)
                out[i * channels] = src[i];
        }
        else
            std::memcpy (dest + c * n + at, src, m * sizeof (float));
    });
}

bool CAudioBuffers::Read (juce::AudioBuffer<float>& dest, size_t n)
{
    // Checked before readSamples, so a short destination costs no samples.
    if (static_cast<size_t> (dest.getNumSamples()) < n)
        return false;
    return readSamples (n, [&] (size_t c, size_t at, const float* src, size_t m) {
        // Ring channels that dest lacks are skipped, yet their samples are consumed with the rest.
        if (static_cast<int> (c) < dest.getNumChannels())
            std::memcpy (dest.getWritePointer (static_cast<int> (c)) + at, src, m * sizeof (float));
    });
}
