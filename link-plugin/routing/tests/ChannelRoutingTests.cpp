// The channel order found for an input bus, and the label looked up for it.
#include "routing/ChannelRouting.h"
#include "routing/LayoutTables.h"

#include <gtest/gtest.h>

namespace {

using S = juce::AudioChannelSet;

// Selects the accepted-layout table for a case, since a case can then name its table without
// calling the accessor itself.
enum class Table { logic, reaper, empty };

const LayoutsMap& tableFor (Table table)
{
    // Static, because the function returns a reference that must outlive the call.
    static const LayoutsMap none;
    switch (table)
    {
        case Table::logic:  return AuLayoutsMap_Link_Logic();
        case Table::reaper: return AuLayoutsMap_Link_Reaper();
        // Leaves the switch for the shared return of the empty table.
        case Table::empty:  break;
    }
    return none;
}

// One input bus setup and the order it must give. The total and the layout are separate because
// further buses add to the total only: a mono bus with a mono sidechain has a total of 2 and gives
// stereo.
struct RouteCase
{
    const char* name;
    Table table;
    int totalInputChannels; // over all input buses
    S inputLayout;          // layout of input bus 0
    int expected;
};

void PrintTo (const RouteCase& c, std::ostream* os) { *os << c.name; }

class InputRouting : public ::testing::TestWithParam<RouteCase> {};

// Compares plain numbers, so an accidental renumbering of the enum also fails here.
TEST_P (InputRouting, FindsTheChannelOrderOfTheInput)
{
    const auto& c = GetParam();
    EXPECT_EQ (toInt (routeInputChannelFormat (tableFor (c.table), c.totalInputChannels, c.inputLayout)), c.expected);
}

// Has six channels like 5.1, but Lrs takes the place of the LFE. A match by channel count alone
// would wrongly give 9.
const S sixWithoutLfe = S::fromAbbreviatedString ("L R C Ls Rs Lrs");

// The 7.1 set appears twice on purpose: the Logic table gives 14 and the Reaper table 25. The
// 14-channel cases show that a discrete set and a named set of equal size are not interchangeable.
INSTANTIATE_TEST_SUITE_P (Layouts, InputRouting, ::testing::Values (
    // One or two channels in total never consult the table.
    RouteCase { "mono",                    Table::empty,  1,  S::mono(), -1 },
    RouteCase { "stereo",                  Table::empty,  2,  S::stereo(), 1 },
    RouteCase { "two discrete",            Table::reaper, 2,  S::discreteChannels (2), 1 },
    RouteCase { "mono bus plus sidechain", Table::reaper, 2,  S::mono(), 1 },
    RouteCase { "5.1 film order",          Table::logic,  6,  S::fromAbbreviatedString ("L C R Ls Rs Lfe"), 9 },
    RouteCase { "5.1 any order",           Table::logic,  6,  S::fromAbbreviatedString ("Lfe Rs Ls R C L"), 9 },
    RouteCase { "5.1 factory",             Table::reaper, 6,  S::create5point1(), 9 },
    RouteCase { "7.1 Logic",               Table::logic,  8,  S::create7point1(), 14 },
    RouteCase { "7.1 Reaper",              Table::reaper, 8,  S::create7point1(), 25 },
    RouteCase { "5.1.2 Logic",             Table::logic,  8,  S::create5point1point2(), 25 },
    RouteCase { "14 discrete Reaper",      Table::reaper, 14, S::discreteChannels (14), 21 },
    RouteCase { "16 discrete Reaper",      Table::reaper, 16, S::discreteChannels (16), 22 },
    // Without a row the order falls back to stereo.
    RouteCase { "14 discrete Logic",       Table::logic,  14, S::discreteChannels (14), 1 },
    RouteCase { "named 7.1.6 Reaper",      Table::reaper, 14, S::create7point1point6(), 1 },
    RouteCase { "named 7.1.6 Logic",       Table::logic,  14, S::create7point1point6(), 1 },
    RouteCase { "six without LFE",         Table::logic,  6,  sixWithoutLfe, 1 },
    RouteCase { "5.1 with empty table",    Table::empty,  6,  S::create5point1(), 1 },
    RouteCase { "no channels",             Table::reaper, 0,  S::disabled(), 1 }));

// Both layouts have six channels, so only the layout itself can tell the calls apart. The second
// result must come from its own lookup and not from the preceding match.
TEST (InputRouting, AnUnlistedLayoutAfterAListedOneIsNotReportedAsTheOldOrder)
{
    const auto& table = AuLayoutsMap_Link_Logic();
    ASSERT_EQ (routeInputChannelFormat (table, 6, S::create5point1()), MultiChannelFormats::Surround5_1Film);
    EXPECT_EQ (routeInputChannelFormat (table, 6, S::create6point0()), MultiChannelFormats::Stereo);
}

// The order is held as an int so that cases can also use values that name no order, such as 0.
struct LabelCase
{
    int numInputChannels;
    int format;
    const char* expected; // nullptr: no label
};

void PrintTo (const LabelCase& c, std::ostream* os)
{
    *os << c.numInputChannels << " channels, order " << c.format;
}

class LayoutLabel : public ::testing::TestWithParam<LabelCase> {};

// The lookup takes both the channel count and the order; a label comes back only when that count
// lists that order.
TEST_P (LayoutLabel, LooksUpTheFirstVariantOfTheChannelCount)
{
    const auto& c = GetParam();
    // The enum has a fixed underlying type, so casting a number without an enumerator, such as 0,
    // is well defined.
    const auto text = findLayoutText (AuMultiChannelDataMap(), c.numInputChannels, static_cast<MultiChannelFormats> (c.format));
    // A null expectation cannot be compared as text, so absence has its own branch. The label is
    // streamed only on failure, when there is one to read.
    if (c.expected == nullptr)
        EXPECT_FALSE (text.has_value()) << *text;
    else
        EXPECT_EQ (text.value_or ("<none>"), c.expected);
}

// Orders 10 and 11 are found behind order 9 in the six-channel row, so the search goes past
// variants that do not match. Order 22 with 17 channels has no label, although 16 channels would
// give "9.1.6".
INSTANTIATE_TEST_SUITE_P (Labels, LayoutLabel, ::testing::Values (
    LabelCase { 1, -1, "1.0" },
    LabelCase { 2, 1, "2.0" },
    LabelCase { 3, 4, "3.0" },
    LabelCase { 6, 9, "5.1" },
    LabelCase { 6, 10, "5.1" },
    LabelCase { 6, 11, "5.1" },
    LabelCase { 8, 25, "5.1.2" },
    LabelCase { 8, 14, "7.1" },
    LabelCase { 8, 15, "7.1" },
    LabelCase { 10, 24, "5.1.4" },
    LabelCase { 14, 21, "7.1.6" },
    LabelCase { 14, 23, "9.1.4" },
    LabelCase { 16, 22, "9.1.6" },
    LabelCase { 6, 1, nullptr },   // stereo is filed under two channels only
    LabelCase { 2, -1, nullptr },  // mono is not a two-channel order
    LabelCase { 11, 1, nullptr },  // no row for eleven channels
    LabelCase { 0, 1, nullptr },
    LabelCase { 17, 22, nullptr },
    LabelCase { 6, 0, nullptr }));

// Shows that the search ends at the first variant with the right order, even when its label is
// empty.
TEST (LayoutLabel, AnEmptyLabelCountsAsNone)
{
    MultiChannelDataMap table;
    // Both variants name the same order. Skipping the empty label and going on would return
    // "later".
    table[MultiChannel::Channels6].variants = { { "", MultiChannelFormats::Surround5_1Film }, { "later", MultiChannelFormats::Surround5_1Film } };
    EXPECT_FALSE (findLayoutText (table, 6, MultiChannelFormats::Surround5_1Film).has_value());
    // A table without rows gives no label either.
    EXPECT_FALSE (findLayoutText ({}, 6, MultiChannelFormats::Surround5_1Film).has_value());
}

} // namespace
