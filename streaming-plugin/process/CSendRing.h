#pragma once
#include "StreamTypes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// What a packet header takes from the moment its block was rendered.
struct CSendBlockInfo
{
    int64_t position = 0;                    // host position at the start of the block
    uint32_t sampleRate = 0;                 // host rate, truncated
    uint32_t samples = 0;                    // samples per channel in the block
    float gain = 1.0f;                       // applied to the samples when they are packed
    EStreamType type = EStreamType::none;    // stream type in force for the block
    uint8_t flags = 0;                       // header byte 5: playing, recording, muted
};

// Host blocks on their way from the audio thread to the send worker: the samples of a fixed
// number of channels in one circular buffer per channel, counted in samples whatever the block
// lengths, and one record per block with its header values. One producer (the audio thread),
// one consumer (the send worker); neither locks, and pushing never allocates.
class CSendRing
{
public:
    // Room for at least `capacity` samples per channel and the blocks they may come in; drops
    // whatever was queued. Neither side may run meanwhile.
    void Init (size_t channels, size_t capacity);
    // Channels a block must bring.
    size_t GetChannels() const { return m_channels; }
    // Samples per channel the ring holds at most.
    size_t GetCapacity() const { return m_mask + 1; }

    // Producer: queues `info.samples` samples of channels [firstChannel, firstChannel + channels)
    // of `block` (silence for a block marked clear) with `info`; false, queueing nothing, when
    // the ring lacks room or the block has too few channels or samples.
    bool Push (const juce::AudioBuffer<float>& block, int firstChannel, const CSendBlockInfo& info);

    // Consumer: the oldest block not yet wholly taken, and how many of its samples were taken.
    bool Front (CSendBlockInfo& info, size_t& taken) const;
    // Consumer: copies the next `count` samples of `channel` of the front block, times `gain`,
    // to `dst`, `stride` floats apart. `count` must not exceed what the front block has left.
    void Copy (size_t channel, size_t count, float* dst, size_t stride, float gain) const;
    // Consumer: takes `count` samples of the front block; the block leaves once wholly taken.
    void Take (size_t count);

    // Samples per channel queued and not yet taken (any thread; a snapshot).
    size_t GetQueued() const;

private:
    size_t m_channels = 0;
    size_t m_mask = 0;                       // sample capacity - 1 (a power of two)
    size_t m_recordMask = 0;                 // record capacity - 1
    std::vector<float> m_samples;            // channel c at [c * capacity, (c + 1) * capacity)
    std::vector<CSendBlockInfo> m_records;
    std::atomic<uint64_t> m_sampleWrite { 0 }, m_sampleRead { 0 };
    std::atomic<uint64_t> m_recordWrite { 0 }, m_recordRead { 0 };
    size_t m_frontTaken = 0;                 // consumer only
};
