// The receiving path within one process: slot choice, queueing and the host buffer's shape.
// (The paths between processes are shown in TwoProcessTests.)
#include "CSharedMemoryIPC.h"
#include "LinkReceiver.h"
#include "LinkSender.h"
#include "SegmentTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>

using namespace tolvane::link;
using linktest::rampValue;
using linktest::ScopedFakeClock;
using linktest::ScopedNamePrefix;

namespace {

// A sender instance writing the ramp of its id.
struct TestSender
{
    TestSender (int id, std::uint32_t block, std::uint32_t channels, std::uint32_t rate = 48000) : id (id), channels (static_cast<int> (channels))
    {
        EXPECT_TRUE (ipc.AttachSender ("Recv", block, channels, rate));
    }
    void write (int samples, int blocks = 1)
    {
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (channels, samples);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < samples; ++i)
                    buffer.setSample (c, i, rampValue (id, c, counter + static_cast<std::uint64_t> (i)));
            juce::MidiBuffer midi;
            sender.processBlock (buffer, midi, false);
            counter += static_cast<std::uint64_t> (samples);
        }
    }
    int id;
    int channels;
    std::uint64_t counter = 0;
    CSharedMemoryIPC ipc;
    LinkSender sender { ipc };
};

class ReceivePath : public ::testing::Test
{
protected:
    void attach (int block, int outputChannels)
    {
        ASSERT_TRUE (ipc.AttachReceiver ("Recv", static_cast<std::uint32_t> (block)));
        receiver.prepare (48000.0, block, outputChannels);
    }
    bool read (int channels, int samples, float fill = 0.25f)
    {
        host.setSize (channels, samples);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (host.getWritePointer (c), fill, samples);
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
        return receiver.processBlock (host, midi);
    }

    ScopedNamePrefix names;
    ScopedFakeClock clock { 77000 };
    CSharedMemoryIPC ipc;
    LinkReceiver receiver { ipc };
    juce::AudioBuffer<float> host;
    juce::MidiBuffer midi;
};

} // namespace

TEST_F (ReceivePath, FirstContactStartsAtTheNewestSlot)
{
    TestSender s (1, 512, 2);
    s.write (512, 10);
    attach (512, 2);
    ASSERT_TRUE (read (2, 512));
    EXPECT_EQ (host.getSample (0, 0), rampValue (1, 0, 9 * 512));
    EXPECT_EQ (ipc.senders()[0].position, 10u * 512u);
    EXPECT_EQ (ipc.senders()[0].readSlot, 9);
    EXPECT_TRUE (midi.isEmpty());
}

TEST_F (ReceivePath, SenderThatWroteNothingGivesSilence)
{
    attach (512, 2);
    TestSender s (1, 512, 2);
    s.write (0);   // stamps the sender beat, writes no slot
    ASSERT_TRUE (read (2, 512));
    EXPECT_EQ (ipc.senders().size(), 1u);
    EXPECT_EQ (host.getMagnitude (0, 512), 0.0f);
}

TEST_F (ReceivePath, SmallSenderBlocksAreGatheredIntoWholeHostBlocks)
{
    attach (512, 2);
    TestSender s (1, 128, 2);
    s.write (128);                       // first contact starts reading at this slot
    ASSERT_TRUE (read (2, 512));
    EXPECT_EQ (host.getMagnitude (0, 512), 0.0f);   // not a whole host block yet
    for (int block = 0; block < 4; ++block)
    {
        s.write (128, 4);
        ASSERT_TRUE (read (2, 512));
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (host.getSample (1, i), rampValue (1, 1, static_cast<std::uint64_t> (block * 512 + i))) << block << ":" << i;
    }
}

TEST_F (ReceivePath, HostChannelsBeyondTheOutputAreSilencedAndFewerAreFilled)
{
    attach (256, 2);
    TestSender s (2, 256, 4);
    s.write (256);
    ASSERT_TRUE (read (3, 256));
    EXPECT_EQ (host.getSample (0, 1), rampValue (2, 0, 1));
    EXPECT_EQ (host.getSample (1, 1), rampValue (2, 1, 1));
    EXPECT_EQ (host.getSample (2, 1), 0.0f);        // output channel count is 2

    s.write (256);
    ASSERT_TRUE (read (1, 256));
    EXPECT_EQ (host.getSample (0, 255), rampValue (2, 0, 511));
}

TEST_F (ReceivePath, HostBlockLargerThanPreparedIsStillWhole)
{
    attach (256, 2);
    TestSender s (1, 1024, 2);
    s.write (1024);
    ASSERT_TRUE (read (2, 1024));
    EXPECT_EQ (host.getSample (0, 1023), rampValue (1, 0, 1023));
}

