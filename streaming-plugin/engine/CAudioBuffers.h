#pragma once
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// A ring of audio between one producer thread and one consumer thread, counted in samples: it
// holds up to its capacity in samples per channel however long the blocks are that arrive, and
// is read back in runs of any length. Producer: Write or WriteInterleaved (blocks are copied in).
// Consumer: Read. InitSamples only while neither runs.
//
// The producer's and the consumer's sample counts alone say what is readable and what is free:
// the ring never reports samples that are not yet readable and never overwrites samples still to
// be read. Storage is made in chunks by the producer the first time the fill reaches them, so a
// ring that never fills never costs its whole capacity; the consumer never allocates.
class CAudioBuffers
{
public:
    CAudioBuffers() = default;
    CAudioBuffers (const CAudioBuffers&) = delete;
    CAudioBuffers& operator= (const CAudioBuffers&) = delete;

    // Sizes the ring to hold `capacity` samples per channel, whatever the lengths of the blocks
    // written, delivering `channels` channels interleaved or planar as `outputInterleaved` says;
    // resets every count and frees what the ring held. A ring never sized holds nothing.
    void InitSamples (size_t capacity, size_t channels, bool outputInterleaved);
    // Copies `block` in (channels beyond the ring's are ignored, missing ones read 0); drops the
    // whole block, returning false, when it does not fit.
    bool Write (const juce::AudioBuffer<float>& block);
    // The same from `frames` interleaved frames of `channels` channels.
    bool WriteInterleaved (const float* data, size_t frames, size_t channels);
    // Copies `n` samples per channel into `dest` (n × channels floats: interleaved when the
    // output flag is set, else channel c at c × n) and removes them; false, touching nothing,
    // when `n` is 0 or the ring holds fewer than `n`.
    bool Read (float* dest, size_t n);
    // Copies `n` samples per channel planar into `dest` (channels beyond the ring's are left
    // alone; `dest` must hold at least `n` samples); false as for Read.
    bool Read (juce::AudioBuffer<float>& dest, size_t n);

    // True when nothing is waiting to be read.
    bool IsEmpty() const;
    // True when no further sample fits (always for a ring never sized).
    bool IsFull() const;
    // Samples per channel stored and not yet read.
    size_t GetAvailable() const;
    // Samples per channel the ring holds at most.
    size_t GetCapacity() const { return m_capacity; }
    // Channels that reads deliver.
    size_t GetChannels() const { return m_channels; }
    // Whether reads deliver interleaved samples.
    bool IsOutputInterleaved() const { return m_outputInterleaved; }

private:
    template <typename Sink>
    bool readSamples (size_t n, Sink&& sink);
    template <typename Source>
    bool writeSamples (size_t n, Source&& source);

    // Samples per channel in one chunk.
    static constexpr size_t kChunkSamples = 4096;

    bool m_outputInterleaved = false;
    size_t m_channels = 0;
    // Total samples per channel written and read since InitSamples; their difference is the fill.
    std::atomic<uint64_t> m_written { 0 };
    std::atomic<uint64_t> m_read { 0 };
    // Capacity, storage (whole chunks, at least the capacity) and the chunks, each `channels`
    // planar runs of kChunkSamples; a chunk is made by the producer before the write count that
    // first covers it is published.
    size_t m_capacity = 0;
    size_t m_storage = 0;
    std::vector<std::unique_ptr<float[]>> m_chunks;
};
