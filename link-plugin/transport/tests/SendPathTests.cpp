// The sending path: what one host block leaves in the instance's own record.
#include "CSharedMemoryIPC.h"
#include "LinkSender.h"
#include "SegmentTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tolvane::link;
using linktest::rampValue;
using linktest::ScopedFakeClock;
using linktest::ScopedNamePrefix;

namespace {

// Drives LinkSender::processBlock with blocks of a known ramp and checks what lands in the record
// claimed by the same process. A test calls attach to claim the record, then write to send a
// block, and reads back slots, slot information and ring positions through own. Each host block
// fills one or more slots of a ring, and the bank holds the next slot and the MIDI cursor. Helpers
// that read the record need attach first, since own is null until then.
class SendPath : public ::testing::Test
{
protected:
    void attach (std::uint32_t block, std::uint32_t channels)
    {
        ASSERT_TRUE (ipc.AttachSender ("Send", block, channels, 48000)) << ipc.lastError();
        own = ipc.ownSender();
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_NE (own, nullptr);
    }

    // The claim decides which bank is in use: the first claim of a new record selects bank B, a
    // selector of 0 means bank A. Returns a reference, so tests can also overwrite ring positions
    // through it.
    SenderStreamParams& bank() const { return own->seenSelector == 0 ? own->descriptor->bankA : own->descriptor->bankB; }

    // Writes one block of `samples` samples on `channels` channels of the ramp, from `first`.
    void write (int channels, int samples, juce::MidiBuffer midi = {}, std::uint64_t first = 0, bool mute = false)
    {
        // Every sample is set anew after the resize, so a host block silenced by an earlier call
        // cannot leak into this one. The MIDI goes into a member because tests check what
        // processBlock leaves in it.
        host.setSize (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                host.setSample (c, i, rampValue (1, c, first + static_cast<std::uint64_t> (i)));
        hostMidi = std::move (midi);
        sender.processBlock (host, hostMidi, mute);
    }

    float slotSample (std::uint32_t slot, std::uint32_t channel, std::uint32_t i) const
    {
        // The index is that of the channel's first sample in the slot; i must stay below the
        // record's block size to remain inside that slot.
        return own->audio[own->geometry.sampleIndex (slot, channel) + i];
    }

    // The MIDI bytes of a slot as recorded in its slot information.
    std::vector<std::uint8_t> slotMidi (std::uint32_t slot) const
    {
        // One contiguous range is enough, because the cursor goes back to 0 before a block's MIDI
        // would run over the ring's end.
        const auto& info = own->slotInfo[slot];
        return { own->midi + info.midiOffset, own->midi + info.midiOffset + info.midiLength };
    }

    // The total includes the F0 and F7 bytes, so it must be at least 2.
    static juce::MidiBuffer sysex (int totalBytes, int position = 0)
    {
        std::vector<juce::uint8> bytes (static_cast<size_t> (totalBytes), 0x11);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        juce::MidiBuffer m;
        m.addEvent (bytes.data(), totalBytes, position);
        return m;
    }

    // The order matters: the prefix and clock are in place before ipc is built and are destroyed
    // after it, and sender, built on ipc, goes before ipc does.
    ScopedNamePrefix names;
    ScopedFakeClock clock { 5000 };
    CSharedMemoryIPC ipc;
    LinkSender sender { ipc };
    CSenderLocalData* own = nullptr;
    juce::AudioBuffer<float> host;
    juce::MidiBuffer hostMidi;
};

} // namespace

TEST_F (SendPath, FirstBlockFillsSlotZeroAndStampsTheBeats)
{
    attach (512, 2);
    // Moves the time away from the claim's 5000, so 5007 can only have come from the block.
    clock.advance (7);
    write (2, 512);
    EXPECT_EQ (bank().writeSlot, 1u);
    EXPECT_EQ (bank().wrapped, 0);
    EXPECT_EQ (own->descriptor->samplesWritten, 512u);
    EXPECT_EQ (own->descriptor->lastWriteTime, 5007u);
    EXPECT_EQ (ipc.header()->senderBeat, 5007u);
    EXPECT_EQ (ipc.header()->heartbeat, 5007u);
    EXPECT_EQ (own->slotInfo[0].numSamples, 512u);
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i : { 0u, 100u, 511u })
            EXPECT_EQ (slotSample (0, c, i), rampValue (1, static_cast<int> (c), i));
    EXPECT_EQ (host.getSample (1, 3), rampValue (1, 1, 3));   // the host hears its block
}

