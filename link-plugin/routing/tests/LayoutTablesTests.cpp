// The constant layout tables row by row, and the choice of the accepted-layout table by host.
#include "routing/LayoutTables.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <set>

namespace {

using CT = juce::AudioChannelSet::ChannelType;
using S = juce::AudioChannelSet;

// A set built from channel types, independently of the factories the tables use.
S setOf (std::initializer_list<CT> types)
{
    // Starts empty and gains one type at a time, so the order of the list does not affect the
    // resulting set.
    S set;
    for (auto type : types)
        set.addChannel (type);
    return set;
}

// Returns the order's number, or nullopt when the table has no row, which keeps a missing row
// distinct from a row that says stereo.
std::optional<int> lookUp (const LayoutsMap& table, const S& set)
{
    const auto row = table.find (set);
    if (row == table.end())
        return std::nullopt;
    return toInt (row->second.multiChannelFormat);
}

// The Reaper table writes its 14- and 16-channel keys as numbered abbreviations. If JUCE read
// those as anything but discrete channels, buses with discrete layouts would no longer find their
// rows.
TEST (DiscreteKeys, AbbreviatedNumbersMakeTheDiscreteSetsOfThisJuce)
{
    EXPECT_EQ (S::fromAbbreviatedString ("1 2 3 4 5 6 7 8 9 10 11 12 13 14"), S::discreteChannels (14));
    EXPECT_EQ (S::fromAbbreviatedString ("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"), S::discreteChannels (16));
    EXPECT_TRUE (S::discreteChannels (14).isDiscreteLayout());
}

// A host name and whether it should lead to the Logic table; false stands for the Reaper table,
// which is also the default.
struct HostCase
{
    const char* hostName;
    bool logic;
};

// Quotes the name so that the empty host name stays visible in a report.
void PrintTo (const HostCase& c, std::ostream* os) { *os << '"' << c.hostName << '"'; }

class TableChoice : public ::testing::TestWithParam<HostCase> {};

TEST_P (TableChoice, PicksTheTableByPartsOfTheHostName)
{
    const auto& expected = GetParam().logic ? AuLayoutsMap_Link_Logic() : AuLayoutsMap_Link_Reaper();
    // Compares addresses, not contents: both tables have nine rows and share six of them, and
    // identity also proves that the shared object is returned without copying.
    EXPECT_EQ (&chooseLayoutsMap (GetParam().hostName), &expected);
}

// Names with both words go to the Reaper table wherever "Reaper" stands in them. The mixed-case
// and longer names cover matching without regard to case and by substring.
INSTANTIATE_TEST_SUITE_P (Hosts, TableChoice, ::testing::Values (
    HostCase { "Reaper", false },
    HostCase { "REAPER64", false },
    HostCase { "reaper AUHostingService", false },
    HostCase { "AUHostingServiceXPC_arrow with Reaper inside", false },
    HostCase { "Apple Logic Pro", true },
    HostCase { "apple logic", true },
    HostCase { "AUHostingServiceXPC_arrow", true },
    HostCase { "com.apple.audio.AUHostingService.x86-64", true },
    HostCase { "Logic", false },               // only "Apple Logic" names Logic
    HostCase { "Bitwig", false },
    HostCase { "Unknown", false },
    HostCase { "", false }));

// One layout with its expected value in each table; both are nullopt for a layout that neither
// table may list.
struct LayoutRow
{
    const char* name;
    S set;
    std::optional<int> logic;  // value in the Logic table, none when it has no row
    std::optional<int> reaper; // value in the Reaper table
};

// This list must stay complete: the test below counts its values and compares the counts with the
// table sizes, so a row added to a table needs an entry here too.
std::vector<LayoutRow> layoutRows()
{
    const auto discrete = [] (int n) { return S::discreteChannels (n); };
    // The sets are spelled out by channel type where a table has a named row, so a changed factory
    // or abbreviation in the tables shows up as a failed lookup.
    return {
        { "mono",                    setOf ({ CT::centre }), -1, -1 },
        { "stereo",                  setOf ({ CT::left, CT::right }), 1, 1 },
        { "quad",                    setOf ({ CT::left, CT::right, CT::leftSurround, CT::rightSurround }), 5, 5 },
        { "5.1",                     setOf ({ CT::left, CT::right, CT::centre, CT::LFE, CT::leftSurround, CT::rightSurround }), 9, 9 },
        { "5.1.2",                   setOf ({ CT::left, CT::right, CT::centre, CT::LFE, CT::leftSurround, CT::rightSurround,
                                              CT::topSideLeft, CT::topSideRight }), 25, std::nullopt },
        { "7.1",                     setOf ({ CT::left, CT::right, CT::centre, CT::LFE, CT::leftSurroundSide, CT::rightSurroundSide,
                                              CT::leftSurroundRear, CT::rightSurroundRear }), 14, 25 },
        { "5.1.4",                   setOf ({ CT::left, CT::right, CT::centre, CT::LFE, CT::leftSurround, CT::rightSurround,
                                              CT::topFrontLeft, CT::topFrontRight, CT::topRearLeft, CT::topRearRight }), 24, 24 },
        { "7.1.2",                   setOf ({ CT::left, CT::right, CT::centre, CT::LFE, CT::leftSurroundSide, CT::rightSurroundSide,
                                              CT::leftSurroundRear, CT::rightSurroundRear, CT::topSideLeft, CT::topSideRight }), 19, std::nullopt },
        { "7.1.4",                   setOf ({ CT::left, CT::right, CT::centre, CT::LFE, CT::leftSurroundSide, CT::rightSurroundSide,
                                              CT::topFrontLeft, CT::topFrontRight, CT::topRearLeft, CT::topRearRight,
                                              CT::leftSurroundRear, CT::rightSurroundRear }), 20, 20 },
        { "14 discrete",             discrete (14), std::nullopt, 21 },
        { "16 discrete",             discrete (16), std::nullopt, 22 },
        // Sets that neither table lists.
        { "L R C",                   S::createLCR(), std::nullopt, std::nullopt },
        { "5.0",                     S::create5point0(), std::nullopt, std::nullopt },
        { "7.0",                     S::create7point0(), std::nullopt, std::nullopt },
        { "6.0",                     S::create6point0(), std::nullopt, std::nullopt },
        { "5.1 without LFE + Lrs",   setOf ({ CT::left, CT::right, CT::centre, CT::leftSurround, CT::rightSurround,
                                              CT::leftSurroundRear }), std::nullopt, std::nullopt },
        { "named 7.1.6",             S::create7point1point6(), std::nullopt, std::nullopt },
        { "named 9.1.6",             S::create9point1point6(), std::nullopt, std::nullopt },
        { "2 discrete",              discrete (2), std::nullopt, std::nullopt },
        { "8 discrete",              discrete (8), std::nullopt, std::nullopt },
        { "11 discrete",             discrete (11), std::nullopt, std::nullopt },
        { "13 discrete",             discrete (13), std::nullopt, std::nullopt },
        { "15 discrete",             discrete (15), std::nullopt, std::nullopt },
        { "empty",                   S::disabled(), std::nullopt, std::nullopt },
    };
}

// Checks in both directions: each listed layout has the expected value or none, and the sizes rule
// out rows that the list does not know.
TEST (AcceptedLayoutTables, EveryRowHasItsValueAndNoOtherRowsExist)
{
    size_t logicRows = 0, reaperRows = 0;
    for (const auto& row : layoutRows())
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (lookUp (AuLayoutsMap_Link_Logic(), row.set), row.logic);
        EXPECT_EQ (lookUp (AuLayoutsMap_Link_Reaper(), row.set), row.reaper);
        // A bool adds 0 or 1, so each counter ends as the number of rows expected in its table.
        logicRows += row.logic.has_value();
        reaperRows += row.reaper.has_value();
    }
    // Lookups alone cannot reveal a surplus row; equal sizes can, because the listed sets differ
    // from each other. Both counts come to nine, six shared rows plus three of the table's own.
    EXPECT_EQ (AuLayoutsMap_Link_Logic().size(), logicRows);
    EXPECT_EQ (AuLayoutsMap_Link_Reaper().size(), reaperRows);
}

