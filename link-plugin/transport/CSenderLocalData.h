#pragma once
// One instance's local view of one sender record of the segment.
#include "RecordGeometry.h"

namespace tolvane::link {

struct CSenderLocalData
{
    std::uint32_t recordOffset = 0;          // R: where the record starts in the segment
    std::uint32_t recordSize = 0;            // its size as read when it was mapped (never changes)
    std::uint8_t* record = nullptr;          // the whole mapped record, null when not mapped
    SenderDescriptor* descriptor = nullptr;  // the record's descriptor (start of `record`)
    SenderSlotInfo* slotInfo = nullptr;      // regions of the current bank, null when not valid
    float* audio = nullptr;
    std::uint8_t* midi = nullptr;
    RecordGeometry geometry;                 // validated shape the region pointers were made from
    int readSlot = -1;                       // slot a receiver read last, -1 for none
    std::uint32_t readFrames = 0;            // samples of readSlot the receiver took
    std::uint32_t unconverted = 0;           // of those, still to go through its rate converter
    std::uint32_t seenSelector = 0;          // bankSelector the regions were made for
    std::uint32_t position = 0;              // sender samples consumed, on the samplesWritten scale

    // Re-derives the region pointers from the record's current bank; false (regions null) when
    // the bank does not describe a valid ring inside this record.
    bool mapCurrentBank() noexcept
    {
        slotInfo = nullptr;
        audio = nullptr;
        midi = nullptr;
        if (descriptor == nullptr)
            return false;
        seenSelector = loadAcquire (descriptor->bankSelector);
        const auto& bank = seenSelector == 0 ? descriptor->bankA : descriptor->bankB;
        if (! RecordGeometry::fromBank (bank, recordSize, geometry))
            return false;
        slotInfo = reinterpret_cast<SenderSlotInfo*> (record + geometry.slotInfoOffset);
        audio = reinterpret_cast<float*> (record + geometry.audioOffset);
        midi = record + geometry.midiOffset;
        return true;
    }
};

} // namespace tolvane::link
