/*
 * Routes the read-only payload pointer and size through GetData, so both describe the same vector,
 * attached or owned.
 */
#include "CRawPacket.h"

const CPacket::Bytes& CRawPacket::GetData() const
{
    return m_outside != nullptr ? *m_outside : m_data;
}

uint8_t* CRawPacket::GetPayloadData()
{
    return m_outside != nullptr ? nullptr : m_data.data();
}

const uint8_t* CRawPacket::GetPayloadData() const
{
    return GetData().data();
}

size_t CRawPacket::GetPayloadSize() const
{
    return GetData().size();
}
