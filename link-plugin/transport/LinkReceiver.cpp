#include "LinkReceiver.h"
#include "CSharedMemoryIPC.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace tolvane::link {

LinkReceiver::LinkReceiver (CSharedMemoryIPC& ipc) : m_ipc (ipc)
{
    m_buses.reserve (kMaxSenders);
    m_channelPointers.resize (kMaxChannels);
}

void LinkReceiver::prepare (double sampleRate, int maxBlockSize, int outputChannels)
{
    reset();
    m_buses.reserve (kMaxSenders);
    m_sampleRate = sampleRate > 0.0 && sampleRate < 4.0e9 ? static_cast<std::uint32_t> (sampleRate) : 0;
    m_maxBlockSize = std::max (1, maxBlockSize);
    m_outputChannels = std::max (1, outputChannels);
    m_workBuffer.setSize (m_outputChannels, m_maxBlockSize);
    m_workBuffer.clear();
    m_workChannels = m_outputChannels;
    // Room for a typical sender's block before and after conversion; larger ones grow once.
    m_convertIn.reserve (static_cast<size_t> (16 * std::max (m_maxBlockSize, 4096)));
    m_convertOut.reserve (static_cast<size_t> (32 * std::max (m_maxBlockSize, 4096)));
}

void LinkReceiver::reset() noexcept
{
    m_buses.clear();
    m_senderBusCount = 0;
    for (auto& s : m_ipc.senders())   // what was read but not yet converted went with the buses
    {
        s.readSlot = -1;
        s.unconverted = 0;
    }
}

int LinkReceiver::busCapacity() const noexcept
{
    // The reading loop stops once a whole host block is queued, so the queue holds at most one
    // host block plus one sender slot read at the receiver's rate, or one converter output
    // piece (slots to convert are converted a part at a time); it grows for a sender whose
    // slot is larger than this.
    return 2 * m_maxBlockSize + 16384;
}

bool LinkReceiver::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    if (m_ipc.mode() != CSharedMemoryIPC::kReceiving || ! m_ipc.isSenderBeatFreshOnAudioThread())
        return false;

    const int numSamples = buffer.getNumSamples();
    if (numSamples > m_maxBlockSize)
    {
        // The host broke its promise: grow once, starting the queues afresh.
        m_maxBlockSize = numSamples;
        m_buses.clear();
    }

    // The first delivering bus overwrites the work buffer; it is cleared only when none does.
    m_workBuffer.setSize (m_outputChannels, numSamples, false, false, true);
    m_workChannels = m_outputChannels;

    auto* header = m_ipc.header();
    auto& senders = m_ipc.senders();
    const std::uint32_t announced = header != nullptr ? std::min (loadRelaxed (header->senderCount), kMaxSenders) : 0;
    const std::size_t count = std::max<std::size_t> (senders.size(), announced);
    m_senderBusCount = static_cast<int> (count);

    if (m_buses.size() < count)
    {
        m_buses.resize (count);
        for (auto& bus : m_buses)
            if (! bus.isInitialised())
                bus.initialise (m_outputChannels, busCapacity());
    }

    m_walkedThisBlock = false;
    for (std::size_t i = 0; i < count; ++i)
        readSender (i, m_buses[i], numSamples);

    bool delivered = false;
    for (auto& bus : m_buses)
    {
        if (! bus.isInitialised() || bus.queuedSamples() < numSamples)
            continue;
        bus.pop (m_workBuffer, numSamples, delivered);
        delivered = true;
    }
    if (! delivered)
        m_workBuffer.clear();
    midi.clear();

    // Into the host's own channels, in place.
    const int hostChannels = buffer.getNumChannels();
    for (int c = 0; c < hostChannels; ++c)
    {
        if (c < m_workChannels && delivered)
            buffer.copyFrom (c, 0, m_workBuffer, c, 0, numSamples);
        else
            buffer.clear (c, 0, numSamples);
    }
    return true;
}

