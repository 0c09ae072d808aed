// Every stream type end to end: an owner engine renders a known signal through its host, the
// relay stand-in passes the packets on, and the client engine's host plays it back.
#include <testkit/JuceTestSupport.h>
#include "SessionHost.h"
#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace std::chrono_literals;
namespace sa = signal_analysis;

// Named: this program's sources are compiled as one (unity build) and each has constants of its own.
namespace stream_type_tests
{
namespace
{
enum class Check
{
    bitExact,  // the very same floats, after alignment
    quantised, // within the quantisation step of the format
    tone       // a lossy codec: the sine's frequency and level, and the SNR
};

struct TypeCase
{
    const char* name;
    EStreamType type;
    Check check;
    double maxError; // quantised: largest error allowed
    double minSnrDb; // tone: smallest SNR allowed
    double ownerRate = 48000.0; // the client plays at 48 kHz: another owner rate is resampled
};

const TypeCase kTypeCases[] = {
    { "pcm32", EStreamType::pcm32, Check::bitExact, 0.0, 0.0 },
    // Written at full scale 32767, read back over 32768: the scale error plus half a step.
    { "pcm16", EStreamType::pcm16, Check::quantised, 1.5 / 32768.0, 0.0 },
    // Full scale 8388607 both ways: half a step plus float rounding.
    { "pcm24", EStreamType::pcm24, Check::quantised, 2.0 / 8388607.0, 0.0 },
    { "opus512", EStreamType::opus512, Check::tone, 0.0, 35.0 },
    { "opus256", EStreamType::opus256, Check::tone, 0.0, 35.0 },
    { "opus128", EStreamType::opus128, Check::tone, 0.0, 30.0 },
    // A 44.1 kHz owner: the client converts each packet to its own rate.
    { "pcm32_44k1_to_48k", EStreamType::pcm32, Check::tone, 0.0, 30.0, 44100.0 },
    // The codec's delay (312 samples at 44.1 kHz) is 339.6 at 48 kHz: the whole-sample lag leaves a
    // phase error that alone limits the 997 Hz channel to about 26 dB.
    { "opus512_44k1_to_48k", EStreamType::opus512, Check::tone, 0.0, 20.0, 44100.0 },
};

constexpr double kRate = 48000.0;
constexpr int kOwnerBlock = 256;  // owner and client block sizes differ on purpose
constexpr int kClientBlock = 480;
constexpr int kOwnerBlocks = 96;  // 24576 samples, 0.512 s
constexpr size_t kSent = static_cast<size_t> (kOwnerBlock) * kOwnerBlocks;
constexpr size_t kOpusFrame = 960;
const double kToneHz[2] = { 440.0, 997.0 }; // left and right differ, so a swap shows

// A sine of the channel's tone at `rate`.
std::vector<float> Tone (int channel, double rate, size_t n)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * kToneHz[channel] * i / rate));
    return x;
}

// What the owner's host feeds: noise for the exact checks (alignment is then unique), a sine per
// channel for the tone checks.
std::vector<float> MakeSignal (const TypeCase& c, int channel)
{
    if (c.check == Check::tone)
        return Tone (channel, c.ownerRate, kSent);
    std::vector<float> x (kSent);
    std::mt19937 gen (1234u + static_cast<unsigned> (channel));
    std::uniform_real_distribution<float> dist (-0.9f, 0.9f);
    for (auto& v : x)
        v = dist (gen);
    x[0] = 1.0f; // full scale survives each format
    x[1] = -1.0f;
    return x;
}

// Both channels summed: two tones together align at one lag only (one tone repeats every period).
std::vector<float> Sum (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> s (std::min (a.size(), b.size()));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = a[i] + b[i];
    return s;
}

void PrintTo (const TypeCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamTypeEndToEnd : public ::testing::TestWithParam<TypeCase>
{
};
} // namespace