TEST_F (ReceivePath, SenderArrivingAfterTheAttachIsWalkedTo)
{
    attach (256, 2);
    TestSender first (1, 256, 2);
    first.write (256);
    ASSERT_TRUE (read (2, 256));
    EXPECT_EQ (receiver.senderBusCount(), 1);

    TestSender second (3, 256, 2);
    first.write (256);
    second.write (256);
    ASSERT_TRUE (read (2, 256));
    EXPECT_EQ (receiver.senderBusCount(), 2);
    EXPECT_EQ (host.getSample (0, 9), rampValue (1, 0, 256 + 9) + rampValue (3, 0, 9));
}

TEST_F (ReceivePath, StaleSenderBeatLeavesTheBlockUntouched)
{
    attach (256, 2);
    TestSender s (1, 256, 2);
    s.write (256);
    clock.advance (651);
    EXPECT_FALSE (read (2, 256, 0.25f));
    EXPECT_EQ (host.getSample (1, 100), 0.25f);
    EXPECT_FALSE (midi.isEmpty());
}

// A record may claim any rate. One at 188 Hz with a whole slot of 24576 samples would become
// about 6.3 million samples at 48 kHz; the receiver's block must not pay for that. What the
// block spends on it is counted, not timed: nothing of that record is read, block after block,
// and what is heard is the other sender alone.
TEST_F (ReceivePath, ARecordAtAnExtremeRateCostsTheBlockNothing)
{
    attach (512, 2);
    TestSender normal (1, 512, 2);
    TestSender extreme (2, 24576, 1, 188);
    for (int block = 0; block < 3; ++block)
    {
        extreme.write (24576);
        normal.write (512);
        ASSERT_TRUE (read (2, 512));
        ASSERT_EQ (ipc.senders().size(), 2u);
        for (const auto& s : ipc.senders())
            if (s.geometry.sampleRate == 188)
            {
                EXPECT_LT (s.readSlot, 0) << "block " << block << ": a slot of the record at 188 Hz was read";
                EXPECT_EQ (s.unconverted, 0u) << "block " << block;
            }
        for (int c = 0; c < 2; ++c)   // the other sender alone
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (host.getSample (c, i), rampValue (1, c, static_cast<std::uint64_t> (block * 512 + i))) << block << "/" << c << "/" << i;
    }
}

namespace {

// One sender/receiver pairing: rates, blocks and channels of both sides.
struct Geometry
{
    std::uint32_t senderRate, senderBlock, senderChannels;
    std::uint32_t receiverRate;
    int receiverBlock, receiverChannels;
};

std::ostream& operator<< (std::ostream& os, const Geometry& g)
{
    return os << g.senderRate << "/" << g.senderBlock << "x" << g.senderChannels << " -> " << g.receiverRate << "/"
              << g.receiverBlock << "x" << g.receiverChannels;
}

class ReceiveGeometry : public ::testing::TestWithParam<Geometry>
{
protected:
    // Both sides run in real time for `seconds`: before each receiver block the sender has
    // written everything it would have by the end of that block. Returns channel 0 of every
    // receiver block, in order.
    std::vector<float> run (double seconds)
    {
        const auto& g = GetParam();
        CSharedMemoryIPC senderIpc;
        LinkSender sender { senderIpc };
        EXPECT_TRUE (senderIpc.AttachSender ("Geo", g.senderBlock, g.senderChannels, g.senderRate));
        EXPECT_TRUE (ipc.AttachReceiver ("Geo", static_cast<std::uint32_t> (g.receiverBlock)));
        receiver.prepare (g.receiverRate, g.receiverBlock, g.receiverChannels);

        juce::AudioBuffer<float> block (static_cast<int> (g.senderChannels), static_cast<int> (g.senderBlock));
        juce::AudioBuffer<float> host (g.receiverChannels, g.receiverBlock);
        juce::MidiBuffer midi;
        std::vector<float> out;
        double sent = 0.0;
        std::uint64_t n = 0;
        const int blocks = static_cast<int> (seconds * g.receiverRate / g.receiverBlock);
        for (int b = 0; b < blocks; ++b)
        {
            while (sent < double (b + 1) * g.receiverBlock / g.receiverRate)
            {
                for (std::uint32_t i = 0; i < g.senderBlock; ++i, ++n)
                    for (int c = 0; c < block.getNumChannels(); ++c)
                        block.setSample (c, static_cast<int> (i), signal (n, c));
                midi.clear();
                sender.processBlock (block, midi, false);
                sent += double (g.senderBlock) / g.senderRate;
            }
            host.clear();
            EXPECT_TRUE (receiver.processBlock (host, midi));
            out.insert (out.end(), host.getReadPointer (0), host.getReadPointer (0) + g.receiverBlock);
            for (int c = 1; c < g.receiverChannels; ++c)   // every channel carries the sender's own
                if (c < static_cast<int> (g.senderChannels))
                    for (int i = 0; i < g.receiverBlock; i += 97)
                        if (std::abs (host.getSample (c, i) - host.getSample (0, i) * float (c + 1)) > 1.0e-5f)
                        {
                            ADD_FAILURE() << "channel " << c << " block " << b;
                            return out;
                        }
        }
        return out;
    }