// The keys are sets, so permutations of the same six channels must reach one row.
TEST (AcceptedLayoutTables, ChannelOrderOfTheHostDoesNotMatter)
{
    for (const auto* abbreviations : { "L R C Lfe Ls Rs", "L C R Ls Rs Lfe", "Rs Ls Lfe C R L", "Lfe L Ls C Rs R" })
    {
        SCOPED_TRACE (abbreviations);
        const auto set = S::fromAbbreviatedString (abbreviations);
        // The value is 9, the film order, even for the string written in SMPTE order, because the
        // set does not remember how it was written.
        EXPECT_EQ (lookUp (AuLayoutsMap_Link_Logic(), set), 9);
        EXPECT_EQ (lookUp (AuLayoutsMap_Link_Reaper(), set), 9);
    }
}

// Callers may copy a table and change the copy; the shared one must keep its contents.
TEST (AcceptedLayoutTables, CopiesAreIndependentOfTheSharedTable)
{
    // Plain auto drops the reference and the const, so this makes a real, modifiable copy.
    auto first = AuLayoutsMap_Link_Reaper();
    const auto second = AuLayoutsMap_Link_Reaper();
    first.clear();
    EXPECT_EQ (second.size(), 9u);
    EXPECT_EQ (AuLayoutsMap_Link_Reaper().size(), 9u);

    // The same check one level deeper: the change reaches a label inside a vector inside the map,
    // which a shallow copy would share.
    auto labels = AuMultiChannelDataMap();
    labels[MultiChannel::Channels6].variants.front().layoutText = "changed";
    EXPECT_EQ (AuMultiChannelDataMap().at (MultiChannel::Channels6).variants.front().layoutText, "5.1");
}

