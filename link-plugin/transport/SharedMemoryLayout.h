#pragma once
// Binary layout of the link segment shared between plug-in instances of several processes.
// Every offset and size here is part of the format other instances speak: the static_asserts
// below pin them. Fields are native-endian; samples are 32-bit floats.
#include <cstddef>
#include <cstdint>

namespace tolvane::link {

// Names of the two shared objects of one session (prefixed by CSharedMemoryIPC's name prefix).
constexpr const char* kSegmentNameStem = "pvlinkmem_";
constexpr const char* kMutexNameStem = "pvlinksync_";

constexpr std::uint32_t kHeaderSize = 32;
constexpr std::uint32_t kSegmentVersion = 1;
constexpr std::uint32_t kHeaderMagic = 0xDAD1;
constexpr std::uint32_t kDescriptorSize = 112;
constexpr std::uint32_t kRecordMagic = 0x133EDCE;
constexpr std::uint32_t kSlotInfoEntrySize = 12;
constexpr std::uint32_t kMidiBytesPerSlot = 128;
constexpr std::uint32_t kAudioBytesPerChannel = 0x30000;        // room for 49152 samples
constexpr std::uint32_t kRingSamples = kAudioBytesPerChannel / 4;
constexpr std::uint32_t kBeatLimitMs = 650;                      // a beat is fresh up to this age
// `inUse` of a record while an instance fills it: neither free (0) nor readable (1), so readers
// and claimers of every build leave it alone until the claim is complete.
constexpr std::uint8_t kClaimingInUse = 2;

// Our own bounds on values read from a segment another process may have written.
constexpr std::uint32_t kMaxChannels = 128;                      // also libsamplerate's limit
constexpr std::uint32_t kMaxSenders = 64;
constexpr std::uint64_t kMaxRecordSize = kDescriptorSize + std::uint64_t (kMaxChannels) * kAudioBytesPerChannel
                                         + std::uint64_t (kRingSamples) * (kSlotInfoEntrySize + kMidiBytesPerSlot) + 16;

struct SharedMemoryHeader
{
    std::uint32_t headerSize;    // 32, written by every instance that maps the header
    std::uint32_t version;       // 1 once a sender attached
    std::uint32_t magic;         // kHeaderMagic, written with version
    std::int32_t attachCount;    // attached instances of both roles
    std::uint32_t heartbeat;     // last stamp of any attached instance
    std::uint32_t senderBeat;    // last stamp of any sending instance
    std::uint32_t receiverBeat;  // last stamp of any receiving instance
    std::uint32_t senderCount;   // sender records in the segment
};

struct SenderStreamParams
{
    std::uint32_t blockSize;     // samples per slot
    std::uint32_t numChannels;   // channels per slot
    std::uint32_t sampleRate;    // whole hertz
    std::uint32_t numSlots;      // slots in the ring
    std::uint32_t writeSlot;     // next slot the sender writes
    std::uint32_t midiCursor;    // where the next block's MIDI goes in the MIDI region
    std::uint8_t wrapped;        // 1 once writeSlot went back to 0
    std::uint8_t reserved[3];
    std::uint32_t audioBytes;    // size of the audio region
    std::uint32_t slotInfoBytes; // size of the slot-info region
    std::uint32_t midiBytes;     // size of the MIDI region
};

struct SenderDescriptor
{
    std::uint8_t inUse;          // 1 while a sending instance owns the record
    std::uint8_t reserved0[3];
    std::uint32_t recordSize;    // bytes from this descriptor to the next record
    std::uint32_t lastWriteTime; // time stamp of the last block
    std::uint32_t samplesWritten;// samples per channel written since the claim (wraps)
    std::uint32_t bankSelector;  // 0: bank A is current, else bank B
    SenderStreamParams bankA;
    SenderStreamParams bankB;
    std::uint32_t magic;         // kRecordMagic
    std::uint64_t owner;         // RecordOwner word of the claiming process; 0: not known
};

struct SenderSlotInfo
{
    std::uint32_t numSamples;    // samples written into the slot
    std::uint32_t midiOffset;    // offset of the slot's MIDI in the MIDI region
    std::uint32_t midiLength;    // bytes of MIDI for the slot
};

static_assert (sizeof (SharedMemoryHeader) == 32);
static_assert (offsetof (SharedMemoryHeader, attachCount) == 12);
static_assert (offsetof (SharedMemoryHeader, heartbeat) == 16);
static_assert (offsetof (SharedMemoryHeader, senderBeat) == 20);
static_assert (offsetof (SharedMemoryHeader, receiverBeat) == 24);
static_assert (offsetof (SharedMemoryHeader, senderCount) == 28);
static_assert (sizeof (SenderStreamParams) == 40);
static_assert (offsetof (SenderStreamParams, writeSlot) == 16);
static_assert (offsetof (SenderStreamParams, midiCursor) == 20);
static_assert (offsetof (SenderStreamParams, wrapped) == 24);
static_assert (offsetof (SenderStreamParams, audioBytes) == 28);
static_assert (offsetof (SenderStreamParams, slotInfoBytes) == 32);
static_assert (offsetof (SenderStreamParams, midiBytes) == 36);
static_assert (sizeof (SenderDescriptor) == kDescriptorSize);
static_assert (offsetof (SenderDescriptor, recordSize) == 4);
static_assert (offsetof (SenderDescriptor, lastWriteTime) == 8);
static_assert (offsetof (SenderDescriptor, samplesWritten) == 12);
static_assert (offsetof (SenderDescriptor, bankSelector) == 16);
static_assert (offsetof (SenderDescriptor, bankA) == 20);
static_assert (offsetof (SenderDescriptor, bankB) == 60);
static_assert (offsetof (SenderDescriptor, magic) == 100);
static_assert (offsetof (SenderDescriptor, owner) == 104);
static_assert (sizeof (SenderSlotInfo) == kSlotInfoEntrySize);

// Rounds up to a multiple of 16, in 64 bits so that values read from a segment cannot wrap.
constexpr std::uint64_t roundUp16 (std::uint64_t v) { return (v + 15) & ~std::uint64_t (15); }

// Sizes of a record fixed at claim from its channel count and block size.
struct RecordSizes
{
    std::uint32_t audioBytes = 0;
    std::uint32_t numSlots = 0;
    std::uint32_t slotInfoBytes = 0;
    std::uint32_t midiBytes = 0;
    std::uint32_t recordSize = 0;

