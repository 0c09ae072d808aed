// A change of the owner's stream type or latency in the middle of a session: both hosts render
// on audio threads of their own while the owner's message thread reconfigures; the client
// re-initialises its main bus, waits for the new threshold and plays the new stream.
#include <testkit/JuceTestSupport.h>
#include "SessionHost.h"
#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace std::chrono_literals;
namespace sa = signal_analysis;

// Named: this program's sources are compiled as one (unity build) and each has constants of its own.
namespace reconfigure_tests
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 480;
constexpr double kToneHz = 440.0;

struct ChangeCase
{
    const char* name;
    EStreamType typeBefore;
    int latencyBefore;
    EStreamType typeAfter;
    int latencyAfter;
};

void PrintTo (const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

const ChangeCase kChangeCases[] = {
    { "pcm32_to_opus256", EStreamType::pcm32, 60, EStreamType::opus256, 60 },
    { "opus512_to_pcm24", EStreamType::opus512, 60, EStreamType::pcm24, 60 },
    { "latency_60_to_150ms", EStreamType::pcm32, 60, EStreamType::pcm32, 150 },
};

// What the client's audio thread saw, block by block (read after it stopped).
struct ClientCapture
{
    ClientCapture() { samples.reserve (48000 * 10); blocks.reserve (1000); }
    struct Block
    {
        int phase;       // 0 before the change, 1 after, 2 once the client holds the new configuration
        bool playing;    // main playback was on after this block
        int ownerBlocks; // blocks the owner had rendered by then
    };
    std::vector<float> samples; // channel 0
    std::vector<Block> blocks;
    std::atomic<int> phase { 0 };
    std::atomic<int> playingAfterChange { 0 }; // blocks played after the change
    std::atomic<int> ownerBlocks { 0 };
};

// The median of a measure over 20 ms windows: under load the client's audio thread can starve for
// a block or two (zeros in the capture), which moves a few windows but not the median.
template <typename Measure>
double MedianOfWindows (size_t start, size_t count, Measure measure)
{
    constexpr size_t window = 960;
    std::vector<double> values;
    for (size_t w = start; w + window <= start + count; w += window)
        values.push_back (measure (w, window));
    if (values.empty())
        return 0.0;
    std::nth_element (values.begin(), values.begin() + static_cast<long> (values.size() / 2), values.end());
    return values[values.size() / 2];
}

class MidSessionChange : public ::testing::TestWithParam<ChangeCase>
{
};
} // namespace

