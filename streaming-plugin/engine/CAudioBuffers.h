#pragma once
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <variant>
#include <vector>

// A ring of whole blocks between one producer thread and one consumer thread, read back in
// runs of any length. Producer: Push. Consumer: Read. Init only while neither runs.
//
// Slots are published in order: the producer fills a slot, then advances its write count,
// then raises the available sample count; the consumer reads only samples already counted
// and hands a slot back by advancing its read count after it is done with it. So the ring
// never reports samples that are not yet readable and never reuses a slot still being read.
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
    // Moves `block` into the next slot; drops it when the ring is full or has no slots.
    // Returns true when it was stored.
    bool Push (juce::AudioBuffer<float> block);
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
    size_t GetAvailable() const { return m_available.load (std::memory_order_acquire); }
    // Slot count given to Init.
    size_t GetSlotCount() const { return m_slotCount; }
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
    static size_t slotSamples (const Slot& slot, size_t ringChannels);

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
};
