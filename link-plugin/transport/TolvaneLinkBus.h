#pragma once
// The reading state of one sender in a receiving instance: a queue of audio at the receiver's
// rate (a fixed sample FIFO with the receiver's channel count, allocated once when the bus is
// initialised) and the rate converter for that sender. Only the audio thread touches a bus.
#include <juce_audio_basics/juce_audio_basics.h>

typedef struct SRC_STATE_tag SRC_STATE;

namespace tolvane::link {

class TolvaneLinkBus
{
public:
    TolvaneLinkBus() = default;
    ~TolvaneLinkBus();
    TolvaneLinkBus (TolvaneLinkBus&& other) noexcept;
    TolvaneLinkBus& operator= (TolvaneLinkBus&& other) noexcept;
    TolvaneLinkBus (const TolvaneLinkBus&) = delete;
    TolvaneLinkBus& operator= (const TolvaneLinkBus&) = delete;

    // Allocates the queue: `channels` channels of `capacityFrames` frames, empty.
    void initialise (int channels, int capacityFrames);
    // Enlarges the queue to `capacityFrames`, keeping what is queued (allocates: only when a
    // sender with a larger slot appears). Without the memory the queue stays as it is.
    void grow (int capacityFrames) noexcept;
    // True once initialised with at least one channel.
    bool isInitialised() const noexcept { return m_channels > 0; }
    // Channel count of the blocks the bus hands out.
    int channels() const noexcept { return m_channels; }
    // Frames queued and not yet taken.
    int queuedSamples() const noexcept { return m_queued; }
    // Frames the queue can hold.
    int capacity() const noexcept { return m_capacity; }

    // Queues `frames` frames of `sourceChannels` planar channels (missing ones as silence,
    // extra ones ignored). A block that does not fit is dropped: false.
    bool push (const float* const* source, int sourceChannels, int frames) noexcept;
    // The same from interleaved frames.
    bool pushInterleaved (const float* source, int sourceChannels, int frames) noexcept;
    // Takes `frames` frames into `dest` (added when `add`, else copied), for the channels both
    // have; when copying, what the queue cannot fill is silenced.
    void pop (juce::AudioBuffer<float>& dest, int frames, bool add) noexcept;

    // The SINC_FASTEST converter for `channels` channels, made (or remade) when needed; null
    // when libsamplerate refuses the channel count.
    SRC_STATE* converterFor (int channels) noexcept;

private:
    void releaseConverter() noexcept;

    juce::AudioBuffer<float> m_queue;
    int m_channels = 0;
    int m_capacity = 0;
    int m_readPos = 0;
    int m_writePos = 0;
    int m_queued = 0;
    SRC_STATE* m_converter = nullptr;
    int m_converterChannels = 0;
};

} // namespace tolvane::link
