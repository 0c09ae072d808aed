/*
 * Keeps one owned byte vector that is moved in and out whole, or sized in place for a payload.
 */
#include "CPacket.h"

bool CPacket::Apply (Bytes& bytes)
{
    m_data = std::move (bytes);
    // A moved-from vector is not promised to be empty, so it is cleared.
    bytes.clear();
    return true;
}

const CPacket::Bytes& CPacket::GetData() const
{
    return m_data;
}

void CPacket::SetStreamType (EStreamType type)
{
    m_streamType = type;
}

void CPacket::Create (size_t payloadSize)
{
    m_data.resize (payloadSize + GetPayloadOffset());
}

EStreamType CPacket::GetStreamType() const
{
    return m_streamType;
}

CPacket::Bytes CPacket::TakeData()
{
    Bytes out = std::move (m_data);
    m_data.clear();
    return out;
}
