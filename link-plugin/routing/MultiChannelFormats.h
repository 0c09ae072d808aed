#pragma once
// Channel-order values of the link plug-in and the record types of its layout tables.
// The numbers of MultiChannelFormats travel in the link's track record, so they never change.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <map>
#include <vector>

// One channel order of a bus; 0 names no order.
enum class MultiChannelFormats : std::int32_t
{
    Mono             = -1, // M
    Stereo           = 1,  // L R
    Surround2_1      = 2,  // L R LFE
    Surround3_0Film  = 3,  // L C R
    Surround3_0Itu   = 4,  // L R C
    Quad4_0          = 5,  // L R Ls Rs
    Surround5_0Film  = 6,  // L C R Ls Rs
    Surround5_0Smpte = 7,  // L R C Ls Rs
    Surround5_0Dts   = 8,  // L R Ls Rs C
    Surround5_1Film  = 9,  // L C R Ls Rs LFE
    Surround5_1Smpte = 10, // L R C LFE Ls Rs
    Surround5_1Dts   = 11, // L R Ls Rs C LFE
    Surround7_0Film  = 12, // L C R Lss Rss Lrs Rrs
    Surround7_0Smpte = 13, // L R C Lss Rss Lrs Rrs
    Surround7_1Film  = 14, // L C R Lss Rss Lrs Rrs LFE
    Surround7_1Smpte = 15, // L R C LFE Lss Rss Lrs Rrs
    Atmos7_0_2Film   = 16, // L C R Lss Rss Lrs Rrs Lts Rts
    Atmos7_0_2Smpte  = 17, // L R C Lss Rss Lrs Rrs Lts Rts
    Atmos7_1_2Film   = 18, // L C R Lss Rss Lrs Rrs LFE Lts Rts
    Atmos7_1_2Smpte  = 19, // L R C LFE Lss Rss Lrs Rrs Lts Rts
    Atmos7_1_4       = 20, // L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr
    Atmos7_1_6       = 21, // L R C LFE Lss Rss Lrs Rrs Ltf Rtf Lts Rts Ltr Rtr
    Atmos9_1_6       = 22, // L R C LFE Lss Rss Lrs Rrs Lw Rw Ltf Rtf Lts Rts Ltr Rtr
    Atmos9_1_4       = 23, // L R C LFE Lss Rss Lrs Rrs Lw Rw Ltf Rtf Ltr Rtr
    Atmos5_1_4       = 24, // L R C LFE Ls Rs Ltf Rtf Ltr Rtr
    Atmos5_1_2       = 25, // L R C LFE Ls Rs Lts Rts
};

// A channel count; keys the channel-order table (no 11, 13 or 15).
enum class MultiChannel : std::int32_t
{
    Channels1 = 1, Channels2 = 2, Channels3 = 3, Channels4 = 4, Channels5 = 5,
    Channels6 = 6, Channels7 = 7, Channels8 = 8, Channels9 = 9, Channels10 = 10,
    Channels12 = 12, Channels14 = 14, Channels16 = 16,
};

// One known channel order of a channel count, with the label the plug-in shows for it.
struct MultiChannelVariant
{
    juce::String layoutText;                                            // short label, e.g. "5.1"
    MultiChannelFormats multiChannelFormat = MultiChannelFormats::Stereo; // the order it names
};

// The channel orders known for one channel count; lookups take the first match.
struct MultiChannelData
{
    std::vector<MultiChannelVariant> variants; // in table order
};

// What a host bus layout of an accepted-layout row stands for.
struct layoutProperties
{
    MultiChannelFormats multiChannelFormat = MultiChannelFormats::Stereo; // the bus's channel order

    // Rows are equal when they stand for the same order.
    bool operator== (const layoutProperties& other) const noexcept { return multiChannelFormat == other.multiChannelFormat; }
    bool operator!= (const layoutProperties& other) const noexcept { return ! operator== (other); }
};

// Accepted-layout table: host bus layout (a set of channel types) to the order it stands for.
using LayoutsMap = std::map<juce::AudioChannelSet, layoutProperties>;

// Channel-order table: channel count to the orders known for it, ascending by count.
using MultiChannelDataMap = std::map<MultiChannel, MultiChannelData>;

// The fixed facts of one channel order.
struct MultiChannelFormatInfo
{
    MultiChannelFormats format;   // the value
    int numChannels;              // channels of the order
    const char* hostChannelOrder; // channel abbreviations in host-bus order, left to right
    const char* name;             // the order's name, e.g. "5.1 SMPTE/ITU"
};

// Every channel order, in value order (-1, then 1 to 25).
const std::vector<MultiChannelFormatInfo>& allMultiChannelFormats();

// The facts of `format`, or nullptr when the value names no order (0 or out of range).
const MultiChannelFormatInfo* findMultiChannelFormatInfo (MultiChannelFormats format) noexcept;

// The value as it travels in the track record.
constexpr std::int32_t toInt (MultiChannelFormats format) noexcept { return static_cast<std::int32_t> (format); }