void LinkReceiver::readSender (std::size_t index, TolvaneLinkBus& bus, int numSamples) noexcept
{
    auto* header = m_ipc.header();
    auto& senders = m_ipc.senders();
    std::uint32_t reads = 0;

    while (bus.queuedSamples() < numSamples)
    {
        m_ipc.stampReceiverRead();
        if (header == nullptr || loadRelaxed (header->version) != kSegmentVersion || loadRelaxed (header->magic) != kHeaderMagic)
            return;
        if (! m_walkedThisBlock && senders.size() < std::min (loadRelaxed (header->senderCount), kMaxSenders))
        {
            m_walkedThisBlock = true;   // one walk per block at most, whatever the header claims
            m_ipc.BuildExistingSenders (false);
        }
        if (index >= senders.size())
            return;

        auto& s = senders[index];
        const auto forget = [&s] { s.readSlot = -1; s.unconverted = 0; };
        if (! m_ipc.isSenderBeatFreshOnAudioThread() || s.descriptor == nullptr
            || __atomic_load_n (&s.descriptor->inUse, __ATOMIC_ACQUIRE) != 1)
        {
            forget();
            return;
        }
        if (s.slotInfo == nullptr || s.seenSelector != loadAcquire (s.descriptor->bankSelector))
        {
            forget();
            if (! s.mapCurrentBank())
                return;
        }

        const auto& g = s.geometry;
        if (! isPlayable (g.sampleRate))
        {
            forget();
            return;
        }

        // The slot in hand is converted only as far as this block needs: a slot may become far
        // more than a block at the receiver's rate, and the rest waits for the next blocks.
        if (s.unconverted > 0)
        {
            convertPart (s, bus, numSamples - bus.queuedSamples());
            continue;
        }

        const auto& bank = s.seenSelector == 0 ? s.descriptor->bankA : s.descriptor->bankB;
        const std::uint32_t writeSlot = loadAcquire (bank.writeSlot);
        if (writeSlot == 0 && loadRelaxed (bank.wrapped) == 0)
            return;
        if (writeSlot >= g.numSlots)
        {
            forget();
            return;
        }

        const std::uint32_t written = loadRelaxed (s.descriptor->samplesWritten);
        const std::uint32_t block = m_ipc.attachBlockSize();
        const bool resync = s.readSlot < 0 || s.position > written || written > s.position + 3 * block;
        const std::uint32_t slot = resync ? (g.numSlots + writeSlot - 1) % g.numSlots
                                          : (static_cast<std::uint32_t> (s.readSlot) + 1) % g.numSlots;
        if (slot == writeSlot)
            return;

        s.readSlot = static_cast<int> (slot);
        s.readFrames = std::min (loadRelaxed (s.slotInfo[slot].numSamples), g.blockSize);
        s.position = resync ? written : s.position + s.readFrames;
        if (needsConversion (g))
        {
            s.unconverted = s.readFrames;
        }
        else
        {
            // A sender whose slot does not fit next to a host block gets a larger queue (once,
            // at first contact or after a re-claim with a larger block).
            const int needed = std::min (2 * m_maxBlockSize + static_cast<int> (g.blockSize), kMaxQueueFrames);
            if (bus.capacity() < needed)
                bus.grow (needed);
            pointAt (s, 0);
            bus.push (m_channelPointers.data(), static_cast<int> (g.numChannels), static_cast<int> (s.readFrames));
        }

        if (++reads >= g.numSlots)   // a ring read once round is all there is
            return;
    }
}

void LinkReceiver::pointAt (const CSenderLocalData& s, std::uint32_t from) noexcept
{
    const auto& g = s.geometry;
    for (std::uint32_t c = 0; c < g.numChannels; ++c)
        m_channelPointers[c] = s.audio + g.sampleIndex (static_cast<std::uint32_t> (s.readSlot), c) + from;
}

void LinkReceiver::convertPart (CSenderLocalData& s, TolvaneLinkBus& bus, int wanted) noexcept
{
    const auto& g = s.geometry;
    const int channels = static_cast<int> (g.numChannels);
    const std::uint32_t from = s.readFrames - s.unconverted;
    const double ratio = double (m_sampleRate) / double (g.sampleRate);

    // About the input that makes the samples wanted, and a little more for the converter's
    // filter; never the whole of a long slot at once.
    const auto enough = static_cast<std::uint32_t> (std::ceil (double (std::max (wanted, 1)) / ratio)) + 2;
    const std::uint32_t frames = std::min (s.unconverted, enough);
    pointAt (s, from);
    s.unconverted -= frames;

    auto* converter = bus.converterFor (channels);
    if (converter == nullptr || src_error (converter) != 0)
    {
        bus.push (m_channelPointers.data(), channels, static_cast<int> (frames));   // heard at the sender's rate
        return;
    }

    // Grows only when a sender with more channels than any before appears.
    const auto inSize = static_cast<size_t> (frames) * static_cast<size_t> (channels);
    const auto outSize = static_cast<size_t> (kConvertChunkFrames) * static_cast<size_t> (channels);
    if (m_convertIn.size() < inSize)
        m_convertIn.resize (inSize);
    if (m_convertOut.size() < outSize)
        m_convertOut.resize (outSize);
    for (std::uint32_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            m_convertIn[f * static_cast<size_t> (channels) + static_cast<size_t> (c)] = m_channelPointers[static_cast<size_t> (c)][f];

    // Everything the converter can make from this part comes out now, a piece at a time (input
    // it holds back is part of the next piece's output). Once the queue refuses a piece, the
    // rest of the slot could only be dropped: stop there and start the converter afresh.
    const float* in = m_convertIn.data();
    long inputLeft = static_cast<long> (frames);
    bool first = true;
    while (inputLeft > 0)
    {
        SRC_DATA data {};
        data.data_in = in;
        data.data_out = m_convertOut.data();
        data.input_frames = inputLeft;
        data.output_frames = kConvertChunkFrames;
        data.src_ratio = ratio;
        data.end_of_input = 0;
        if (src_process (converter, &data) != 0)
        {
            if (first)
                bus.push (m_channelPointers.data(), channels, static_cast<int> (frames));
            return;
        }
        first = false;
        if (! bus.pushInterleaved (m_convertOut.data(), channels, static_cast<int> (data.output_frames_gen)))
        {
            src_reset (converter);
            s.unconverted = 0;
            return;
        }
        if (data.input_frames_used == 0 && data.output_frames_gen == 0)
            return;
        in += data.input_frames_used * channels;
        inputLeft -= data.input_frames_used;
    }
}

bool LinkReceiver::isPlayable (std::uint32_t senderRate) const noexcept
{
    const auto inRange = [] (std::uint32_t rate) { return rate >= kMinSampleRate && rate <= kMaxSampleRate; };
    return inRange (senderRate) && (senderRate == m_sampleRate || inRange (m_sampleRate));
}

bool LinkReceiver::needsConversion (const RecordGeometry& g) const noexcept
{
    return g.sampleRate != m_sampleRate;   // both within the played rates (isPlayable)
}

} // namespace tolvane::link
