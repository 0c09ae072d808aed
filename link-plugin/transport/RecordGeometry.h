#pragma once
// The validated shape of one parameter bank of a sender record. Every value is read from the
// segment once and checked against the record's size before any pointer is made from it, so
// a corrupt or hostile bank can never send a copy outside the record.
#include "SharedMemoryLayout.h"

namespace tolvane::link {

struct RecordGeometry
{
    std::uint32_t blockSize = 0;      // samples per slot
    std::uint32_t numChannels = 0;    // channels per slot
    std::uint32_t sampleRate = 0;     // whole hertz, may be 0
    std::uint32_t numSlots = 0;       // slots in the ring, at least 1 when valid
    std::uint32_t midiBytes = 0;      // size of the MIDI region
    std::uint32_t slotInfoOffset = 0; // region offsets from the record's start
    std::uint32_t audioOffset = 0;
    std::uint32_t midiOffset = 0;

    // Reads `bank` once; true when its regions fit a record of `recordSize` bytes and the
    // slots fit the audio and slot-info regions.
    static bool fromBank (const SenderStreamParams& bank, std::uint64_t recordSize, RecordGeometry& out) noexcept;
    // Float index of channel `channel` of slot `slot` in the audio region.
    std::uint64_t sampleIndex (std::uint32_t slot, std::uint32_t channel) const noexcept
    {
        return (std::uint64_t (slot) * numChannels + channel) * blockSize;
    }
};

} // namespace tolvane::link
