// Which layouts of the first buses each product accepts.
#include "processor/LinkProduct.h"
#include "routing/BusLayoutAcceptance.h"

#include <gtest/gtest.h>

namespace {

using S = juce::AudioChannelSet;

// One pair of input and output layouts with two expected answers, because product 3 follows
// different rules from the other three products.
struct AcceptCase
{
    const char* name;
    S in;  // empty: no input bus
    S out; // empty: no output bus
    bool loddin;    // accepted by product 3
    bool others;    // accepted by products 0, 1 and 2
};

// GoogleTest finds this overload through the namespace of AcceptCase, so a failing case is
// reported by its name.
void PrintTo (const AcceptCase& c, std::ostream* os) { *os << c.name; }

class BusLayoutAcceptance : public ::testing::TestWithParam<AcceptCase> {};

// Runs each layout pair through product 3 once and then through the other three products, which
// must all give the same answer.
TEST_P (BusLayoutAcceptance, DecidesByProductAndFirstBuses)
{
    const auto& c = GetParam();
    EXPECT_EQ (isLinkBusLayoutAccepted (linkApplicationLoddin, c.in, c.out), c.loddin);
    for (auto application : { linkApplicationNone, linkApplicationFerrow, linkApplicationDovrin })
    {
        // The three products share one expectation line; the trace tells which of them failed.
        SCOPED_TRACE (application);
        EXPECT_EQ (isLinkBusLayoutAccepted (application, c.in, c.out), c.others);
    }
}

// In these cases product 3 takes only one or two channels and compares counts, so two discrete
// channels may feed a stereo output. The others need identical sets on both sides and take
// discrete sets of 14 or 16 channels, but not 2, 8, 13 or 17. Equality alone is not enough: two
// absent buses are equal and still refused.
INSTANTIATE_TEST_SUITE_P (Layouts, BusLayoutAcceptance, ::testing::Values (
    AcceptCase { "mono_mono",              S::mono(),                   S::mono(),                   true,  true },
    AcceptCase { "stereo_stereo",          S::stereo(),                 S::stereo(),                 true,  true },
    AcceptCase { "mono_stereo",            S::mono(),                   S::stereo(),                 false, false },
    AcceptCase { "stereo_mono",            S::stereo(),                 S::mono(),                   false, false },
    AcceptCase { "discrete2_stereo",       S::discreteChannels (2),     S::stereo(),                 true,  false },
    AcceptCase { "discrete2_discrete2",    S::discreteChannels (2),     S::discreteChannels (2),     true,  false },
    AcceptCase { "surround51_51",          S::create5point1(),          S::create5point1(),          false, true },
    AcceptCase { "surround51_50",          S::create5point1(),          S::create5point0(),          false, false },
    AcceptCase { "surround71_71",          S::create7point1(),          S::create7point1(),          false, true },
    AcceptCase { "atmos916_916",           S::create9point1point6(),    S::create9point1point6(),    false, true },
    AcceptCase { "discrete8_8",            S::discreteChannels (8),     S::discreteChannels (8),     false, false },
    AcceptCase { "discrete13_13",          S::discreteChannels (13),    S::discreteChannels (13),    false, false },
    AcceptCase { "discrete14_14",          S::discreteChannels (14),    S::discreteChannels (14),    false, true },
    AcceptCase { "discrete16_16",          S::discreteChannels (16),    S::discreteChannels (16),    false, true },
    AcceptCase { "discrete17_17",          S::discreteChannels (17),    S::discreteChannels (17),    false, false },
    AcceptCase { "discrete14_16",          S::discreteChannels (14),    S::discreteChannels (16),    false, false },
    AcceptCase { "no_input_stereo",        S::disabled(),               S::stereo(),                 false, false },
    AcceptCase { "stereo_no_output",       S::stereo(),                 S::disabled(),               false, false },
    AcceptCase { "no_buses",               S::disabled(),               S::disabled(),               false, false }));

} // namespace
