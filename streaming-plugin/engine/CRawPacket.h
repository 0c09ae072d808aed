#pragma once
#include "CPacket.h"

// Bytes without a header (payload offset 0). It may instead be attached, read-only, to an
// outside byte vector that it does not own.
class CRawPacket : public CPacket
{
public:
    CRawPacket() = default;
    // A read-only view of `outside`, which must outlive the packet.
    explicit CRawPacket (const Bytes* outside) : m_outside (outside) {}

    bool IsValid() const override { return true; }
    // The attached vector when there is one, else its own bytes.
    const Bytes& GetData() const override;
    size_t GetPayloadOffset() const override { return 0; }
    // Its own bytes; null while attached to an outside vector.
    uint8_t* GetPayloadData() override;
    const uint8_t* GetPayloadData() const override;
    size_t GetPayloadSize() const override;

    // Attaches to `outside` (null detaches).
    void Attach (const Bytes* outside) { m_outside = outside; }

private:
    const Bytes* m_outside = nullptr;
};
