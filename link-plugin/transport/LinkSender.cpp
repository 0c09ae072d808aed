#include "LinkSender.h"
#include "CSharedMemoryIPC.h"
#include "LinkClock.h"

#include <vdsp/VectorOps.h>

#include <cstring>

namespace tolvane::link {

namespace {

constexpr std::uint32_t kMidiEventHeader = 6;   // 32-bit sample position, 16-bit byte count

bool isLeftOut (const juce::MidiMessageMetadata& m) noexcept
{
    return m.numBytes > LinkSender::kMaxSysExBytes && m.data[0] == 0xF0;
}

// True when the event belongs to the chunk [start, start + count) of the block; events before
// the block go to the first chunk, events past its end to the last.
bool inChunk (int position, int start, int count, bool lastChunk) noexcept
{
    return (position >= start || start == 0) && (position < start + count || lastChunk);
}

} // namespace

void LinkSender::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool mute) noexcept
{
    const auto now = LinkClock::now();   // one clock read serves the beats and the record
    m_ipc.stampSenderBlock (now);

    auto* own = m_ipc.ownSender();
    const int numSamples = buffer.getNumSamples();
    if (own != nullptr && own->audio != nullptr && own->slotInfo != nullptr && own->midi != nullptr && numSamples > 0)
    {
        // A block longer than the record's slots goes into consecutive slots.
        const int slotSize = static_cast<int> (own->geometry.blockSize);
        for (int start = 0; start < numSamples; start += slotSize)
        {
            const int count = std::min (slotSize, numSamples - start);
            writeSlot (*own, buffer, start, count, start + count >= numSamples, midi, now);
        }
    }

    if (mute)
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();
        midi.clear();
    }
}

void LinkSender::writeSlot (CSenderLocalData& own, const juce::AudioBuffer<float>& buffer, int start, int count,
                            bool lastChunk, const juce::MidiBuffer& midi, std::uint32_t now) noexcept
{
    const auto& g = own.geometry;
    auto& bank = own.seenSelector == 0 ? own.descriptor->bankA : own.descriptor->bankB;

    // MIDI of this chunk, in JUCE's byte form, as far as it fits the whole MIDI region.
    std::uint64_t midiLength = 0;
    for (const auto m : midi)
    {
        if (! inChunk (m.samplePosition, start, count, lastChunk) || isLeftOut (m))
            continue;
        const std::uint64_t size = kMidiEventHeader + static_cast<std::uint32_t> (m.numBytes);
        if (midiLength + size > g.midiBytes)
            break;
        midiLength += size;
    }

    // Values in the segment can be overwritten by anyone who maps it: bring them into range.
    std::uint64_t cursor = loadRelaxed (bank.midiCursor);
    if (cursor + midiLength > g.midiBytes)
        cursor = 0;
    std::uint32_t slot = loadRelaxed (bank.writeSlot);
    if (slot >= g.numSlots)
        slot = 0;

    const int hostChannels = buffer.getNumChannels();
    for (std::uint32_t c = 0; c < g.numChannels; ++c)
    {
        float* dst = own.audio + g.sampleIndex (slot, c);
        if (static_cast<int> (c) < hostChannels)
            std::memcpy (dst, buffer.getReadPointer (static_cast<int> (c), start), sizeof (float) * static_cast<size_t> (count));
        else
            vdsp::clear (dst, static_cast<size_t> (count));
    }

    std::uint8_t* out = own.midi + cursor;
    std::uint64_t written = 0;
    for (const auto m : midi)
    {
        if (! inChunk (m.samplePosition, start, count, lastChunk) || isLeftOut (m))
            continue;
        const std::uint64_t size = kMidiEventHeader + static_cast<std::uint32_t> (m.numBytes);
        if (written + size > midiLength)
            break;
        const std::int32_t position = m.samplePosition - start;
        const auto numBytes = static_cast<std::uint16_t> (m.numBytes);
        std::memcpy (out + written, &position, 4);
        std::memcpy (out + written + 4, &numBytes, 2);
        std::memcpy (out + written + kMidiEventHeader, m.data, numBytes);
        written += size;
    }

    auto& info = own.slotInfo[slot];
    storeRelaxed (info.numSamples, static_cast<std::uint32_t> (count));
    storeRelaxed (info.midiOffset, static_cast<std::uint32_t> (cursor));
    storeRelaxed (info.midiLength, static_cast<std::uint32_t> (midiLength));
    storeRelaxed (bank.midiCursor, static_cast<std::uint32_t> (cursor + midiLength));

    const std::uint32_t next = (slot + 1) % g.numSlots;
    if (next == 0)
        storeRelaxed (bank.wrapped, std::uint8_t (1));
    storeRelaxed (own.descriptor->lastWriteTime, now);
    storeRelaxed (own.descriptor->samplesWritten, loadRelaxed (own.descriptor->samplesWritten) + static_cast<std::uint32_t> (count));
    storeRelease (bank.writeSlot, next);   // last: readers that see it also see the slot
}

} // namespace tolvane::link
