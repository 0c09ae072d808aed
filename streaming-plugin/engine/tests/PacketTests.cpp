/*
 * Checks the byte layout and the acceptance rules of stream packets, and the payload access of raw
 * packets. Most tests build bytes with makePacket, hand them to Apply and read the fields back
 * through the getters; others build the packet through Create and the setters and compare its
 * bytes. Apply takes the caller's bytes by reference and can empty them, so tests that need them
 * afterwards keep a copy.
 */
#include "CRawPacket.h"
#include "CStreamPacket.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using Bytes = CPacket::Bytes;

// A well-formed packet: version 1, header length 24, type, source, channels, payload bytes.
Bytes makePacket (uint8_t type, uint8_t source, uint8_t channels, size_t payload)
{
    Bytes b (24 + payload, 0);
    b[0] = 1;
    b[1] = 24;
    b[2] = type;
    b[3] = source;
    b[4] = channels;
    // The payload counts up from 1, so its first byte differs from the zeros that fill the rest of
    // the header.
    for (size_t i = 0; i < payload; ++i)
        b[24 + i] = static_cast<uint8_t> (i + 1);
    return b;
}
} // namespace

TEST (StreamTypes, NamesAndLookup)
{
    const char* names[] = { "none", "pcm32", "pcm16", "pcm24", "opus512", "opus256", "opus128", "integrity", "speed" };
    const char* display[] = { "<None>", "PCM 32", "PCM 16", "PCM 24", "Opus 512", "Opus 256", "Opus 128", "Integrity", "Speed" };
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_STREQ (StreamTypeName (static_cast<EStreamType> (i)), names[i]);
        EXPECT_STREQ (StreamTypeDisplayName (static_cast<EStreamType> (i)), display[i]);
        EXPECT_EQ (toStreamType (names[i]), static_cast<EStreamType> (i));
    }
    // 9 is one past the last named type and gives an empty name, not a null pointer.
    EXPECT_STREQ (StreamTypeName (static_cast<EStreamType> (9)), "");
    EXPECT_EQ (toStreamType (""), EStreamType::none);
    // Lookup needs the exact, whole name: other capitals or an extra trailing character give none.
    EXPECT_EQ (toStreamType ("PCM32"), EStreamType::none);
    EXPECT_EQ (toStreamType ("opus256"), EStreamType::opus256);
    EXPECT_EQ (toStreamType ("opus2560"), EStreamType::none);
}

TEST (CStreamPacket, ValidityTable)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        bool valid;
    };
    // Takes the packet by value, so each row changes one byte of its own copy and ok stays valid
    // for the next row.
    auto with = [] (Bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    const Bytes ok = makePacket (1, 1, 1, 1);
    // The header length must be smaller than the packet, leaving at least one payload byte: 24 of
    // 24 and 25 of 25 fail, 24 of 25 passes. Source must be 1 or 2 and channels not 0, while the
    // type only has to be other than 0. The fields keep their places whatever the header length
    // says, so in the five-byte row byte 4 is both the channel count and the whole payload.
    const Case cases[] = {
        { "empty", {}, false },
        { "one byte", { 1 }, false },
        { "header only (24 bytes)", makePacket (1, 1, 1, 0), false },
        { "25 bytes", ok, true },
        { "version 2", with (ok, 0, 2), false },
        { "version 0", with (ok, 0, 0), false },
        { "source 0", with (ok, 3, 0), false },
        { "source 3", with (ok, 3, 3), false },
        { "source 2", with (ok, 3, 2), true },
        { "type 0", with (ok, 2, 0), false },
        { "type 9 still valid", with (ok, 2, 9), true },
        { "type 255 still valid", with (ok, 2, 255), true },
        { "channels 0", with (ok, 4, 0), false },
        { "header length 25 of 25", with (ok, 1, 25), false },
        { "header length 5", with (ok, 1, 5), true },
        { "short: 4 bytes, no channel byte", { 1, 3, 1, 1 }, false },
        { "short: 5 bytes, header length 4", { 1, 4, 1, 1, 2 }, true },
        { "short: 3 bytes, no source", { 1, 2, 1 }, false },
    };
    for (const auto& c : cases)
    {
        CStreamPacket p;
        // Apply may empty its argument, and the table row is const.
        Bytes b = c.bytes;
        EXPECT_EQ (p.Apply (b), c.valid) << c.name;
        EXPECT_EQ (p.IsValid(), c.valid) << c.name;
    }
}