TEST_F (SendPath, LastSlotWrapsTheRing)
{
    attach (512, 2);
    // 49152 / 512 gives 96 slots, numbered 0 to 95. After 95 blocks the next slot is 95; the 96th
    // block fills it, sets the position to 0 and marks the ring as wrapped.
    for (int b = 0; b < 95; ++b)
        write (2, 512);
    EXPECT_EQ (bank().writeSlot, 95u);
    EXPECT_EQ (bank().wrapped, 0);
    write (2, 512);
    EXPECT_EQ (bank().writeSlot, 0u);
    EXPECT_EQ (bank().wrapped, 1);
    EXPECT_EQ (own->descriptor->samplesWritten, 96u * 512u);
}

TEST_F (SendPath, ShortBlockRecordsItsOwnCountAndZeroBlockWritesNothing)
{
    attach (512, 2);
    write (2, 100);
    EXPECT_EQ (own->slotInfo[0].numSamples, 100u);
    EXPECT_EQ (own->descriptor->samplesWritten, 100u);
    EXPECT_EQ (slotSample (0, 0, 100), 0.0f);   // the rest of the slot is left as it was

    write (2, 0);
    // The short block used up a whole slot although it filled only 100 of 512 samples. The empty
    // block takes none.
    EXPECT_EQ (bank().writeSlot, 1u);
    EXPECT_EQ (own->descriptor->samplesWritten, 100u);
}

TEST_F (SendPath, HostChannelsBeyondOrBelowTheRecord)
{
    attach (256, 2);
    write (4, 256);                               // channels 2 and 3 have no room
    EXPECT_EQ (slotSample (0, 1, 255), rampValue (1, 1, 255));
    EXPECT_EQ (slotSample (1, 0, 0), 0.0f);       // slot 1 untouched: nothing spilled over

    write (1, 256);                               // a missing channel is written as silence
    EXPECT_EQ (slotSample (1, 0, 10), rampValue (1, 0, 10));
    EXPECT_EQ (slotSample (1, 1, 10), 0.0f);
}

TEST_F (SendPath, LongHostBlockGoesIntoConsecutiveSlots)
{
    attach (256, 2);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 10);
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, 0.5f), 600);
    // 700 samples split into 256, 256 and 188. Slot 2 starts at host sample 512, so its last
    // sample, 187, is host sample 699.
    write (2, 700, midi);
    EXPECT_EQ (bank().writeSlot, 3u);
    EXPECT_EQ (own->descriptor->samplesWritten, 700u);
    EXPECT_EQ (own->slotInfo[0].numSamples, 256u);
    EXPECT_EQ (own->slotInfo[2].numSamples, 188u);
    EXPECT_EQ (slotSample (1, 0, 0), rampValue (1, 0, 256));
    EXPECT_EQ (slotSample (2, 1, 187), rampValue (1, 1, 699));

    // Each event lands in the slot that holds its sample, at its position within that slot.
    EXPECT_EQ (own->slotInfo[0].midiLength, 9u);
    EXPECT_EQ (own->slotInfo[1].midiLength, 0u);
    ASSERT_EQ (own->slotInfo[2].midiLength, 9u);
    const auto last = slotMidi (2);
    std::int32_t position = 0;
    // Copied out because the byte vector promises no alignment for an int32.
    std::memcpy (&position, last.data(), 4);
    EXPECT_EQ (position, 600 - 512);
    EXPECT_EQ (last[6], 0x90);
    EXPECT_EQ (last[7], 62);
}

TEST_F (SendPath, MidiIsWrittenInJuceByteFormAndTheCursorWrapsBeforeTheEnd)
{
    attach (512, 2);   // 12288 bytes of MIDI ring
    // Only 88 bytes are left before the end, fewer than the 100 this block needs. The whole block
    // moves to offset 0 instead of being split.
    bank().midiCursor = 12200;
    juce::MidiBuffer midi;
    for (int i = 0; i < 10; ++i)   // 10 events of 10 bytes: 100 bytes with their headers
    {
        juce::uint8 bytes[4] = { 0xF0, static_cast<juce::uint8> (i), 0x01, 0xF7 };
        midi.addEvent (bytes, 4, i);
    }
    write (2, 512, midi);
    EXPECT_EQ (own->slotInfo[0].midiOffset, 0u);
    EXPECT_EQ (own->slotInfo[0].midiLength, 100u);
    EXPECT_EQ (bank().midiCursor, 100u);
    const auto bytes = slotMidi (0);
    ASSERT_EQ (bytes.size(), 100u);
    EXPECT_EQ (std::vector<std::uint8_t> (bytes.begin(), bytes.begin() + 10),
               (std::vector<std::uint8_t> { 0, 0, 0, 0, 4, 0, 0xF0, 0, 0x01, 0xF7 }));
}

