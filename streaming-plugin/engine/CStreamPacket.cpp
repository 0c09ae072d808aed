/*
 * Reads and writes the stream header directly in the packet's bytes, with multi-byte fields in
 * little-endian order. A received buffer enters through Apply; an outgoing one is sized by Create,
 * after which the setters fill in source, channels and the wider fields. Create must come first,
 * because a setter on a packet that is too short changes no bytes. Byte 1 alone decides where the
 * payload starts, while the fields keep their fixed offsets.
 */
#include "CStreamPacket.h"

bool CStreamPacket::IsValid() const
{
    const size_t size = m_data.size();
    if (size < 2 || m_data[0] != StreamPacketHeader::kVersion)
        return false;
    // At least one payload byte is required: Create(0) gives 24 bytes with header length 24, which
    // is not valid.
    if (m_data[1] >= size)
        return false;
    if (size < 4 || (m_data[3] != 1 && m_data[3] != 2))
        return false;
    if (m_data[2] == 0)
        return false;
    return size >= 5 && m_data[4] != 0;
}

bool CStreamPacket::Apply (Bytes& bytes)
{
    if (bytes.size() < 2 || bytes[0] != StreamPacketHeader::kVersion || bytes[1] >= bytes.size())
        return false;
    m_data = std::move (bytes);
    bytes.clear();
    m_streamType = static_cast<EStreamType> (byteAt (StreamPacketHeader::kStreamTypeOffset));
    // False here differs from the refusal above: the bytes have already been taken, even though a
    // later check failed.
    return IsValid();
}

void CStreamPacket::SetStreamType (EStreamType type)
{
    m_streamType = type;
    setByte (StreamPacketHeader::kStreamTypeOffset, static_cast<uint8_t> (type));
}

void CStreamPacket::Create (size_t payloadSize)
{
    // Resizing keeps earlier bytes, so a reused packet retains its old source, channels and
    // position until they are set again.
    m_data.resize (payloadSize + StreamPacketHeader::kSize);
    setByte (StreamPacketHeader::kVersionOffset, StreamPacketHeader::kVersion);
    setByte (StreamPacketHeader::kHeaderLengthOffset, static_cast<uint8_t> (StreamPacketHeader::kSize));
    setByte (StreamPacketHeader::kStreamTypeOffset, static_cast<uint8_t> (m_streamType));
}

size_t CStreamPacket::GetPayloadOffset() const
{
    return m_data.size() >= 2 ? m_data[1] : 0;
}

uint8_t* CStreamPacket::GetPayloadData()
{
    const size_t offset = GetPayloadOffset();
    // An offset equal to the size yields the end pointer, matching a payload size of 0.
    return offset <= m_data.size() ? m_data.data() + offset : nullptr;
}

const uint8_t* CStreamPacket::GetPayloadData() const
{
    const size_t offset = GetPayloadOffset();
    return offset <= m_data.size() ? m_data.data() + offset : nullptr;
}

size_t CStreamPacket::GetPayloadSize() const
{
    const size_t offset = GetPayloadOffset();
    return offset <= m_data.size() ? m_data.size() - offset : 0;
}

EStreamType CStreamPacket::GetStreamType() const
{
    return static_cast<EStreamType> (byteAt (StreamPacketHeader::kStreamTypeOffset));
}

uint64_t CStreamPacket::readLE (size_t offset, size_t width) const
{
    if (offset + width > m_data.size())
        return 0;
    uint64_t v = 0;
    // Bytes 80 BB 00 00 give 0xBB80, or 48000. Widening before the shift is needed for shifts of
    // 32 and more.
    for (size_t i = 0; i < width; ++i)
        v |= static_cast<uint64_t> (m_data[offset + i]) << (8 * i);
    return v;
}

void CStreamPacket::writeLE (size_t offset, size_t width, uint64_t value)
{
    if (offset + width > m_data.size())
        return;
    for (size_t i = 0; i < width; ++i)
        m_data[offset + i] = static_cast<uint8_t> (value >> (8 * i));
}

int64_t CStreamPacket::GetPosition() const
{
    return static_cast<int64_t> (readLE (StreamPacketHeader::kPositionOffset, 8));
}

void CStreamPacket::SetPosition (int64_t position)
{
    writeLE (StreamPacketHeader::kPositionOffset, 8, static_cast<uint64_t> (position));
}

uint32_t CStreamPacket::GetSampleRate() const
{
    return static_cast<uint32_t> (readLE (StreamPacketHeader::kSampleRateOffset, 4));
}

void CStreamPacket::SetSampleRate (uint32_t rate)
{
    writeLE (StreamPacketHeader::kSampleRateOffset, 4, rate);
}

uint32_t CStreamPacket::GetBusId() const
{
    return static_cast<uint32_t> (readLE (StreamPacketHeader::kBusIdOffset, 4));
}

void CStreamPacket::SetBusId (uint32_t busId)
{
    writeLE (StreamPacketHeader::kBusIdOffset, 4, busId);
}
