// What real hosts render: an owner and a client whose hosts announce one maximum block size and
// render others (shorter, fixed or varying every call), end to end through the relay stand-in.
// Both hosts run on one simulated clock, faster than real time: whoever's next block starts
// earlier renders next, and the client renders only once everything the owner has sent so far
// has arrived (a network without delay), so the results do not depend on the machine's load.
#include <testkit/JuceTestSupport.h>
#include "SessionHost.h"
#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

using namespace std::chrono_literals;
namespace sa = signal_analysis;

// Named: this program's sources are compiled as one (unity build) and each has constants of its own.
namespace block_length_tests
{
namespace
{
struct Blocks
{
    const char* name;
    int announced;          // the maximum the host prepares with
    int fixed;              // rendered length, or 0 for random lengths in [randomMin, randomMax]
    int randomMin, randomMax;
};

const Blocks kBlocks[] = {
    { "4096_256", 4096, 256, 0, 0 },
    { "8192_64", 8192, 64, 0, 0 },
    { "512_512", 512, 512, 0, 0 },
    { "2048_random", 2048, 0, 1, 2048 },
    { "16384_16384", 16384, 16384, 0, 0 },
    { "512_random1to7", 512, 0, 1, 7 },
};

struct Type
{
    const char* name;
    EStreamType type;
};

const Type kTypes[] = {
    { "pcm16", EStreamType::pcm16 },
    { "pcm24", EStreamType::pcm24 },
    { "pcm32", EStreamType::pcm32 },
    { "opus512", EStreamType::opus512 },
};

const double kOwnerRates[] = { 44100.0, 48000.0 };

constexpr double kClientRate = 48000.0;
constexpr unsigned kLatencyMs = 1000;
constexpr double kPlaySeconds = 3.0;  // continuous playback checked after the start
constexpr double kStartSlack = 1.0;   // playback starts within the latency plus this
constexpr double kLead = 0.05;        // the owner may run this far ahead between arrival checks
const double kToneHz[2] = { 440.0, 997.0 };
constexpr float kAmplitude = 0.5f;

using Row = std::tuple<Blocks, Type, double>;

std::string RowName (const ::testing::TestParamInfo<Row>& info)
{
    const auto& [blocks, type, rate] = info.param;
    return std::string (type.name) + "_" + blocks.name + (rate == 44100.0 ? "_44k1" : "_48k");
}

SessionHost::RenderLengths Lengths (const Blocks& b, uint32_t seed)
{
    SessionHost::RenderLengths l;
    l.fixed = b.fixed;
    l.randomMin = b.randomMin;
    l.randomMax = b.randomMax;
    l.seed = seed;
    return l;
}

// Samples (at the owner's rate) the client must have been sent once the owner rendered `rendered`.
uint64_t ExpectedSamples (EStreamType type, int64_t rendered)
{
    const auto n = static_cast<uint64_t> (rendered);
    return IsOpusStreamType (type) ? n / 960 * 960 : n;
}

void PrintTo (const Blocks& b, std::ostream* os)
{
    *os << b.name;
}

void PrintTo (const Type& t, std::ostream* os)
{
    *os << t.name;
}

class BlockLengthEndToEnd : public ::testing::TestWithParam<Row>
{
};
} // namespace

TEST_P (BlockLengthEndToEnd, ClientStartsInTimeAndPlaysTheToneContinuously)
{
    const auto& [blocks, type, ownerRate] = GetParam();
    RelayTestbed bed;
    bed.Relay().SetKeepPayloads (false);
    SessionHost owner ("owner", bed), client ("client", bed);
    owner.Engine().wanted.streamType = type.type;
    owner.Engine().wanted.latencyMs = static_cast<int> (kLatencyMs);
    owner.Prepare ({ ownerRate, blocks.announced, 2, 0 });
    client.Prepare ({ kClientRate, blocks.announced, 2, 0 });
    owner.SetRenderLengths (Lengths (blocks, 11));
    client.SetRenderLengths (Lengths (blocks, 29));
    ASSERT_TRUE (SessionHost::StartSession (owner, client));
    ASSERT_EQ (client.Engine().GetRemoteConfig().blockSize.get(), blocks.announced)
        << "the owner's configuration was refused";

    const SessionHost::Source tone = [&, rate = ownerRate] (juce::AudioBuffer<float>& block, int64_t position) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (ch, i, kAmplitude * static_cast<float> (std::sin (
                    2.0 * juce::MathConstants<double>::pi * kToneHz[ch] * static_cast<double> (position + i) / rate)));
    };
    const SessionHost::Source silence = [] (juce::AudioBuffer<float>& block, int64_t) { block.clear(); };
    std::vector<float> played[2];
    const SessionHost::Sink keep = [&] (const juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>&, int64_t) {
        for (int ch = 0; ch < 2; ++ch)
            played[ch].insert (played[ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + block.getNumSamples());
    };

    auto ownerTime = [&] { return static_cast<double> (owner.GetRenderedSamples()) / ownerRate; };
    auto clientTime = [&] { return static_cast<double> (client.GetRenderedSamples()) / kClientRate; };
    double startedAt = -1.0;
    size_t startIndex = 0;
    const double startDeadline = kLatencyMs / 1000.0 + kStartSlack;
    while (startedAt < 0.0 || clientTime() < startedAt + kPlaySeconds)
    {
        while (ownerTime() <= clientTime() + kLead)
            owner.Render (1, tone, {});
        const auto expected = ExpectedSamples (type.type, owner.GetRenderedSamples());
        ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return client.Tap().Samples (1) >= expected; }, 5s))
            << "the client received " << client.Tap().Samples (1) << " of " << expected << " samples the owner rendered";
        while (clientTime() < ownerTime() - kLead / 2 && (startedAt < 0.0 || clientTime() < startedAt + kPlaySeconds))
        {
            const double blockStart = clientTime();
            const size_t before = played[0].size();
            client.Render (1, silence, keep);
            if (startedAt < 0.0 && client.Engine().MainPlaybackStarted())
            {
                startedAt = blockStart;
                startIndex = before;
            }
        }
        ASSERT_TRUE (startedAt >= 0.0 || clientTime() <= startDeadline)
            << "no playback after " << clientTime() << " s (latency " << kLatencyMs << " ms); the client's main ring holds "
            << client.Engine().GetBus (0)->receiveRing.GetAvailable() << " of the "
            << client.Engine().mainPlaybackThreshold.load() << " samples it starts at";
    }
    EXPECT_LE (startedAt, startDeadline);
    EXPECT_EQ (client.Engine().underrunCount.load(), 0);

    // The codec's and the converter's first samples settle; then every channel is its tone, at
    // its level, without a gap, a lost or a repeated stretch.
    const size_t skip = 2 * 960;
    ASSERT_GT (played[0].size(), startIndex + skip);
    const size_t start = startIndex + skip, count = played[0].size() - start;
    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE ("channel " + std::to_string (ch));
        const auto& out = played[ch];
        EXPECT_NEAR (sa::EstimateFrequency (out, start, count, kClientRate), kToneHz[ch], kToneHz[ch] * 0.002);
        EXPECT_NEAR (sa::Rms (out, start, count), kAmplitude / std::sqrt (2.0), 0.03);
        EXPECT_GT (sa::MinWindowRms (out, start, count, 480), 0.8 * kAmplitude / std::sqrt (2.0)) << "a silent stretch";
        EXPECT_LT (sa::LargestTimingJump (out, start, count, kClientRate / kToneHz[ch], 16), 0.5)
            << "samples lost or repeated";
    }
}

#ifdef TAVISK_SESSION_TABLE_ONE_ROW_PER_TYPE
// Sanitizer builds: one row per stream type, the shortest renders of a large announcement with
// the client converting the rate.
INSTANTIATE_TEST_SUITE_P (OneRowPerType, BlockLengthEndToEnd,
                          ::testing::Combine (::testing::Values (kBlocks[0]), ::testing::ValuesIn (kTypes),
                                              ::testing::Values (44100.0)),
                          RowName);
#else
INSTANTIATE_TEST_SUITE_P (EveryRow, BlockLengthEndToEnd,
                          ::testing::Combine (::testing::ValuesIn (kBlocks), ::testing::ValuesIn (kTypes),
                                              ::testing::ValuesIn (kOwnerRates)),
                          RowName);
#endif

} // namespace block_length_tests