TEST_P (MidSessionChange, ReinitialisesTheClient)
{
    const auto& c = GetParam();
    RelayTestbed bed;
    SessionHost owner ("owner", bed), client ("client", bed);
    owner.Engine().wanted.streamType = c.typeBefore;
    owner.Engine().wanted.latencyMs = c.latencyBefore;
    owner.Prepare ({ kRate, kBlock, 2, 0 });
    client.Prepare ({ kRate, kBlock, 2, 0 });
    ASSERT_TRUE (SessionHost::StartSession (owner, client));

    ClientCapture capture;
    owner.StartAudio (
        [&capture] (juce::AudioBuffer<float>& block, int64_t position) {
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const auto v = 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * kToneHz
                                                                     * static_cast<double> (position + i) / kRate));
                block.setSample (0, i, v);
                block.setSample (1, i, v);
            }
            ++capture.ownerBlocks;
        },
        {});
    auto& engine = client.Engine();
    client.StartAudio ([] (juce::AudioBuffer<float>& block, int64_t) { block.clear(); },
                       [&] (const juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>&, int64_t) {
                           const int phase = capture.phase.load();
                           const bool playing = engine.MainPlaybackStarted();
                           capture.samples.insert (capture.samples.end(), block.getReadPointer (0),
                                                   block.getReadPointer (0) + block.getNumSamples());
                           capture.blocks.push_back ({ phase, playing, capture.ownerBlocks.load() });
                           if (phase == 2 && playing)
                               ++capture.playingAfterChange;
                       });
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return engine.MainPlaybackStarted(); }, 5s));
    testkit::runMessageLoopFor (200ms);

    const auto configsBefore = bed.Relay().GetCommands ("configuration").size();
    const int suspendsBefore = owner.GetSuspendCount();
    owner.Engine().wanted.streamType = c.typeAfter;
    owner.Engine().wanted.latencyMs = c.latencyAfter;
    const int ownerBlocksAtChange = capture.ownerBlocks.load();
    owner.Engine().UpdateConnection (false);
    capture.phase = 1;

    EXPECT_EQ (owner.GetSuspendCount(), suspendsBefore + 1); // the rebuild ran with rendering suspended
    EXPECT_TRUE (owner.Engine().GetCurrentConfig() == owner.Engine().wanted);
    EXPECT_TRUE (bed.Relay().WaitForCommand ("configuration", configsBefore + 1, 5s));
    // The remote configuration is stored before the bus is rebuilt and the threshold set: wait for all.
    const auto threshold = static_cast<uint32_t> (c.latencyAfter * 48);
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] {
        const auto& remote = engine.GetRemoteConfig();
        return remote.streamType.get() == c.typeAfter && remote.latencyMs.get() == c.latencyAfter
            && engine.mainPlaybackThreshold.load() == threshold;
    }, 5s));
    // The relay can pass the configuration on later than the owner's first packets of the new
    // stream: only what the client plays once it holds the new configuration counts.
    capture.phase = 2;
    // 300 ms of the new stream.
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return capture.playingAfterChange.load() >= 30; }, 5s));
    owner.StopAudio();
    client.StopAudio();

    // Playback stopped for the new bus to fill to its threshold, then went on: the restart is the
    // first block played after the last one waited through.
    size_t restart = capture.blocks.size();
    int waiting = 0;
    for (size_t b = 0; b < capture.blocks.size(); ++b)
    {
        if (capture.blocks[b].phase == 0)
            continue;
        if (! capture.blocks[b].playing)
        {
            ++waiting;
            restart = capture.blocks.size();
        }
        else if (waiting > 0 && restart == capture.blocks.size())
            restart = b;
    }
    ASSERT_LT (restart, capture.blocks.size()) << "playback did not stop and start again";
    EXPECT_GT (waiting, 0);
    // Filling to the threshold takes about the latency of the owner's audio made after the change
    // (counted in the owner's blocks, so a stalled client thread does not shorten it; half allows
    // for a block or two either way).
    EXPECT_GE (capture.blocks[restart].ownerBlocks - ownerBlocksAtChange, c.latencyAfter / 10 / 2);

    // The new stream plays the owner's tone.
    const size_t start = (restart + 5) * kBlock;
    const size_t count = std::min<size_t> (capture.samples.size() - start, 48 * 200);
    ASSERT_GE (count, 48u * 100);
    const auto frequency = MedianOfWindows (start, count, [&] (size_t from, size_t n) {
        return sa::EstimateFrequency (capture.samples, from, n, kRate);
    });
    const auto rms = MedianOfWindows (start, count, [&] (size_t from, size_t n) { return sa::Rms (capture.samples, from, n); });
    EXPECT_NEAR (frequency, kToneHz, kToneHz * 0.02);
    EXPECT_NEAR (rms, 0.5 / std::sqrt (2.0), 0.07);

    const auto arrivals = client.Tap().Arrivals();
    ASSERT_FALSE (arrivals.empty());
    EXPECT_EQ (arrivals.back().streamType, static_cast<uint8_t> (c.typeAfter));
}

INSTANTIATE_TEST_SUITE_P (StreamTypeOrLatency, MidSessionChange, ::testing::ValuesIn (kChangeCases),
                          [] (const ::testing::TestParamInfo<ChangeCase>& info) { return std::string (info.param.name); });

} // namespace reconfigure_tests