TEST (CStreamPacket, ApplyRefusalLeavesBothSidesUnchanged)
{
    // Nothing at all, no header length byte, a wrong version, and a header that fills the whole
    // packet: each is turned down before any bytes change hands.
    const Bytes refused[] = { {}, { 1 }, { 2, 1, 1, 1, 1 }, makePacket (1, 1, 1, 0) };
    for (const auto& r : refused)
    {
        CStreamPacket p;
        Bytes existing = makePacket (3, 2, 2, 6);
        ASSERT_TRUE (p.Apply (existing));
        const Bytes before = p.GetData();
        Bytes arg = r;
        EXPECT_FALSE (p.Apply (arg));
        // The caller keeps its bytes and the packet keeps its earlier content, so a refused Apply
        // can't wipe a good packet.
        EXPECT_EQ (arg, r);
        EXPECT_EQ (p.GetData(), before);
        EXPECT_EQ (p.GetStreamType(), EStreamType::pcm24);
    }
}

TEST (CStreamPacket, ApplyTakesOverTheBytesAndReadsTheType)
{
    CStreamPacket p;
    Bytes b = makePacket (5, 1, 2, 10);
    const Bytes copy = b;
    EXPECT_TRUE (p.Apply (b));
    EXPECT_TRUE (b.empty());
    EXPECT_EQ (p.GetData(), copy);
    EXPECT_EQ (p.GetStreamType(), EStreamType::opus256);
    EXPECT_EQ (p.GetPayloadSize(), 10u);
    EXPECT_EQ (p.GetPayloadData()[0], 1);
    // Invalid but well-framed bytes are taken over and reported invalid.
    Bytes bad = makePacket (1, 0, 1, 2);
    // A false result alone doesn't tell whether the old content survived. Here only source 0 is
    // wrong, so the 24 + 2 bytes move in and the caller's buffer is left empty.
    EXPECT_FALSE (p.Apply (bad));
    EXPECT_TRUE (bad.empty());
    EXPECT_EQ (p.GetData().size(), 26u);
}

TEST (CStreamPacket, HeaderLengthMovesThePayloadButNotTheFields)
{
    Bytes b = makePacket (1, 2, 3, 4);
    // The payload now starts at byte 5 and takes in the rest of the header: 28 - 5 = 23 bytes, of
    // which the last four are the original payload.
    b[1] = 5;
    b[20] = 7; // bus id, still read at its fixed offset
    CStreamPacket p;
    ASSERT_TRUE (p.Apply (b));
    EXPECT_EQ (p.GetPayloadOffset(), 5u);
    EXPECT_EQ (p.GetPayloadSize(), 28u - 5u);
    EXPECT_EQ (p.GetPayloadData(), p.GetData().data() + 5);
    EXPECT_EQ (p.GetChannels(), 3);
    EXPECT_EQ (p.GetSource(), 2);
    EXPECT_EQ (p.GetBusId(), 7u);
}

