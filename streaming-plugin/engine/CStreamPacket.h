#pragma once
#include "CPacket.h"
#include "StreamPacketHeader.h"

// A packet with the 24-byte stream header; the header bytes are the only copy of its fields.
// Every header access checks the length first: a short packet reads 0 and ignores writes.
class CStreamPacket : public CPacket
{
public:
    CStreamPacket() = default;
    // An empty packet that stores `type` for a later Create.
    explicit CStreamPacket (EStreamType type) { m_streamType = type; }

    // Version 1, header length below the size, source 1 or 2, type not 0, channels not 0.
    bool IsValid() const override;
    // Refuses (leaving both sides unchanged) unless byte 0 is 1 and byte 1 is below the size.
    bool Apply (Bytes& bytes) override;
    // Stores the type and writes it into byte 2.
    void SetStreamType (EStreamType type) override;
    // Resizes to 24 + `payloadSize` and writes version, header length and type.
    void Create (size_t payloadSize) override;
    // Byte 1 (header length).
    size_t GetPayloadOffset() const override;
    uint8_t* GetPayloadData() override;
    const uint8_t* GetPayloadData() const override;
    size_t GetPayloadSize() const override;
    // Byte 2.
    EStreamType GetStreamType() const override;

    // Header fields at their fixed offsets.
    uint8_t GetVersion() const { return byteAt (StreamPacketHeader::kVersionOffset); }
    uint8_t GetSource() const { return byteAt (StreamPacketHeader::kSourceOffset); }
    void SetSource (ESourceType source) { setByte (StreamPacketHeader::kSourceOffset, static_cast<uint8_t> (source)); }
    uint8_t GetChannels() const { return byteAt (StreamPacketHeader::kChannelsOffset); }
    void SetChannels (uint8_t channels) { setByte (StreamPacketHeader::kChannelsOffset, channels); }
    uint8_t GetFlags() const { return byteAt (StreamPacketHeader::kFlagsOffset); }
    void SetFlags (uint8_t flags) { setByte (StreamPacketHeader::kFlagsOffset, flags); }
    int64_t GetPosition() const;
    void SetPosition (int64_t position);
    uint32_t GetSampleRate() const;
    void SetSampleRate (uint32_t rate);
    uint32_t GetBusId() const;
    void SetBusId (uint32_t busId);

private:
    uint8_t byteAt (size_t offset) const { return offset < m_data.size() ? m_data[offset] : 0; }
    void setByte (size_t offset, uint8_t value)
    {
        if (offset < m_data.size())
            m_data[offset] = value;
    }
    uint64_t readLE (size_t offset, size_t width) const;
    void writeLE (size_t offset, size_t width, uint64_t value);
};