    // Sizes for C channels of B-sample blocks; numSlots is 0 when no slot fits (or C is 0).
    static constexpr RecordSizes forStream (std::uint32_t channels, std::uint32_t blockSize)
    {
        RecordSizes s;
        if (channels == 0 || blockSize == 0 || channels > kMaxChannels)
            return s;
        s.audioBytes = channels * kAudioBytesPerChannel;
        s.numSlots = s.audioBytes / (channels * blockSize * 4);
        s.slotInfoBytes = static_cast<std::uint32_t> (roundUp16 (std::uint64_t (s.numSlots) * kSlotInfoEntrySize));
        s.midiBytes = s.numSlots * kMidiBytesPerSlot;
        s.recordSize = kDescriptorSize + s.slotInfoBytes + s.audioBytes + s.midiBytes;
        return s;
    }
};

static_assert (RecordSizes::forStream (2, 512).numSlots == 96);
static_assert (RecordSizes::forStream (2, 512).recordSize == 406768);
static_assert (RecordSizes::forStream (16, 256).numSlots == 192);

// Atomic access to aligned 32-bit fields of a mapping other processes write at the same time.
inline std::uint32_t loadAcquire (const std::uint32_t& f) noexcept { return __atomic_load_n (&f, __ATOMIC_ACQUIRE); }
inline std::uint32_t loadRelaxed (const std::uint32_t& f) noexcept { return __atomic_load_n (&f, __ATOMIC_RELAXED); }
inline std::uint8_t loadRelaxed (const std::uint8_t& f) noexcept { return __atomic_load_n (&f, __ATOMIC_RELAXED); }
inline std::int32_t loadRelaxed (const std::int32_t& f) noexcept { return __atomic_load_n (&f, __ATOMIC_RELAXED); }
inline std::uint64_t loadAcquire (const std::uint64_t& f) noexcept { return __atomic_load_n (&f, __ATOMIC_ACQUIRE); }
inline void storeRelease (std::uint32_t& f, std::uint32_t v) noexcept { __atomic_store_n (&f, v, __ATOMIC_RELEASE); }
inline void storeRelaxed (std::uint32_t& f, std::uint32_t v) noexcept { __atomic_store_n (&f, v, __ATOMIC_RELAXED); }
inline void storeRelaxed (std::uint8_t& f, std::uint8_t v) noexcept { __atomic_store_n (&f, v, __ATOMIC_RELAXED); }
inline void storeRelaxed (std::int32_t& f, std::int32_t v) noexcept { __atomic_store_n (&f, v, __ATOMIC_RELAXED); }
inline void storeRelease (std::uint8_t& f, std::uint8_t v) noexcept { __atomic_store_n (&f, v, __ATOMIC_RELEASE); }
inline void storeRelease (std::uint64_t& f, std::uint64_t v) noexcept { __atomic_store_n (&f, v, __ATOMIC_RELEASE); }
// Compare-and-swap between processes: true when `f` held `expected` and now holds `v`; else
// `expected` receives what `f` holds.
template <typename T>
inline bool compareAndSwap (T& f, T& expected, T v) noexcept
{
    return __atomic_compare_exchange_n (&f, &expected, v, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

} // namespace tolvane::link
