#pragma once
#include "StreamTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes of one packet (owned, moved rather than copied) and its stream type.
class CPacket
{
public:
    using Bytes = std::vector<uint8_t>;

    virtual ~CPacket() = default;
    // True when the bytes form a usable packet of this kind.
    virtual bool IsValid() const = 0;
    // Takes over `bytes` (left empty); false when this kind refuses them.
    virtual bool Apply (Bytes& bytes);
    // The packet's bytes.
    virtual const Bytes& GetData() const;
    // Stores the stream type.
    virtual void SetStreamType (EStreamType type);
    // Resizes to `payloadSize` plus the payload offset; new bytes are 0.
    virtual void Create (size_t payloadSize);
    // Offset of the payload in the bytes.
    virtual size_t GetPayloadOffset() const = 0;
    // Writable start of the payload (null when there is none to write).
    virtual uint8_t* GetPayloadData() = 0;
    // Start of the payload.
    virtual const uint8_t* GetPayloadData() const = 0;
    // Payload size in bytes.
    virtual size_t GetPayloadSize() const = 0;
    // The stream type.
    virtual EStreamType GetStreamType() const;

    // Hands the bytes out (the packet is left empty); used to move packets into messages.
    Bytes TakeData();
    // Shrinks or grows the bytes to `size` (new bytes 0).
    void Resize (size_t size) { m_data.resize (size); }

protected:
    Bytes m_data;
    EStreamType m_streamType = EStreamType::none;
};
