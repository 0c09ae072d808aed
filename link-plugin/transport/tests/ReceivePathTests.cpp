// The receiving path within one process: slot choice, queueing and the host buffer's shape.
// (The paths between processes are shown in TwoProcessTests.)
#include "CSharedMemoryIPC.h"
#include "LinkReceiver.h"
#include "LinkSender.h"
#include "SegmentTestSupport.h"

#include <gtest/gtest.h>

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
