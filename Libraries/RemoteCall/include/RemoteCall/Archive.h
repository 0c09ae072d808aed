#pragma once
#include "RemoteCall/Exception.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace rcall {

// Compact binary encoding of the wire: little-endian fixed-width integers, bools as exactly
// 0 or 1, strings and vectors prefixed by a 32-bit count. One serialise routine per record
// both reads and writes, through `archive & field`. Reading checks every count against the
// bytes left, so malformed input raises rcall::Exception and never overreads.
class Archive
{
public:
    // Largest encoded message, in bytes; also the frame cap of the transport.
    static constexpr std::size_t maxMessageSize = 4u * 1024u * 1024u;

    // An archive that appends to its own buffer.
    Archive();
    // An archive that reads `size` bytes at `data` (not copied: they must outlive it).
    Archive (const std::uint8_t* data, std::size_t size);

    // True when reading.
    bool isReading() const { return reading; }
    // Number of bytes written so far.
    std::size_t writtenSize() const { return written; }
    // Takes the written bytes out of the archive.
    std::vector<std::uint8_t> takeBytes()
    {
        buffer.resize (written);
        written = 0;
        return std::move (buffer);
    }
    // Bytes not yet read.
    std::size_t remaining() const { return size - position; }
    // Raises when unread bytes are left over.
    void expectEnd() const;

    // Field visitors: read into, or write from, the field.
    Archive& operator& (std::int32_t& value);
    Archive& operator& (std::uint32_t& value);
    Archive& operator& (std::int64_t& value);
    Archive& operator& (std::uint64_t& value);
    Archive& operator& (bool& value);
    Archive& operator& (std::string& value);

    // Enumerations travel as 32-bit signed integers.
    template <typename E, std::enable_if_t<std::is_enum<E>::value, int> = 0>
    Archive& operator& (E& value)
    {
        auto raw = static_cast<std::int32_t> (value);
        *this & raw;
        if (reading)
            value = static_cast<E> (raw);
        return *this;
    }

    // Vectors: a 32-bit count, then each element.
    template <typename T>
    Archive& operator& (std::vector<T>& values)
    {
        auto count = static_cast<std::uint32_t> (values.size());
        if (! reading && values.size() > maxMessageSize)
            throw Exception ("Archive: vector too long");
        *this & count;
        if (reading)
        {
            // Every element takes at least one byte, so the count can never ask for more
            // elements than there are bytes left: no unbounded allocation.
            if (count > remaining())
                throw Exception ("Archive: vector count " + std::to_string (count) + " exceeds the message");
            values.clear();
            for (std::uint32_t i = 0; i < count; ++i)
            {
                values.emplace_back();
                *this & values.back();
            }
        }
        else
        {
            for (auto& v : values)
                *this & v;
        }
        return *this;
    }

    // Records: their `serialize (Archive&)` member, or a free `serialize (Archive&, T&)`.
    template <typename T, std::enable_if_t<! std::is_enum<T>::value && ! std::is_arithmetic<T>::value, int> = 0>
    Archive& operator& (T& record)
    {
        serializeRecord (record, 0);
        return *this;
    }

private:
    template <typename T>
    auto serializeRecord (T& record, int) -> decltype (record.serialize (std::declval<Archive&>()), void())
    {
        record.serialize (*this);
    }
    template <typename T>
    auto serializeRecord (T& record, long) -> decltype (serialize (std::declval<Archive&>(), record), void())
    {
        serialize (*this, record);
    }

    void writeRaw (const void* data, std::size_t count);
    void readRaw (void* data, std::size_t count);
    void need (std::size_t count) const;

    bool reading;
    std::vector<std::uint8_t> buffer;   // grown ahead; `written` bytes are in use
    std::size_t written = 0;
    const std::uint8_t* input = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
};

// Encodes `value` into a new byte vector.
template <typename T>
std::vector<std::uint8_t> encode (const T& value)
{
    Archive archive;
    archive & const_cast<T&> (value);
    return archive.takeBytes();
}

// Decodes a whole message into `value`; raises on malformed input or trailing bytes.
template <typename T>
void decode (const std::uint8_t* data, std::size_t size, T& value)
{
    Archive archive (data, size);
    archive & value;
    archive.expectEnd();
}

} // namespace rcall