    // Same rate: the sample's own index (exact in float); otherwise a 0.5 sine of 1 kHz.
    // Channel c carries c + 1 times channel 0.
    float signal (std::uint64_t n, int c) const
    {
        const auto& g = GetParam();
        const float v = g.senderRate == g.receiverRate
                      ? static_cast<float> (n + 1) / 16777216.0f
                      : 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * double (n) / g.senderRate));
        return v * float (c + 1);
    }

    ScopedNamePrefix names;
    ScopedFakeClock clock { 91000 };
    CSharedMemoryIPC ipc;
    LinkReceiver receiver { ipc };
};

} // namespace

TEST_P (ReceiveGeometry, PlaysTheSenderContinuously)
{
    const auto& g = GetParam();
    // Long enough for several of the largest sender slots.
    const double seconds = std::max (2.0, 6.0 * g.senderBlock / g.senderRate);
    const auto out = run (seconds);
    if (HasFailure())
        return;

    std::size_t first = 0;
    while (first < out.size() && out[first] == 0.0f)
        ++first;
    ASSERT_LT (first, out.size() / 2) << "silent";

    if (g.senderRate == g.receiverRate)
    {
        // Sample for sample: each output sample is the one after the last.
        for (std::size_t i = first + 1; i < out.size(); ++i)
            ASSERT_EQ (out[i] * 16777216.0f, out[i - 1] * 16777216.0f + 1.0f) << "at output sample " << i;
        return;
    }

    // Converted: a bus hands out whole host blocks only and the converter holds back a little,
    // so the queue may run dry once (one run of silent blocks, as long as the converter's
    // hold-back) before it settles on a cushion; after the first slot and that one run: 1 kHz at the receiver's rate up
    // to the end, no gap or repeat between any two upward zero crossings, and the full level.
    std::size_t start = first + static_cast<std::size_t> (std::ceil (double (g.senderBlock) * g.receiverRate / g.senderRate))
                      + g.receiverRate / 10;
    int settling = 0;
    const auto block = static_cast<std::size_t> (g.receiverBlock);
    bool inRun = false;
    for (std::size_t b = (first + block - 1) / block; (b + 1) * block <= out.size(); ++b)
    {
        const bool silent = std::all_of (out.begin() + long (b * block), out.begin() + long ((b + 1) * block),
                                         [] (float v) { return v == 0.0f; });
        if (silent)
        {
            settling += inRun ? 0 : 1;
            start = std::max (start, (b + 1) * block);
        }
        inRun = silent;
    }
    EXPECT_LE (settling, 1) << "silent runs after the start";
    ASSERT_LT (start, out.size());
    std::vector<double> crossings;
    for (std::size_t i = start + 1; i < out.size(); ++i)
        if (out[i - 1] < 0.0f && out[i] >= 0.0f)
            crossings.push_back (double (i - 1) + out[i - 1] / double (out[i - 1] - out[i]));
    ASSERT_GT (crossings.size(), 100u);
    const double period = g.receiverRate / 1000.0;
    EXPECT_GT (crossings.back(), double (out.size()) - 2.0 * period) << "silent at the end";
    for (std::size_t i = 1; i < crossings.size(); ++i)
    {
        ASSERT_NEAR (crossings[i] - crossings[i - 1], period, 0.5) << "gap or repeat at output sample " << crossings[i];
        float peak = 0.0f;
        for (auto j = static_cast<std::size_t> (crossings[i - 1]); j < static_cast<std::size_t> (crossings[i]); ++j)
            peak = std::max (peak, std::abs (out[j]));
        ASSERT_NEAR (peak, 0.5f, 0.02f) << "level at output sample " << crossings[i];
    }
}

INSTANTIATE_TEST_SUITE_P (Table, ReceiveGeometry, ::testing::Values (
    Geometry { 44100, 16384, 2, 48000, 512, 2 },
    Geometry { 44100, 16384, 2, 48000, 480, 2 },
    Geometry { 48000, 32, 2, 44100, 4096, 2 },
    Geometry { 48000, 16384, 2, 48000, 128, 2 },
    Geometry { 48000, 512, 2, 48000, 512, 2 },
    Geometry { 48000, 128, 1, 48000, 2048, 2 },
    Geometry { 44100, 512, 2, 48000, 512, 2 },
    Geometry { 22050, 8192, 2, 96000, 64, 2 },
    Geometry { 96000, 4096, 6, 44100, 1024, 6 },
    Geometry { 96000, 16384, 2, 48000, 32, 2 }));
