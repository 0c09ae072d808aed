/*
 * Checks the byte form that rcall::encode and rcall::decode give the link's records: values
 * survive a round trip, the layout is fixed down to single bytes, and damaged input ends in an
 * rcall::Exception. filledTrack supplies known contents and expectSame compares two records field
 * by field. The malformed and random inputs go through decodeError, which turns a thrown exception
 * into its text so that a case can look for a word in it.
 */
#include "RemoteCall/Archive.h"
#include "TolvaneLinkInterface.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The lengths of these strings matter beyond this function: MalformedInputWithAClearError adds
// them up to find the byte of dawAttached, so another host name or uuid changes that sum.
TrackInfo filledTrack()
{
    TrackInfo t;
    t.clientType = ClientType::DAW;
    t.hostName = "Reaper";
    t.trackName = "Drums";
    t.applicationName = "DOVRIN";
    t.uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    t.offset = 7;
    t.dawAttached = true;
    t.applicationAttached = true;
    t.numInputChannels = 12;
    t.numOutputChannels = 2;
    t.inputChannelFormat = 5;
    t.pluginWrapperType = EPluginWrapperType::AU;
    t.dawType = EDAWType::Logic;
    t.sampleRate = 48000;
    return t;
}

// Uses EXPECT and not ASSERT, so one run lists all the fields that differ. A field added to
// TrackInfo stays unchecked until it has a line here.
void expectSame (const TrackInfo& a, const TrackInfo& b)
{
    EXPECT_EQ (a.clientType, b.clientType);
    EXPECT_EQ (a.hostName, b.hostName);
    EXPECT_EQ (a.trackName, b.trackName);
    EXPECT_EQ (a.applicationName, b.applicationName);
    EXPECT_EQ (a.uuid, b.uuid);
    EXPECT_EQ (a.offset, b.offset);
    EXPECT_EQ (a.dawAttached, b.dawAttached);
    EXPECT_EQ (a.applicationAttached, b.applicationAttached);
    EXPECT_EQ (a.numInputChannels, b.numInputChannels);
    EXPECT_EQ (a.numOutputChannels, b.numOutputChannels);
    EXPECT_EQ (a.inputChannelFormat, b.inputChannelFormat);
    EXPECT_EQ (a.pluginWrapperType, b.pluginWrapperType);
    EXPECT_EQ (a.dawType, b.dawType);
    EXPECT_EQ (a.sampleRate, b.sampleRate);
}

TEST (TrackInfoRecord, DefaultsSurviveTheWire)
{
    const TrackInfo defaults;
    EXPECT_EQ (defaults.clientType, ClientType::None);
    EXPECT_EQ (defaults.offset, -1);
    EXPECT_EQ (defaults.inputChannelFormat, 1);
    EXPECT_EQ (defaults.pluginWrapperType, EPluginWrapperType::NotSet);
    EXPECT_EQ (defaults.dawType, EDAWType::NotSet);
    EXPECT_EQ (defaults.sampleRate, 0);

    const auto bytes = rcall::encode (defaults);
    // Starting from a filled record exposes a field that decode leaves alone; a fresh TrackInfo
    // already holds the defaults and would hide it.
    TrackInfo decoded = filledTrack();
    rcall::decode (bytes.data(), bytes.size(), decoded);
    expectSame (decoded, defaults);
}

TEST (TrackInfoRecord, WireLayoutIsFieldOrderLittleEndian)
{
    TrackInfo t;
    t.clientType = ClientType::DAW;
    t.hostName = "H";
    t.offset = 0x01020304;
    const auto bytes = rcall::encode (t);
    // clientType, hostName (len 1 + 'H'), three empty strings, offset...
    const std::vector<std::uint8_t> prefix { 1, 0, 0, 0, 1, 0, 0, 0, 'H', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1, 0, 0 };
    // Has to stop the test, because the next line reads prefix.size() bytes and would run past a
    // shorter message.
    ASSERT_GE (bytes.size(), prefix.size());
    EXPECT_EQ (std::vector<std::uint8_t> (bytes.begin(), bytes.begin() + static_cast<long> (prefix.size())), prefix);
    // clientType 4, four string lengths 16, the 'H' 1, offset 4, two one-byte bools 2 and six
    // 4-byte fields 24 make 51 bytes.
    EXPECT_EQ (bytes.size(), 4u + 4 * 4 + 1 + 4 + 2 + 6 * 4);
}

TEST (TrackInfoRecord, FilledRecordsAndVectorsRoundTrip)
{
    std::vector<TrackInfo> tracks (3, filledTrack());
    // 300 does not fit in one byte, so the length prefix has to use its second byte as well.
    tracks[1].hostName = std::string (300, 'x');
    tracks[2].offset = -1;
    const auto bytes = rcall::encode (tracks);
    std::vector<TrackInfo> decoded;
    rcall::decode (bytes.data(), bytes.size(), decoded);
    ASSERT_EQ (decoded.size(), tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i)
        expectSame (decoded[i], tracks[i]);
}

