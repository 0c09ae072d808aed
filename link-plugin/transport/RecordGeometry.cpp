/*
 * Turns a bank's raw sizes into region offsets, checking first the ranges, then the slots against
 * their regions, then the regions against the record.
 */
#include "RecordGeometry.h"

namespace tolvane::link {

bool RecordGeometry::fromBank (const SenderStreamParams& bank, std::uint64_t recordSize, RecordGeometry& out) noexcept
{
    // Filled locally, so a refused bank leaves `out` as it was.
    RecordGeometry g;
    g.blockSize = loadRelaxed (bank.blockSize);
    g.numChannels = loadRelaxed (bank.numChannels);
    g.sampleRate = loadRelaxed (bank.sampleRate);
    g.numSlots = loadRelaxed (bank.numSlots);
    g.midiBytes = loadRelaxed (bank.midiBytes);
    const std::uint64_t audioBytes = loadRelaxed (bank.audioBytes);
    const std::uint64_t slotInfoBytes = loadRelaxed (bank.slotInfoBytes);

    // Zero slots would make the sender's modulo divide by zero, and a zero block size would keep
    // its chunk loop from advancing.
    if (g.blockSize == 0 || g.blockSize > kRingSamples || g.numChannels == 0 || g.numChannels > kMaxChannels
        || g.numSlots == 0 || g.numSlots > kRingSamples)
        return false;
    // Four slots of two channels and 512 samples need 16384 bytes; a larger region passes.
    if (std::uint64_t (g.numSlots) * g.numChannels * g.blockSize * sizeof (float) > audioBytes)
        return false;
    if (std::uint64_t (g.numSlots) * kSlotInfoEntrySize > slotInfoBytes)
        return false;

    const std::uint64_t slotInfoOffset = kDescriptorSize;
    const std::uint64_t audioOffset = slotInfoOffset + roundUp16 (slotInfoBytes);
    const std::uint64_t midiOffset = audioOffset + roundUp16 (audioBytes);
    if (midiOffset + roundUp16 (g.midiBytes) > recordSize || recordSize > kMaxRecordSize)
        return false;

    // Narrowed only after the check against recordSize, itself capped by kMaxRecordSize.
    g.slotInfoOffset = static_cast<std::uint32_t> (slotInfoOffset);
    g.audioOffset = static_cast<std::uint32_t> (audioOffset);
    g.midiOffset = static_cast<std::uint32_t> (midiOffset);
    out = g;
    return true;
}

} // namespace tolvane::link
