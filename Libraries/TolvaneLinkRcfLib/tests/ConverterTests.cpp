/*
 * Pins the conversion between the C++ TrackInfo and the fixed-size C record TrackInfo_t. Layout
 * checks come first, at compile time and again field by field at run time, then the tests cover
 * default values, the text rule in each direction, a full round trip, null records and arrays. The
 * reading and round-trip tests start from defaultTrackInfo_t, so they lean on the defaults pinned
 * here.
 */
#include "RemoteCall/Archive.h"
#include "TrackInfoConverter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

// The sum behind 1060: a 4-byte type, four 256-byte texts (up to 1028), a 4-byte offset, two
// one-byte flags, two bytes of padding, then six 4-byte fields from 1036.
static_assert (sizeof (TrackInfo_t) == 1060, "TrackInfo_t is shared with the plug-in: its layout is fixed");
static_assert (offsetof (TrackInfo_t, hostName) == 4, "layout");
static_assert (offsetof (TrackInfo_t, uuid) == 772, "layout");
static_assert (offsetof (TrackInfo_t, offset) == 1028, "layout");
static_assert (offsetof (TrackInfo_t, applicationAttached) == 1033, "layout");
static_assert (offsetof (TrackInfo_t, sampleRate) == 1056, "layout");

namespace {

TEST (TrackInfoCRecord, SizeAndOffsets)
{
    struct Field { const char* name; size_t offset; size_t expected; };
    const Field fields[] = {
        { "clientType", offsetof (TrackInfo_t, clientType), 0 },
        { "hostName", offsetof (TrackInfo_t, hostName), 4 },
        { "trackName", offsetof (TrackInfo_t, trackName), 260 },
        { "applicationName", offsetof (TrackInfo_t, applicationName), 516 },
        { "uuid", offsetof (TrackInfo_t, uuid), 772 },
        { "offset", offsetof (TrackInfo_t, offset), 1028 },
        { "dawAttached", offsetof (TrackInfo_t, dawAttached), 1032 },
        { "applicationAttached", offsetof (TrackInfo_t, applicationAttached), 1033 },
        { "numInputChannels", offsetof (TrackInfo_t, numInputChannels), 1036 },
        { "numOutputChannels", offsetof (TrackInfo_t, numOutputChannels), 1040 },
        { "inputChannelFormat", offsetof (TrackInfo_t, inputChannelFormat), 1044 },
        { "pluginWrapperType", offsetof (TrackInfo_t, pluginWrapperType), 1048 },
        { "dawType", offsetof (TrackInfo_t, dawType), 1052 },
        { "sampleRate", offsetof (TrackInfo_t, sampleRate), 1056 },
    };
    // EXPECT rather than ASSERT, so one run names each field that moved.
    for (const auto& f : fields)
        EXPECT_EQ (f.offset, f.expected) << f.name;
    EXPECT_EQ (sizeof (TrackInfo_t), 1060u);
}

TEST (TrackInfoCRecord, DeclaredDefaults)
{
    const auto t = TrackInfoConverter::defaultTrackInfo_t();
    EXPECT_EQ (t.clientType, 0);
    EXPECT_EQ (t.offset, -1);
    EXPECT_FALSE (t.dawAttached);
    EXPECT_FALSE (t.applicationAttached);
    EXPECT_EQ (t.inputChannelFormat, 1);
    EXPECT_EQ (t.pluginWrapperType, -1);
    EXPECT_EQ (t.dawType, -1);
    EXPECT_EQ (t.sampleRate, 0);
}

TEST (StringRule, WritingTruncatesTo255BytesAndZeroFills)
{
    struct Case { std::string text; std::string expected; };
    // A 256-byte field keeps 255 bytes and a NUL, so 255 fits whole while 256 and 300 are cut. The
    // text with an embedded NUL has five bytes, of which only the two before the NUL may arrive.
    const Case cases[] = {
        { std::string (300, 'h'), std::string (255, 'h') },
        { std::string (255, 'h'), std::string (255, 'h') },
        { std::string (256, 'h'), std::string (255, 'h') },
        { "", "" },
        { std::string ("ab\0cd", 5), "ab" },
        { std::string (254, 'a') + "\xc3\xa9", std::string (254, 'a') + "\xc3" },   // a UTF-8 character is split
    };
    for (const auto& c : cases)
    {
        TrackInfo in;
        in.hostName = c.text;
        TrackInfo_t out;
        // A non-zero fill makes leftovers visible: a conversion that wrote only one terminator
        // would leave 0x5a behind it.
        std::memset (&out, 0x5a, sizeof (out));
        TrackInfoConverter::convertTrackInfoToAPI (in, &out);
        EXPECT_EQ (std::string (out.hostName), c.expected);
        // Starts at the expected length, so it covers the terminator and the whole tail: bytes 2
        // to 255 for "ab", only byte 255 for a full text.
        for (size_t i = c.expected.size(); i < sizeof (out.hostName); ++i)
            ASSERT_EQ (out.hostName[i], 0) << "byte " << i << " of a " << c.text.size() << "-byte text";
    }
}

TEST (StringRule, ReadingStopsAtNulOrAt256Bytes)
{
    auto record = TrackInfoConverter::defaultTrackInfo_t();
    // A read not bounded by the field would run on into trackName and yield 256 z followed by
    // "Bass".
    std::memset (record.hostName, 'z', sizeof (record.hostName));   // no NUL at all
    std::strcpy (record.trackName, "Bass");
    record.trackName[10] = 'q';                                       // beyond the first NUL
    TrackInfo info;
    TrackInfoConverter::convertTrackInfo (&record, info);
    EXPECT_EQ (info.hostName, std::string (256, 'z'));
    EXPECT_EQ (info.trackName, "Bass");
}

TEST (Conversions, EveryFieldBothWaysAndNullRecords)
{
    TrackInfo in;
    in.clientType = ClientType::Application;
    in.hostName = "Logic";
    in.trackName = "Vox";
    in.applicationName = "DOVRIN";
    in.uuid = "u";
    // Values such as offset 3, format 9 and rate 96000 differ from the defaults -1, 1 and 0, so a
    // skipped field shows up after the round trip.
    in.offset = 3;
    in.dawAttached = true;
    in.applicationAttached = true;
    in.numInputChannels = 6;
    in.numOutputChannels = 2;
    in.inputChannelFormat = 9;
    in.pluginWrapperType = EPluginWrapperType::VST;
    in.dawType = EDAWType::Cubase;
    in.sampleRate = 96000;
    auto c = TrackInfoConverter::defaultTrackInfo_t();
    TrackInfoConverter::convertTrackInfoToAPI (in, &c);
    TrackInfo back;
    TrackInfoConverter::convertTrackInfo (&c, back);
    EXPECT_EQ (rcall::encode (back), rcall::encode (in));

    TrackInfo untouched;
    TrackInfoConverter::convertTrackInfo (nullptr, untouched);
    EXPECT_EQ (untouched.offset, -1);
    // Has no expectation: the test passes if the call returns without touching the null record.
    TrackInfoConverter::convertTrackInfoToAPI (in, nullptr);
}

TEST (Conversions, ArraysOfRecords)
{
    EXPECT_TRUE (TrackInfoConverter::convertTrackInfos (0, nullptr).empty());
    EXPECT_EQ (TrackInfoConverter::createTrackInfos_t ({}), nullptr);

    std::vector<TrackInfo> infos (3);
    for (int i = 0; i < 3; ++i)
        infos[static_cast<size_t> (i)].offset = i;
    TrackInfo_t* array = TrackInfoConverter::createTrackInfos_t (infos);
    ASSERT_NE (array, nullptr);
    // The count alone sets how many records are read: 2 of the 3 here.
    const auto back = TrackInfoConverter::convertTrackInfos (2, array);
    ASSERT_EQ (back.size(), 2u);
    EXPECT_EQ (back[1].offset, 1);
    EXPECT_EQ (array[2].offset, 2);
    EXPECT_EQ (array[2].inputChannelFormat, 1);
    // The caller owns the array and must release it with delete[].
    delete[] array;
}

} // namespace