TEST_P (StreamTypeEndToEnd, OwnerSignalIsPlayedByTheClient)
{
    const auto& c = GetParam();
    RelayTestbed bed;
    SessionHost owner ("owner", bed), client ("client", bed);
    owner.Engine().wanted.streamType = c.type;
    owner.Engine().wanted.latencyMs = 60;
    owner.Prepare ({ c.ownerRate, kOwnerBlock, 2, 0 });
    client.Prepare ({ kRate, kClientBlock, 2, 0 });
    ASSERT_TRUE (SessionHost::StartSession (owner, client));
    EXPECT_EQ (client.Engine().GetRemoteConfig().streamType.get(), c.type);
    EXPECT_EQ (client.Engine().mainPlaybackThreshold.load(), 2880u); // 60 ms at 48 kHz

    const std::vector<float> sent[2] = { MakeSignal (c, 0), MakeSignal (c, 1) };
    owner.Render (kOwnerBlocks,
                  [&] (juce::AudioBuffer<float>& block, int64_t position) {
                      for (int ch = 0; ch < 2; ++ch)
                          block.copyFrom (ch, 0, sent[ch].data() + position, block.getNumSamples());
                  },
                  {});

    const bool opus = IsOpusStreamType (c.type);
    const size_t packets = opus ? kSent / kOpusFrame : static_cast<size_t> (kOwnerBlocks);
    // The tap notes a packet once the engine has queued it.
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return client.Tap().Count (1) >= packets; }, 5s))
        << "received " << client.Tap().Count (1) << " packets";
    const size_t queued = client.Engine().GetBus (0)->receiveRing.GetAvailable();
    if (c.ownerRate == kRate)
        EXPECT_EQ (queued, opus ? packets * kOpusFrame : kSent);
    else
        EXPECT_NEAR (static_cast<double> (queued), (opus ? packets * kOpusFrame : kSent) * kRate / c.ownerRate, 500.0);

    const auto arrivals = client.Tap().Arrivals();
    ASSERT_EQ (arrivals.size(), packets);
    for (const auto& a : arrivals)
    {
        EXPECT_EQ (a.source, 1);
        EXPECT_EQ (a.streamType, static_cast<uint8_t> (c.type));
        EXPECT_EQ (a.channels, 2);
        EXPECT_EQ (a.sampleRate, static_cast<uint32_t> (c.ownerRate));
        EXPECT_EQ (a.busId, 0u);
    }

    std::vector<float> received[2];
    client.Render (static_cast<int> (queued / kClientBlock),
                   [] (juce::AudioBuffer<float>& block, int64_t) { block.clear(); },
                   [&] (const juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>&, int64_t) {
                       for (int ch = 0; ch < 2; ++ch)
                           received[ch].insert (received[ch].end(), block.getReadPointer (ch),
                                                block.getReadPointer (ch) + block.getNumSamples());
                   });
    EXPECT_TRUE (client.Engine().MainPlaybackStarted());
    EXPECT_EQ (client.Engine().underrunCount.load(), 0);

    // The codec's own delay (a few ms) is found by correlation; its first frames are skipped.
    const size_t toneStart = 2 * kOpusFrame;
    const size_t toneCount = received[0].size() > toneStart ? received[0].size() - toneStart : 0;
    // Tones are compared with the same tones at the client's rate.
    const std::vector<float> reference[2] = { Tone (0, kRate, kSent * 2), Tone (1, kRate, kSent * 2) };
    const long toneLag = c.check == Check::tone
                           ? sa::FindLag (Sum (reference[0], reference[1]), Sum (received[0], received[1]), toneStart, toneCount, 2000)
                           : 0;
    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE ("channel " + std::to_string (ch));
        const auto& in = sent[ch];
        const auto& out = received[ch];
        switch (c.check)
        {
            case Check::bitExact:
                EXPECT_EQ (sa::FindExactOffset (in, out, 2048), 0);
                break;
            case Check::quantised:
            {
                const long lag = sa::FindLag (in, out, 0, 4096, 2048);
                EXPECT_EQ (lag, 0);
                EXPECT_LE (sa::MaxError (in, out, -lag), c.maxError);
                EXPECT_GT (sa::MaxError (in, out, -lag), 0.0); // it was really quantised
                break;
            }
            case Check::tone:
            {
                const size_t start = toneStart, count = toneCount;
                const long lag = toneLag;
                EXPECT_LT (lag, static_cast<long> (kOpusFrame));
                const double snr = sa::SnrDb (reference[ch], out, lag, start, count);
                EXPECT_GE (snr, c.minSnrDb);
                EXPECT_NEAR (sa::EstimateFrequency (out, start, count, kRate), kToneHz[ch], kToneHz[ch] * 0.005);
                EXPECT_NEAR (sa::Rms (out, start, count), 0.5 / std::sqrt (2.0), 0.05);
                RecordProperty ("snr_db_channel_" + std::to_string (ch), std::to_string (snr));
                std::printf ("%s channel %d: lag %ld samples, SNR %.1f dB\n", c.name, ch, lag, snr);
                break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (EveryStreamType, StreamTypeEndToEnd, ::testing::ValuesIn (kTypeCases),
                          [] (const ::testing::TestParamInfo<TypeCase>& info) { return std::string (info.param.name); });

} // namespace stream_type_tests
