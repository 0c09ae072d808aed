/*
 * Turns values into a fixed little-endian byte layout and back, with one operator& per type
 * serving both directions. The reading flag, set by the constructor chosen, decides whether a call
 * appends to the archive's own growing buffer or takes from the caller's bytes. Every operator
 * ends up in writeRaw or in need, which hold the size limits and throw Exception when one is
 * passed. Both sides must name the same fields in the same order, since no type tags are stored.
 */
#include "RemoteCall/Archive.h"

#include <algorithm>
#include <cstring>

namespace rcall {

namespace {
template <typename U>
void toLittleEndian (U value, std::uint8_t* out)
{
    for (std::size_t i = 0; i < sizeof (U); ++i)
        out[i] = static_cast<std::uint8_t> (value >> (8 * i));
}

template <typename U>
U fromLittleEndian (const std::uint8_t* in)
{
    // The bytes 2C 01 00 00 give 0x2C | 0x01 << 8 = 300. Each byte is widened to U before the
    // shift; left as a promoted int, it would be too narrow for the upper bytes of a 64-bit value.
    U value = 0;
    for (std::size_t i = 0; i < sizeof (U); ++i)
        value |= static_cast<U> (in[i]) << (8 * i);
    return value;
}

} // namespace

Archive::Archive() : reading (false)
{
    buffer.resize (256);   // a typical record fits without growing
}

// Keeps the pointer and copies nothing, so the bytes must outlive the archive.
Archive::Archive (const std::uint8_t* data, std::size_t byteCount)
    : reading (true), input (data), size (byteCount)
{
    if (byteCount > maxMessageSize)
        throw Exception ("Archive: message of " + std::to_string (byteCount) + " bytes exceeds the cap");
}

void Archive::expectEnd() const
{
    if (reading && position != size)
        throw Exception ("Archive: " + std::to_string (size - position) + " trailing bytes");
}

void Archive::need (std::size_t count) const
{
    // Subtracting cannot wrap because position never passes size, while position + count could
    // overflow. With size 10 and position 8, a count of 4 fails as 4 > 2.
    if (count > size - position)
        throw Exception ("Archive: truncated message");
}

void Archive::writeRaw (const void* data, std::size_t count)
{
    if (written + count > maxMessageSize)
        throw Exception ("Archive: message exceeds the cap of " + std::to_string (maxMessageSize) + " bytes");
    // The buffer's size is the room and `written` is the part in use. With 256 bytes of room and
    // 250 written, 10 more double it to 512, while 1000 more make it exactly 1250.
    if (written + count > buffer.size())
        buffer.resize (std::max (buffer.size() * 2, written + count));
    if (count > 0)
        std::memcpy (buffer.data() + written, data, count);
    written += count;
}

void Archive::readRaw (void* data, std::size_t count)
{
    need (count);
    if (count > 0)
        std::memcpy (data, input + position, count);
    position += count;
}

Archive& Archive::operator& (std::uint32_t& value)
{
    std::uint8_t raw[4];
    if (reading)
    {
        readRaw (raw, sizeof (raw));
        value = fromLittleEndian<std::uint32_t> (raw);
    }
    else
    {
        toLittleEndian (value, raw);
        writeRaw (raw, sizeof (raw));
    }
    return *this;
}

Archive& Archive::operator& (std::uint64_t& value)
{
    std::uint8_t raw[8];
    if (reading)
    {
        readRaw (raw, sizeof (raw));
        value = fromLittleEndian<std::uint64_t> (raw);
    }
    else
    {
        toLittleEndian (value, raw);
        writeRaw (raw, sizeof (raw));
    }
    return *this;
}

Archive& Archive::operator& (std::int32_t& value)
{
    // Signed values travel as their unsigned bit pattern. When writing, the assignment below puts
    // the same value back.
    auto raw = static_cast<std::uint32_t> (value);
    *this & raw;
    value = static_cast<std::int32_t> (raw);
    return *this;
}

Archive& Archive::operator& (std::int64_t& value)
{
    auto raw = static_cast<std::uint64_t> (value);
    *this & raw;
    value = static_cast<std::int64_t> (raw);
    return *this;
}

Archive& Archive::operator& (bool& value)
{
    std::uint8_t raw = value ? 1 : 0;
    if (reading)
    {
        readRaw (&raw, 1);
        // Only 0 and 1 are valid; any other byte throws and leaves `value` as it was.
        if (raw > 1)
            throw Exception ("Archive: bad bool value " + std::to_string (raw));
        value = raw == 1;
    }
    else
    {
        writeRaw (&raw, 1);
    }
    return *this;
}

// Stored as a four-byte length and then the bytes without a terminator: "abc" becomes 03 00 00 00
// 61 62 63.
Archive& Archive::operator& (std::string& value)
{
    auto length = static_cast<std::uint32_t> (value.size());
    if (! reading && value.size() > maxMessageSize)
        throw Exception ("Archive: string too long");
    *this & length;
    if (reading)
    {
        // Checked before assign, so a length larger than the bytes left throws before the string
        // reads or allocates.
        need (length);
        value.assign (reinterpret_cast<const char*> (input + position), length);
        position += length;
    }
    else
    {
        writeRaw (value.data(), value.size());
    }
    return *this;
}

} // namespace rcall
