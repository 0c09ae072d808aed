/*
 * Keeps two rings in step, one of samples per channel and one of block records. Positions are
 * 64-bit counts that only grow between calls to Init and are masked on access, so write minus read
 * is the fill level. Push fills the slots and then publishes the counts; the consumer looks at the
 * front record, copies from it and takes samples until the block is used up.
 */
#include "CSendRing.h"

#include <algorithm>

namespace
{
size_t NextPowerOfTwo (size_t n)
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

void CSendRing::Init (size_t channels, size_t capacity)
{
    // A request for 1000 samples gives 1024 samples and 512 records. The floor of 64 keeps both
    // sizes a power of two above one, which the masks rely on.
    const size_t samples = NextPowerOfTwo (std::max<size_t> (capacity, 64));
    // Blocks of one or two samples are rare and short-lived; half a record per sample keeps the
    // records from running out before the samples do in any likely run of short blocks.
    const size_t records = samples / 2;
    m_channels = channels;
    m_mask = samples - 1;
    m_recordMask = records - 1;
    m_samples.assign (channels * samples, 0.0f);
    m_records.assign (records, CSendBlockInfo {});
    m_sampleWrite = 0;
    m_sampleRead = 0;
    m_recordWrite = 0;
    m_recordRead = 0;
    m_frontTaken = 0;
}

bool CSendRing::Push (const juce::AudioBuffer<float>& block, int firstChannel, const CSendBlockInfo& info)
{
    const size_t n = info.samples;
    if (n == 0 || m_channels == 0 || firstChannel < 0
        || static_cast<size_t> (firstChannel) + m_channels > static_cast<size_t> (block.getNumChannels())
        || n > static_cast<size_t> (block.getNumSamples()))
        return false;
    const uint64_t recordWrite = m_recordWrite.load (std::memory_order_relaxed);
    // The mask is the record capacity minus one, so this refuses a block when every record is in
    // use: with 32 records, at 32 queued blocks.
    if (recordWrite - m_recordRead.load (std::memory_order_acquire) > m_recordMask)
        return false;
    const uint64_t write = m_sampleWrite.load (std::memory_order_relaxed);
    const size_t capacity = m_mask + 1;
    if (write - m_sampleRead.load (std::memory_order_acquire) + n > capacity)
        return false;

    const size_t at = static_cast<size_t> (write) & m_mask;
    // Splits the block where the ring wraps: with capacity 64, position 60 and 10 samples, 4 go to
    // the end and 6 to the start.
    const size_t head = std::min (n, capacity - at);
    const bool silent = block.hasBeenCleared();
    for (size_t c = 0; c < m_channels; ++c)
    {
        float* ring = m_samples.data() + c * capacity;
        if (silent)
        {
            juce::FloatVectorOperations::clear (ring + at, static_cast<int> (head));
            juce::FloatVectorOperations::clear (ring, static_cast<int> (n - head));
            continue;
        }
        const float* in = block.getReadPointer (firstChannel + static_cast<int> (c));
        std::copy (in, in + head, ring + at);
        std::copy (in + head, in + n, ring);
    }
    m_records[static_cast<size_t> (recordWrite) & m_recordMask] = info;
    m_sampleWrite.store (write + n, std::memory_order_release);
    // Stored last because Front tests this count: once the consumer sees it, the samples and the
    // record are already in place.
    m_recordWrite.store (recordWrite + 1, std::memory_order_release);
    return true;
}

bool CSendRing::Front (CSendBlockInfo& info, size_t& taken) const
{
    const uint64_t read = m_recordRead.load (std::memory_order_relaxed);
    if (read == m_recordWrite.load (std::memory_order_acquire))
        return false;
    info = m_records[static_cast<size_t> (read) & m_recordMask];
    taken = m_frontTaken;
    return true;
}

// Leaves the read position alone, so each channel can be copied from the same place before one
// Take moves on.
void CSendRing::Copy (size_t channel, size_t count, float* dst, size_t stride, float gain) const
{
    const size_t capacity = m_mask + 1;
    const float* ring = m_samples.data() + channel * capacity;
    size_t at = static_cast<size_t> (m_sampleRead.load (std::memory_order_relaxed)) & m_mask;
    for (size_t i = 0; i < count; ++i, at = (at + 1) & m_mask)
        dst[i * stride] = ring[at] * gain;
}

void CSendRing::Take (size_t count)
{
    const uint64_t read = m_recordRead.load (std::memory_order_relaxed);
    m_sampleRead.store (m_sampleRead.load (std::memory_order_relaxed) + count, std::memory_order_release);
    m_frontTaken += count;
    // A block of 480 samples taken as 120 and then 360 retires its record on the second call. The
    // record is read before m_recordRead advances, since Push may reuse the slot after that.
    if (m_frontTaken >= m_records[static_cast<size_t> (read) & m_recordMask].samples)
    {
        m_frontTaken = 0;
        m_recordRead.store (read + 1, std::memory_order_release);
    }
}

size_t CSendRing::GetQueued() const
{
    // The read count is loaded first: the write count loaded after it cannot be smaller, so the
    // difference never wraps below zero.
    const uint64_t read = m_sampleRead.load (std::memory_order_acquire);
    return static_cast<size_t> (m_sampleWrite.load (std::memory_order_acquire) - read);
}