TEST_F (SendPath, LongSystemExclusiveEventsAreLeftOut)
{
    attach (512, 2);
    struct Case { const char* what; juce::MidiBuffer midi; std::uint32_t expectedLength; };
    juce::MidiBuffer longNonSysex;
    {
        std::vector<juce::uint8> bytes (65, 0x10);
        bytes[0] = 0xF7;   // a continuation packet, not a system-exclusive start: stays
        longNonSysex.addEvent (bytes.data(), 65, 0);
    }
    juce::MidiBuffer mixed = sysex (65, 0);
    mixed.addEvent (juce::MidiMessage::noteOff (1, 60), 1);
    // The limit applies to the event's own bytes, without the 6 of its header: a 64-byte
    // system-exclusive event stays and records 70, one of 65 is dropped. Other events are not
    // limited by it (65 + 6 = 71), and a dropped event does not take its neighbours along.
    Case cases[] = {
        { "whole buffer of 64 bytes", sysex (58), 64 },
        { "sysex of 64 bytes", sysex (64), 70 },
        { "sysex of 65 bytes", sysex (65), 0 },
        { "non-sysex of 65 bytes", longNonSysex, 71 },
        { "long sysex beside a note", mixed, 9 },
    };
    // Each write takes exactly one slot, even when all its MIDI is left out, so this counter
    // follows the ring.
    std::uint32_t slot = 0;
    for (auto& c : cases)
    {
        write (2, 512, c.midi);
        EXPECT_EQ (own->slotInfo[slot].midiLength, c.expectedLength) << c.what;
        ++slot;
    }
}

TEST_F (SendPath, MidiLongerThanTheWholeRingStaysInsideIt)
{
    attach (49152, 1);   // one slot, 128 bytes of MIDI ring
    ASSERT_EQ (own->geometry.midiBytes, 128u);
    juce::MidiBuffer midi;
    for (int i = 0; i < 40; ++i)   // 40 notes of 9 bytes: 360 bytes
        midi.addEvent (juce::MidiMessage::noteOn (1, 40 + i, 0.5f), i);
    write (1, 64, midi);
    EXPECT_EQ (own->slotInfo[0].midiOffset, 0u);
    // 14 * 9 = 126 fits in 128, and a 15th note would need 135. Events are never cut, so the last
    // 2 bytes stay unused.
    EXPECT_EQ (own->slotInfo[0].midiLength, 126u);   // the 14 whole events that fit
    EXPECT_EQ (bank().midiCursor, 126u);
}

// The block must be recorded before the host's buffers are cleared; the other way round, the
// record would hold silence and no MIDI.
TEST_F (SendPath, MuteSilencesTheHostButNotTheRecord)
{
    attach (512, 2);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
    write (2, 512, midi, 0, true);
    EXPECT_EQ (host.getMagnitude (0, 512), 0.0f);
    EXPECT_TRUE (hostMidi.isEmpty());
    EXPECT_EQ (slotSample (0, 1, 7), rampValue (1, 1, 7));
    EXPECT_EQ (own->slotInfo[0].midiLength, 9u);
}

// Nothing is attached, so there is no record to write. A muted block is still silenced and an
// unmuted one passes through unchanged.
TEST_F (SendPath, DetachedOrUnclaimedSenderOnlyAppliesMute)
{
    write (2, 64, {}, 0, true);
    EXPECT_EQ (host.getMagnitude (0, 64), 0.0f);
    write (2, 64);
    EXPECT_EQ (host.getSample (0, 5), rampValue (1, 0, 5));
}

TEST_F (SendPath, OverwrittenRingPositionsAreBroughtBackIntoRange)
{
    attach (512, 2);
    bank().writeSlot = 0xFFFFFFF0u;   // another process scribbled over our record
    bank().midiCursor = 0xFFFFFFF0u;
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
    write (2, 512, midi);
    // An out-of-range position restarts at slot 0 rather than being reduced by the slot count:
    // 0xFFFFFFF0 modulo 96 is 48, which would leave 49 here.
    EXPECT_EQ (bank().writeSlot, 1u);
    EXPECT_EQ (own->slotInfo[0].midiOffset, 0u);
    EXPECT_EQ (slotSample (0, 0, 3), rampValue (1, 0, 3));
}
