// A corrupt or hostile segment: random values in every field another process can write,
// while a sender and a receiver keep running over it. Run under ASan+UBSan this shows that
// the paths never copy out of bounds, never hang and never allocate without bound.
#include "CSharedMemoryIPC.h"
#include "LinkReceiver.h"
#include "LinkSender.h"
#include "SegmentTestSupport.h"

#include <boost/interprocess/sync/named_recursive_mutex.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

using namespace tolvane::link;
using linktest::ScopedFakeClock;
using linktest::ScopedNamePrefix;

namespace {

// Values that hit the edges of the checks more often than uniform noise would.
std::uint32_t nastyValue (std::mt19937& rng)
{
    static const std::uint32_t edges[] = { 0, 1, 2, 3, 15, 16, 96, 111, 112, 113, 512, 1024, 12288, 49152, 49153,
                                           196608, 393216, 406768, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu,
                                           kHeaderMagic, kRecordMagic };
    switch (rng() % 3)
    {
        case 0: return edges[rng() % (sizeof edges / sizeof edges[0])];
        case 1: return rng() % 1024;
        default: return static_cast<std::uint32_t> (rng());
    }
}

} // namespace

TEST (LinkSegmentFuzz, CorruptSegmentIsReplacedOrPassedThroughNeverACrash)
{
    ScopedNamePrefix names;
    ScopedFakeClock clock (900000);
    // A fixed seed keeps CI repeatable; LINK_FUZZ_SEED explores others by hand.
    const char* seedText = std::getenv ("LINK_FUZZ_SEED");
    std::mt19937 rng (seedText != nullptr ? static_cast<std::uint32_t> (std::strtoul (seedText, nullptr, 10)) : 20261216u);

    CSharedMemoryIPC senderIpc, otherSenderIpc, receiverIpc;
    ASSERT_TRUE (senderIpc.AttachSender ("Fuzz", 256, 2, 44100));
    ASSERT_TRUE (otherSenderIpc.AttachSender ("Fuzz", 128, 3, 48000));
    LinkSender sender (senderIpc), otherSender (otherSenderIpc);
    LinkReceiver receiver (receiverIpc);

    juce::AudioBuffer<float> sendBuffer (2, 256), otherBuffer (3, 128), host (2, 512);
    juce::MidiBuffer midi;

    int replacedRounds = 0, passedRounds = 0;
    for (int round = 0; round < 4000; ++round)
    {
        if (round % 50 == 25)
        {
            // Fresh claims now and then, so that single faults meet otherwise sound records
            // (with a count that keeps the detaching sender from removing the segment).
            if (linktest::RawSegment current ("Fuzz"); current.valid())
                current.header().attachCount = 10;
            ASSERT_TRUE (senderIpc.AttachSender ("Fuzz", 256, 2, 44100));
            ASSERT_TRUE (otherSenderIpc.AttachSender ("Fuzz", 128, 3, 48000));
        }
        if (round % 200 == 0)
        {
            // Attach again now and then, so that walks meet the corruption from the start.
            ASSERT_TRUE (receiverIpc.AttachReceiver ("Fuzz", 512));
            receiver.prepare (48000.0, 512, 2);
        }

        linktest::RawSegment raw ("Fuzz");
        ASSERT_TRUE (raw.valid());
        const int edits = 1 + static_cast<int> (rng() % 4);
        for (int e = 0; e < edits; ++e)
        {
            const auto record = (rng() % 2 == 0 ? senderIpc : otherSenderIpc).ownSender();
            const std::uint32_t r = record != nullptr ? record->recordOffset : 32;
            if (r + kDescriptorSize + 64 * 4 > raw.size())
                continue;   // that sender sits in a segment that has since been replaced
            std::size_t offset;
            switch (rng() % 6)
            {
                case 0: offset = (rng() % 8) * 4; break;                                  // header
                case 1: offset = r + (rng() % 28) * 4; break;                             // descriptor
                case 2: offset = r + kDescriptorSize + (rng() % 64) * 4; break;           // slot table
                case 3:                                                                   // one field of the current bank
                {
                    const bool bankB = raw.descriptorAt (r).bankSelector != 0;
                    offset = r + (bankB ? 60 : 20) + (rng() % 10) * 4;
                    break;
                }
                case 4:                                                                   // a whole new bank, one field off
                {
                    auto& d = raw.descriptorAt (r);
                    const bool bankB = d.bankSelector != 0;
                    (bankB ? d.bankA : d.bankB) = bankB ? d.bankB : d.bankA;
                    offset = r + (bankB ? 20 : 60) + (rng() % 10) * 4;
                    const auto v = nastyValue (rng);
                    std::memcpy (raw.bytes() + offset, &v, 4);
                    d.bankSelector = bankB ? 0 : 1;
                    continue;
                }
                default: offset = (rng() % (raw.size() / 4)) * 4; break;                 // anywhere
            }
            if (offset + 4 <= raw.size())
            {
                const auto v = nastyValue (rng);
                std::memcpy (raw.bytes() + offset, &v, 4);
            }
        }
        // Keep the magic numbers right half of the time so that the checks behind them run.
        if (rng() % 2 == 0)
        {
            raw.header().version = kSegmentVersion;
            raw.header().magic = kHeaderMagic;
            raw.descriptorAt (32).magic = kRecordMagic;
        }

        midi.clear();
        sendBuffer.clear();
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (sendBuffer.getWritePointer (c), 0.125f, 256);
        sender.processBlock (sendBuffer, midi, false);
        otherBuffer.clear();
        for (int c = 0; c < 3; ++c)
            juce::FloatVectorOperations::fill (otherBuffer.getWritePointer (c), -0.0625f, 128);
        otherSender.processBlock (otherBuffer, midi, false);

        // The host's block carries a marker and a note: the receiver either leaves both as they
        // are (no fresh sender beat) or replaces the block and empties the MIDI.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (host.getWritePointer (c), 0.25f, 512);
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), static_cast<int> (rng() % 256));
        const bool fresh = receiverIpc.mode() == CSharedMemoryIPC::kReceiving && receiverIpc.isSenderBeatFreshOnAudioThread();
        const bool replaced = receiver.processBlock (host, midi);
        ASSERT_EQ (replaced, fresh) << "round " << round;
        bool untouched = true;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                untouched = untouched && host.getSample (c, i) == 0.25f;
        if (replaced)
        {
            ASSERT_TRUE (midi.isEmpty()) << "round " << round;
            ASSERT_FALSE (untouched) << "round " << round << ": the host's block was not replaced";
        }
        else
        {
            ASSERT_EQ (midi.getNumEvents(), 1) << "round " << round;
            ASSERT_TRUE (untouched) << "round " << round << ": the host's block did not pass through";
        }
        ++(replaced ? replacedRounds : passedRounds);
        clock.advance (rng() % 5 == 0 ? 700 : 3);
    }
    EXPECT_LE (receiverIpc.senders().size(), static_cast<std::size_t> (kMaxSenders));
    // Both outcomes were met often enough for the checks above to mean something.
    EXPECT_GT (replacedRounds, 400);
    EXPECT_GT (passedRounds, 400);

    // The scribbled attach count cannot tell the last instance: remove the names ourselves.
    receiverIpc.Disconnect();
    senderIpc.Disconnect();
    otherSenderIpc.Disconnect();
    boost::interprocess::shared_memory_object::remove (CSharedMemoryIPC::segmentNameFor ("Fuzz").c_str());
    boost::interprocess::named_recursive_mutex::remove (CSharedMemoryIPC::mutexNameFor ("Fuzz").c_str());
}