TEST (CStreamPacket, CreateWritesVersionLengthAndType)
{
    CStreamPacket p (EStreamType::pcm16);
    p.Create (0);
    // Create fills in version, header length and the type given to the constructor, and leaves all
    // else zero. With no source, channels or payload the packet isn't valid yet.
    EXPECT_EQ (p.GetData(), (Bytes { 1, 24, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));
    EXPECT_FALSE (p.IsValid());
    p.Create (3);
    EXPECT_EQ (p.GetPayloadSize(), 3u);
    p.SetStreamType (EStreamType::opus128);
    EXPECT_EQ (p.GetData()[2], 6);
    EXPECT_EQ (p.GetStreamType(), EStreamType::opus128);
}

TEST (CStreamPacket, HeaderBytesAreExactLittleEndian)
{
    CStreamPacket p (EStreamType::opus512);
    p.Create (2);
    p.SetSource (ESourceType::talkback);
    p.SetChannels (8);
    p.SetFlags (kFlagHostPlaying | kFlagSenderMuted);
    p.SetPosition (0x0102030405060708LL);
    p.SetSampleRate (44100);
    p.SetBusId (0xA1B2C3D4u);
    // Flags sit in byte 5, position in bytes 8 to 15, sample rate in 16 to 19 and bus id in 20 to
    // 23, lowest byte first. 44100 is 0xAC44 and so becomes 44 AC 00 00. Bytes 6 and 7 stay zero.
    const Bytes expected = { 1, 24, 4, 2, 8, 5, 0, 0,
                             0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                             0x44, 0xAC, 0x00, 0x00,
                             0xD4, 0xC3, 0xB2, 0xA1,
                             0, 0 };
    EXPECT_EQ (p.GetData(), expected);
    EXPECT_EQ (p.GetPosition(), 0x0102030405060708LL);
    EXPECT_EQ (p.GetSampleRate(), 44100u);
    EXPECT_EQ (p.GetBusId(), 0xA1B2C3D4u);
    // The position is signed, so a negative value must survive the trip through its eight bytes.
    p.SetPosition (-2);
    EXPECT_EQ (p.GetPosition(), -2);
    EXPECT_TRUE (p.IsValid());
}

TEST (CStreamPacket, ShortPacketsReadZeroAndIgnoreWrites)
{
    CStreamPacket p;
    EXPECT_EQ (p.GetStreamType(), EStreamType::none);
    EXPECT_EQ (p.GetPayloadOffset(), 0u);
    EXPECT_EQ (p.GetPosition(), 0);
    // Setters drop a write whose bytes don't exist instead of growing the packet, so Create or
    // Apply has to come first.
    p.SetStreamType (EStreamType::pcm32); // no byte 2 to write
    p.SetBusId (5);
    p.SetPosition (9);
    EXPECT_TRUE (p.GetData().empty());
    EXPECT_EQ (p.GetBusId(), 0u);
}

TEST (CRawPacket, OwnBytesAndAttachedView)
{
    CRawPacket own;
    own.Create (12);
    // The whole buffer of a raw packet is payload, with no header taken off.
    EXPECT_EQ (own.GetPayloadSize(), 12u);
    EXPECT_NE (own.GetPayloadData(), nullptr);
    EXPECT_TRUE (own.IsValid());

    const Bytes outside (40, 3);
    CRawPacket view (&outside);
    EXPECT_EQ (view.GetPayloadSize(), 40u);
    // The casts choose between the const and the non-const overload. An attached view gives out no
    // writable pointer, only a const one into the outside bytes, which it refers to without
    // copying; they must outlive the view.
    EXPECT_EQ (static_cast<CPacket&> (view).GetPayloadData(), nullptr);
    EXPECT_EQ (static_cast<const CPacket&> (view).GetPayloadData(), outside.data());
    EXPECT_EQ (&view.GetData(), &outside);
}

// Random bytes through every reader: nothing reads past the end (checked under ASan).
TEST (CStreamPacket, FuzzedInputNeverReadsPastTheEnd)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng (1234);
    std::uniform_int_distribution<int> byte (0, 255);
    std::uniform_int_distribution<int> length (0, 64);
    size_t valid = 0;
    for (int round = 0; round < 20000; ++round)
    {
        Bytes b (static_cast<size_t> (length (rng)));
        for (auto& v : b)
            v = static_cast<uint8_t> (byte (rng));
        if (! b.empty() && round % 2 == 0)
            b[0] = 1; // reach past the version check more often
        // The remainder keeps the header length below the packet size, for example 200 % 60 = 20.
        // Every fourth round is also an even one, so these packets have version 1 too and get past
        // the framing checks.
        if (b.size() > 1 && round % 4 == 0)
            b[1] = static_cast<uint8_t> (byte (rng) % b.size());
        CStreamPacket p;
        if (p.Apply (b))
            ++valid;
        // The getters run whatever Apply returned, so empty and invalid packets are read as well.
        uint64_t sum = p.GetVersion() + p.GetSource() + p.GetChannels() + p.GetFlags() + p.GetSampleRate() + p.GetBusId()
                       + static_cast<uint64_t> (p.GetPosition()) + static_cast<uint64_t> (p.GetStreamType());
        const uint8_t* payload = static_cast<const CStreamPacket&> (p).GetPayloadData();
        for (size_t i = 0; i < p.GetPayloadSize(); ++i)
            sum += payload[i];
        // If the offset lies beyond the data, the bound becomes the offset itself, and the payload
        // size has to be 0.
        EXPECT_LE (p.GetPayloadOffset() + p.GetPayloadSize(), std::max<size_t> (p.GetData().size(), p.GetPayloadOffset()));
        (void) sum;
    }
    // Guards against a run in which every packet was refused and the payload loop had nothing to
    // read.
    EXPECT_GT (valid, 0u);
}
