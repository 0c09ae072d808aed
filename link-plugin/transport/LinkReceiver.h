#pragma once
// The receiving path of a link instance in the product's host application: on every block it
// reads the newest slots of every sender record, converts them to its own rate when they
// differ, queues them per sender and replaces the host block with the sum of every sender that
// has a whole block queued. The sender's MIDI is not passed on. Runs on the audio thread; in
// the steady state it takes no lock and allocates nothing.
#include "TolvaneLinkBus.h"

#include <vector>

namespace tolvane::link {

class CSharedMemoryIPC;
struct CSenderLocalData;
struct RecordGeometry;

class LinkReceiver
{
public:
    // `ipc` is the instance's segment object; it must outlive this receiver.
    explicit LinkReceiver (CSharedMemoryIPC& ipc);

    // Processing stopped: the host's rate, its largest block and the output channel count.
    // Empties the buses and sizes the work memory.
    void prepare (double sampleRate, int maxBlockSize, int outputChannels);
    // Drops every bus (queues, read state, converters): after an attach, a detach or a release.
    void reset() noexcept;
    // Audio thread. While the segment's sender beat is fresh, replaces `buffer` with the mix of
    // the senders (silence when none has a whole block) and empties `midi`: true. Otherwise
    // leaves both untouched: false.
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;
    // Number of senders the last block walked.
    int senderBusCount() const noexcept { return m_senderBusCount; }

    // Sample rates a record is played at. A record claiming a rate outside them, or needing a
    // conversion from or to a receiver rate outside them, is heard as silence: its conversion
    // could cost the audio thread without bound.
    static constexpr std::uint32_t kMinSampleRate = 8000;
    static constexpr std::uint32_t kMaxSampleRate = 384000;

private:
    void readSender (std::size_t index, TolvaneLinkBus& bus, int numSamples) noexcept;
    void convertPart (CSenderLocalData& sender, TolvaneLinkBus& bus, int wanted) noexcept;
    void pointAt (const CSenderLocalData& sender, std::uint32_t from) noexcept;
    int busCapacity() const noexcept;
    bool isPlayable (std::uint32_t senderRate) const noexcept;
    bool needsConversion (const RecordGeometry& geometry) const noexcept;

    static constexpr long kConvertChunkFrames = 4096;   // converter output per call
    static constexpr int kMaxQueueFrames = 1 << 20;     // largest queue per sender (about 22 s at 48 kHz)

    CSharedMemoryIPC& m_ipc;
    std::vector<TolvaneLinkBus> m_buses;
    juce::AudioBuffer<float> m_workBuffer;
    int m_workChannels = 0;
    int m_senderBusCount = 0;
    int m_outputChannels = 2;
    int m_maxBlockSize = 0;
    std::uint32_t m_sampleRate = 0;
    bool m_walkedThisBlock = false;
    std::vector<const float*> m_channelPointers;
    std::vector<float> m_convertIn, m_convertOut;
};

} // namespace tolvane::link