TEST (OtherRecords, ContextAndCallbackRoundTrip)
{
    ClientContext context { "TLv1", "2a3f" };
    auto bytes = rcall::encode (context);
    ClientContext decodedContext;
    rcall::decode (bytes.data(), bytes.size(), decodedContext);
    EXPECT_EQ (decodedContext.signature, "TLv1");
    EXPECT_EQ (decodedContext.connectionId, "2a3f");

    CallbackInfo info;
    info.reason = BroadcastReason::DawIsClosed;
    // Lies outside the 32-bit range, so a value cut to 4 bytes would not come back.
    info.value = -5000000000LL;
    bytes = rcall::encode (info);
    EXPECT_EQ (bytes.size(), 16u);
    CallbackInfo decodedInfo;
    rcall::decode (bytes.data(), bytes.size(), decodedInfo);
    EXPECT_EQ (decodedInfo.reason, BroadcastReason::DawIsClosed);
    EXPECT_EQ (decodedInfo.subreason, BroadcastSubreason::None);
    EXPECT_EQ (decodedInfo.value, -5000000000LL);
}

// Returns the exception's text, or an empty string when decoding succeeds. Only rcall::Exception
// is caught, so another exception type escapes and fails the calling test.
template <typename T>
std::string decodeError (const std::vector<std::uint8_t>& bytes)
{
    T value {};
    try
    {
        rcall::decode (bytes.data(), bytes.size(), value);
    }
    catch (const rcall::Exception& e)
    {
        return e.what();
    }
    return {};
}

TEST (ArchiveRejects, MalformedInputWithAClearError)
{
    const auto valid = rcall::encode (filledTrack());

    // Every truncation of a valid record fails.
    for (size_t cut = 0; cut < valid.size(); ++cut)
        EXPECT_NE (decodeError<TrackInfo> ({ valid.begin(), valid.begin() + static_cast<long> (cut) }), "") << cut;

    struct Case { const char* name; std::vector<std::uint8_t> bytes; const char* expected; };
    auto badBool = valid;
    // 4 for clientType, a 4-byte length plus text for "Reaper" (6), "Drums" (5), "DOVRIN" (6) and
    // the uuid (36), then 4 for offset: byte 77.
    badBool[4 + 4 + 6 + 4 + 5 + 4 + 6 + 4 + 36 + 4] = 2;   // dawAttached
    auto trailing = valid;
    trailing.push_back (0);
    const std::vector<Case> cases {
        { "bad bool", badBool, "bad bool" },
        { "trailing garbage", trailing, "trailing" },
        { "string longer than message", { 1, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f }, "truncated" },
    };
    for (const auto& c : cases)
        EXPECT_NE (decodeError<TrackInfo> (c.bytes).find (c.expected), std::string::npos) << c.name;

    // A vector count far beyond the bytes left is refused before anything is allocated.
    EXPECT_NE (decodeError<std::vector<TrackInfo>> ({ 0xff, 0xff, 0xff, 0xff, 1, 2 }).find ("exceeds"), std::string::npos);
}

TEST (ArchiveRejects, OversizedMessagesOnBothSides)
{
    std::vector<std::uint8_t> huge (rcall::Archive::maxMessageSize + 1, 0);
    EXPECT_THROW (rcall::Archive (huge.data(), huge.size()), rcall::Exception);

    TrackInfo t;
    t.hostName.assign (rcall::Archive::maxMessageSize, 'a');
    EXPECT_THROW (rcall::encode (t), rcall::Exception);
}

TEST (ArchiveRejects, RandomisedInputsNeverCrash)
{
    std::mt19937 random (12345);
    const auto valid = rcall::encode (std::vector<TrackInfo> (4, filledTrack()));
    int rejected = 0;
    for (int round = 0; round < 20000; ++round)
    {
        std::vector<std::uint8_t> bytes;
        if (round % 2 == 0)
        {
            bytes = valid;
            const int flips = 1 + static_cast<int> (random() % 6);
            for (int f = 0; f < flips; ++f)
                bytes[random() % bytes.size()] = static_cast<std::uint8_t> (random());
            // Cuts the damaged message short or pads it with up to 7 zero bytes, as the new size
            // runs from 0 to the old size + 7.
            bytes.resize (random() % (bytes.size() + 8), 0);
        }
        else
        {
            bytes.resize (random() % 300);
            // About a quarter of the bytes become 0xff, which makes huge counts and lengths; the
            // rest are 0 to 2, which can pass as small counts or bools and reach further into the
            // decoder.
            for (auto& b : bytes)
                b = static_cast<std::uint8_t> (random() % 4 == 0 ? 0xff : random() % 3);
        }
        if (! decodeError<std::vector<TrackInfo>> (bytes).empty())
            ++rejected;
    }
    EXPECT_GT (rejected, 0);
}

} // namespace