// Pins the sequence of variants as well as their contents, since a lookup that takes the first
// match depends on it.
TEST (ChannelOrderTable, RowsAndVariantsInTableOrder)
{
    // Uses plain numbers and text, so the expectation does not rest on the enumerators it checks.
    struct Variant { int format; const char* text; };
    // Must ascend by channel count, because the map is walked in key order alongside this list.
    const std::vector<std::pair<int, std::vector<Variant>>> expected {
        { 1,  { { -1, "1.0" } } },
        { 2,  { { 1, "2.0" } } },
        { 3,  { { 2, "2.1" }, { 3, "3.0" }, { 4, "3.0" } } },
        { 4,  { { 5, "4.0" } } },
        { 5,  { { 6, "5.0" }, { 7, "5.0" }, { 8, "5.0" } } },
        { 6,  { { 9, "5.1" }, { 10, "5.1" }, { 11, "5.1" } } },
        { 7,  { { 12, "7.0" }, { 13, "7.0" } } },
        { 8,  { { 25, "5.1.2" }, { 14, "7.1" }, { 15, "7.1" } } },
        { 9,  { { 16, "7.0.2" }, { 17, "7.0.2" } } },
        { 10, { { 24, "5.1.4" }, { 18, "7.1.2" }, { 19, "7.1.2" } } },
        { 12, { { 20, "7.1.4" } } },
        { 14, { { 21, "7.1.6" }, { 23, "9.1.4" } } },
        { 16, { { 22, "9.1.6" } } },
    };

    const auto& table = AuMultiChannelDataMap();
    // Stops the test when the sizes differ; otherwise the iterator below could run past the last
    // row.
    ASSERT_EQ (table.size(), expected.size());

    auto row = table.begin();
    for (const auto& [key, variants] : expected)
    {
        SCOPED_TRACE (key);
        ASSERT_EQ (static_cast<int> (row->first), key);
        // Has to stop here on a mismatch, because the loop indexes both lists with the same i.
        ASSERT_EQ (row->second.variants.size(), variants.size());
        for (size_t i = 0; i < variants.size(); ++i)
        {
            EXPECT_EQ (toInt (row->second.variants[i].multiChannelFormat), variants[i].format);
            EXPECT_EQ (row->second.variants[i].layoutText, variants[i].text);
        }
        // Moves in step with the expected list, so row and key keep describing the same channel
        // count.
        ++row;
    }
}

// Ties the two lists of orders together: each order sits in the label table exactly once, under
// the channel count that its record states.
TEST (ChannelOrderTable, EveryOrderIsFiledOnceUnderItsChannelCount)
{
    std::set<int> seen;
    for (const auto& [key, data] : AuMultiChannelDataMap())
        for (const auto& variant : data.variants)
        {
            SCOPED_TRACE (toInt (variant.multiChannelFormat));
            // insert reports false in second when the value is already there, which exposes an
            // order filed twice.
            EXPECT_TRUE (seen.insert (toInt (variant.multiChannelFormat)).second);
            const auto* info = findMultiChannelFormatInfo (variant.multiChannelFormat);
            // Ends the test before the next line would read through a null pointer.
            ASSERT_NE (info, nullptr);
            EXPECT_EQ (info->numChannels, static_cast<int> (key));
        }

    // Builds the full range of values: -1 for mono, then 1 to 25. Zero is left out because it
    // names no order.
    std::set<int> all { -1 };
    for (int value = 1; value <= 25; ++value)
        all.insert (value);
    // Comparing whole sets catches an order missing from the table as well as a value outside the
    // range.
    EXPECT_EQ (seen, all);
}

// Checks the records against themselves, then samples a few values at the ends of the range.
TEST (MultiChannelFormatInfo, ChannelOrdersMatchTheirCountsAndValuesAreFixed)
{
    const auto& infos = allMultiChannelFormats();
    // Mono plus the values 1 to 25 makes 26 records.
    ASSERT_EQ (infos.size(), 26u);
    for (const auto& info : infos)
    {
        SCOPED_TRACE (info.name);
        // Splits at whitespace and counts: "L R Ls Rs C LFE" gives six tokens, which must equal
        // the stated count.
        EXPECT_EQ (juce::StringArray::fromTokens (info.hostChannelOrder, false).size(), info.numChannels);
    }

    EXPECT_STREQ (findMultiChannelFormatInfo (MultiChannelFormats::Mono)->name, "Mono");
    EXPECT_STREQ (findMultiChannelFormatInfo (MultiChannelFormats::Surround5_1Smpte)->name, "5.1 SMPTE/ITU");
    // Casting the bare number pins 25 to 5.1.2, the last order; the enumerator's name would not
    // notice a renumbering.
    EXPECT_STREQ (findMultiChannelFormatInfo (static_cast<MultiChannelFormats> (25))->name, "5.1.2");
    // Zero lies in the gap between mono and stereo, and 26 is the first value past the end; both
    // must give nullptr.
    EXPECT_EQ (findMultiChannelFormatInfo (static_cast<MultiChannelFormats> (0)), nullptr);
    EXPECT_EQ (findMultiChannelFormatInfo (static_cast<MultiChannelFormats> (26)), nullptr);
}

} // namespace
