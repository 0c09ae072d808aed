#pragma once
#include <cstddef>
#include <cstdint>

// The fixed 24-byte little-endian header at the start of every binary message.
// Packets are read and written through these byte offsets; the record documents the layout.
struct StreamPacketHeader
{
    uint8_t version;      // always 1
    uint8_t headerLength; // offset of the payload; 24 from this sender
    uint8_t streamType;   // EStreamType
    uint8_t source;       // ESourceType
    uint8_t channels;     // channel count of the payload
    uint8_t flags;        // StreamPacketFlags
    uint8_t reserved[2];
    int64_t position;     // host timeline position in samples at the start of the block
    uint32_t sampleRate;  // sample rate of the payload in Hz
    uint32_t busId;       // 0 from senders; the relay fills it for talkback

    static constexpr size_t kSize = 24;
    static constexpr uint8_t kVersion = 1;
    static constexpr size_t kVersionOffset = 0;
    static constexpr size_t kHeaderLengthOffset = 1;
    static constexpr size_t kStreamTypeOffset = 2;
    static constexpr size_t kSourceOffset = 3;
    static constexpr size_t kChannelsOffset = 4;
    static constexpr size_t kFlagsOffset = 5;
    static constexpr size_t kPositionOffset = 8;
    static constexpr size_t kSampleRateOffset = 16;
    static constexpr size_t kBusIdOffset = 20;
};
static_assert (sizeof (StreamPacketHeader) == StreamPacketHeader::kSize, "the header is 24 bytes on the wire");
static_assert (offsetof (StreamPacketHeader, position) == StreamPacketHeader::kPositionOffset, "layout");
static_assert (offsetof (StreamPacketHeader, sampleRate) == StreamPacketHeader::kSampleRateOffset, "layout");
static_assert (offsetof (StreamPacketHeader, busId) == StreamPacketHeader::kBusIdOffset, "layout");

// Header flag bits (byte 5).
enum StreamPacketFlags : uint8_t
{
    kFlagHostPlaying = 1u << 0,
    kFlagHostRecording = 1u << 1,
    kFlagSenderMuted = 1u << 2
};
