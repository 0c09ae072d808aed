#pragma once
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

// A ring of audio between one producer thread and one consumer thread, read back in runs of
// any length. Producer: Push (or Write). Consumer: Read. Init or InitSamples only while neither
// runs. Two ways to size it:
//
// - In slots (Init): every pushed block takes one slot whatever its length, and moves in
//   without a copy. Slots are published in order: the producer fills a slot, then advances its
//   write count, then raises the available sample count; the consumer reads only samples
//   already counted and hands a slot back by advancing its read count after it is done with it.
// - In samples (InitSamples): the ring holds up to its capacity in samples per channel however
//   long the blocks are that arrive; blocks are copied in. The producer's and the consumer's
//   sample counts alone say what is readable and what is free. Storage is made in chunks by the
//   producer the first time the fill reaches them, so a ring that never fills never costs its
//   whole capacity; the consumer never allocates.
//
// Either way the ring never reports samples that are not yet readable and never overwrites
// samples still to be read.
class CAudioBuffers
{
public:
    using Bytes = std::vector<uint8_t>;
    using Slot = std::variant<Bytes, juce::AudioBuffer<float>>;

    CAudioBuffers() = default;
    CAudioBuffers (const CAudioBuffers&) = delete;
    CAudioBuffers& operator= (const CAudioBuffers&) = delete;

    // Sizes the ring to `slotCount` slots delivering `channels` channels, interleaved or planar
    // as `outputInterleaved` says; resets every index and count (existing slots keep contents).
    void Init (size_t slotCount, size_t channels, bool slotDataInterleaved, bool outputInterleaved);
    // Sizes the ring to hold `capacity` samples per channel, whatever the lengths of the blocks
    // written, delivering `channels` channels interleaved or planar as `outputInterleaved` says;
    // resets every count and frees what the ring held.
    void InitSamples (size_t capacity, size_t channels, bool outputInterleaved);
    // Moves `block` into the next slot (a ring of samples copies it, as Write); drops it when the
    // ring is full or has no room. Returns true when it was stored.
    bool Push (juce::AudioBuffer<float> block);
    // Copies `block` into a ring of samples (channels beyond the ring's are ignored, missing ones
    // read 0); drops the whole block, returning false, when it does not fit.
    bool Write (const juce::AudioBuffer<float>& block);
    // The same from `frames` interleaved frames of `channels` channels.
    bool WriteInterleaved (const float* data, size_t frames, size_t channels);
    // Copies `n` samples per channel into `dest` (n × channels floats: interleaved when the
    // output flag is set, else channel c at c × n) and removes them; false, touching nothing,
    // when the ring is empty or holds fewer than `n`. Missing slot channels read 0.
    bool Read (float* dest, size_t n);
    // Copies `n` samples per channel planar into `dest` (channels beyond the ring's are left
    // alone; `dest` must hold at least `n` samples); false as for Read.
    bool Read (juce::AudioBuffer<float>& dest, size_t n);

    // True when no slot is waiting to be read.
    bool IsEmpty() const;
    // True when every slot holds a block not yet read.
    bool IsFull() const;
    // Samples per channel stored and not yet read.
    size_t GetAvailable() const;
    // Slot count given to Init (0 for a ring of samples).
    size_t GetSlotCount() const { return m_slotCount; }
    // Samples per channel a ring of samples holds at most (0 for a ring of slots).
    size_t GetCapacity() const { return m_capacity; }
    // Channels that reads deliver.
    size_t GetChannels() const { return m_channels; }
    // Whether reads deliver interleaved samples.
    bool IsOutputInterleaved() const { return m_outputInterleaved; }
    // Next slot to fill and slot being read.
    size_t GetWriteIndex() const;
    size_t GetReadIndex() const;

private:
    template <typename Sink>
    bool readInto (size_t n, Sink&& sink);
    template <typename Sink>
    bool readSamples (size_t n, Sink&& sink);
    template <typename Source>
    bool writeSamples (size_t n, Source&& source);
    static size_t slotSamples (const Slot& slot, size_t ringChannels);

    // Samples per channel in one chunk of a ring of samples.
    static constexpr size_t kChunkSamples = 4096;

    std::vector<Slot> m_slots;
    bool m_slotDataInterleaved = false;
    bool m_outputInterleaved = false;
    size_t m_readOffset = 0; // consumer only
    size_t m_slotCount = 0;
    size_t m_channels = 0;
    // Total slots pushed and consumed since Init; their difference is the fill.
    std::atomic<uint64_t> m_written { 0 };
    std::atomic<uint64_t> m_read { 0 };
    std::atomic<size_t> m_available { 0 };
    // Ring of samples: capacity, storage (whole chunks, at least the capacity) and the chunks,
    // each `channels` planar runs of kChunkSamples; a chunk is made by the producer before the
    // write count that first covers it is published. Counts are in samples then.
    size_t m_capacity = 0;
    size_t m_storage = 0;
    std::vector<std::unique_ptr<float[]>> m_chunks;
};
