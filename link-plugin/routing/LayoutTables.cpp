/*
 * Builds the constant tables that translate a host's bus layout into a channel order, and picks
 * the table that fits a host name. The two accepted-layout tables start from the same shared rows
 * and then add their own, so one eight-channel layout can stand for different orders in different
 * hosts. Each table is a function-local static returned by const reference, so callers of one
 * accessor share one object.
 */
#include "routing/LayoutTables.h"

namespace {

using F = MultiChannelFormats;

// The result is a set of channel types, so the order of the abbreviations has no effect on which
// bus layouts match a row.
juce::AudioChannelSet fromAbbreviations (const char* abbreviations)
{
    return juce::AudioChannelSet::fromAbbreviatedString (abbreviations);
}

// Rows that both accepted-layout tables share.
LayoutsMap commonLayoutRows()
{
    using S = juce::AudioChannelSet;
    // Keys carry no order; the mapped value supplies it. A 5.1 bus therefore maps to the film
    // order however the host lists its channels.
    return {
        { S::mono(),                                    { F::Mono } },
        { S::stereo(),                                  { F::Stereo } },
        { S::quadraphonic(),                            { F::Quad4_0 } },
        { fromAbbreviations ("L C R Ls Rs Lfe"),        { F::Surround5_1Film } },
        { S::create5point1point4(),                     { F::Atmos5_1_4 } },
        { S::create7point1point4(),                     { F::Atmos7_1_4 } },
    };
}

} // namespace

const LayoutsMap& AuLayoutsMap_Link_Reaper()
{
    // The lambda runs once, on the first call, so the rows can be added step by step while the
    // finished table stays const.
    static const LayoutsMap table = [] {
        auto rows = commonLayoutRows();
        // Reaper's eight-channel bus is its 5.1.2 order, named with the 7.1 channel types.
        rows.emplace (fromAbbreviations ("L C R Lss Rss Lrs Rrs Lfe"), layoutProperties { F::Atmos5_1_2 });
        // These two keys consist of discrete channels. A bus with named 7.1.6 or 9.1.6 speaker
        // types is a different set and does not match them.
        rows.emplace (fromAbbreviations ("1 2 3 4 5 6 7 8 9 10 11 12 13 14"), layoutProperties { F::Atmos7_1_6 });
        rows.emplace (fromAbbreviations ("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"), layoutProperties { F::Atmos9_1_6 });
        return rows;
    }();
    return table;
}

const LayoutsMap& AuLayoutsMap_Link_Logic()
{
    static const LayoutsMap table = [] {
        auto rows = commonLayoutRows();
        // emplace keeps an existing row when the key is already present, so a row added here
        // cannot override a shared one.
        rows.emplace (juce::AudioChannelSet::create5point1point2(), layoutProperties { F::Atmos5_1_2 });
        // The same key stands for 5.1.2 in the Reaper table; here it is a real 7.1 bus, value 14
        // instead of 25.
        rows.emplace (fromAbbreviations ("L C R Lss Rss Lrs Rrs Lfe"), layoutProperties { F::Surround7_1Film });
        rows.emplace (juce::AudioChannelSet::create7point1point2(), layoutProperties { F::Atmos7_1_2Smpte });
        return rows;
    }();
    return table;
}

// Variants of one count may share a label: both 3.0 orders show "3.0", so the label alone does not
// identify the order.
const MultiChannelDataMap& AuMultiChannelDataMap()
{
    using C = MultiChannel;
    // Within a count the order matters: lookups take the first variant that matches.
    static const MultiChannelDataMap table {
        { C::Channels1,  { { { "1.0", F::Mono } } } },
        { C::Channels2,  { { { "2.0", F::Stereo } } } },
        { C::Channels3,  { { { "2.1", F::Surround2_1 }, { "3.0", F::Surround3_0Film }, { "3.0", F::Surround3_0Itu } } } },
        { C::Channels4,  { { { "4.0", F::Quad4_0 } } } },
        { C::Channels5,  { { { "5.0", F::Surround5_0Film }, { "5.0", F::Surround5_0Smpte }, { "5.0", F::Surround5_0Dts } } } },
        { C::Channels6,  { { { "5.1", F::Surround5_1Film }, { "5.1", F::Surround5_1Smpte }, { "5.1", F::Surround5_1Dts } } } },
        { C::Channels7,  { { { "7.0", F::Surround7_0Film }, { "7.0", F::Surround7_0Smpte } } } },
        { C::Channels8,  { { { "5.1.2", F::Atmos5_1_2 }, { "7.1", F::Surround7_1Film }, { "7.1", F::Surround7_1Smpte } } } },
        { C::Channels9,  { { { "7.0.2", F::Atmos7_0_2Film }, { "7.0.2", F::Atmos7_0_2Smpte } } } },
        { C::Channels10, { { { "5.1.4", F::Atmos5_1_4 }, { "7.1.2", F::Atmos7_1_2Film }, { "7.1.2", F::Atmos7_1_2Smpte } } } },
        { C::Channels12, { { { "7.1.4", F::Atmos7_1_4 } } } },
        { C::Channels14, { { { "7.1.6", F::Atmos7_1_6 }, { "9.1.4", F::Atmos9_1_4 } } } },
        { C::Channels16, { { { "9.1.6", F::Atmos9_1_6 } } } },
    };
    return table;
}

const LayoutsMap& chooseLayoutsMap (const juce::String& hostName)
{
    // The Reaper test comes first: a name with both words is Reaper's.
    if (hostName.containsIgnoreCase ("Reaper"))
        return AuLayoutsMap_Link_Reaper();

    // Matching is by substring, so "com.apple.audio.AUHostingService.x86-64" lands here, while a
    // bare "Logic" does not.
    if (hostName.containsIgnoreCase ("Apple Logic")
        || hostName.containsIgnoreCase ("AUHostingServiceXPC_arrow")
        || hostName.containsIgnoreCase ("AUHostingService"))
        return AuLayoutsMap_Link_Logic();

    // Unknown and empty host names end up here.
    return AuLayoutsMap_Link_Reaper();
}
