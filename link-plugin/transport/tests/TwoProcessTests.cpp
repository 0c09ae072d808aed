// Link instances in separate processes: senders run in helper programs, the receiver in the
// test. Both map the same real shared-memory segment.
#include "CSharedMemoryIPC.h"
#include "LinkPeer.h"
#include "LinkReceiver.h"
#include "SegmentTestSupport.h"

#include <testkit/ChildProcess.h>
#include <testkit/JuceTestSupport.h>
#include <testkit/Wait.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>

using namespace tolvane::link;
using linktest::rampValue;
using linktest::ScopedNamePrefix;
using namespace std::chrono_literals;

namespace {

using Peer = linktest::LinkPeer;

class TwoProcesses : public ::testing::Test
{
protected:
    void attach (const char* session, int block, int outputChannels, double rate = 48000.0)
    {
        ASSERT_TRUE (ipc.AttachReceiver (session, static_cast<std::uint32_t> (block)));
        receiver.prepare (rate, block, outputChannels);
    }
    // One receiver block over a host buffer filled with 0.25 and holding one note.
    bool read (int channels, int samples)
    {
        host.setSize (channels, samples);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (host.getWritePointer (c), 0.25f, samples);
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
        return receiver.processBlock (host, midi);
    }

    // Sends `command` to a helper and waits for its answer while this receiver's beat goes on
    // as a host's timer keeps it (no timer runs in this process): a helper slowed by a busy
    // machine must not find the segment unstamped and start a fresh one.
    std::string callWhileBeating (Peer& peer, const std::string& command)
    {
        peer.send (command);
        std::string answer;
        testkit::waitUntil ([&] {
            ipc.timerCallback();
            answer = peer.answer (20ms);
            return ! answer.empty();
        }, 30s);
        return answer;
    }

    ScopedNamePrefix names;
    CSharedMemoryIPC ipc;
    LinkReceiver receiver { ipc };
    juce::AudioBuffer<float> host;
    juce::MidiBuffer midi;
};

} // namespace

TEST_F (TwoProcesses, TwoSendersAreSummedExactly)
{
    Peer a (names.prefix()), b (names.prefix());
    ASSERT_EQ (a.call ("send Sum 48000 2 512"), "attached");
    ASSERT_EQ (b.call ("send Sum 48000 2 512"), "attached");
    a.call ("ramp 1");
    b.call ("ramp 2");
    attach ("Sum", 512, 2);
    for (int block = 0; block < 6; ++block)
    {
        a.call ("write 1 512");
        b.call ("write 1 512");
        ASSERT_TRUE (read (2, 512));
        EXPECT_TRUE (midi.isEmpty());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                const auto n = static_cast<std::uint64_t> (block * 512 + i);
                ASSERT_EQ (host.getSample (c, i), rampValue (1, c, n) + rampValue (2, c, n)) << block << "/" << c << "/" << i;
            }
    }
}

TEST_F (TwoProcesses, SineAt44100KeepsItsFrequencyAt48000)
{
    Peer p (names.prefix());
    ASSERT_EQ (p.call ("send Rate 44100 2 512"), "attached");
    p.call ("sine 1000");
    attach ("Rate", 512, 2, 48000.0);
    std::vector<float> out;
    double sentSeconds = 0.0;
    // The bus hands out whole host blocks only, so it settles after at most one silent block
    // early on (the cushion it then keeps absorbs the two block rhythms); measure after that.
    for (int block = 0; block < 200; ++block)
    {
        // Both run at their own rate in real time: the sender writes as it would by then.
        while (sentSeconds < (block + 1) * 512 / 48000.0)
        {
            p.call ("write 1 512");
            sentSeconds += 512 / 44100.0;
        }
        ASSERT_TRUE (read (2, 512));
        if (block >= 60)
            out.insert (out.end(), host.getReadPointer (0), host.getReadPointer (0) + 512);
    }
    // Upward zero crossings, placed between samples, over the whole stretch.
    std::vector<double> crossings;
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] < 0.0f && out[i] >= 0.0f)
            crossings.push_back (double (i - 1) + out[i - 1] / double (out[i - 1] - out[i]));
    ASSERT_GT (crossings.size(), 100u);
    const double period = (crossings.back() - crossings.front()) / double (crossings.size() - 1);
    EXPECT_NEAR (48000.0 / period, 1000.0, 1.0);
    for (std::size_t i = 1; i < crossings.size(); ++i)   // no gap or repeat anywhere
        ASSERT_NEAR (crossings[i] - crossings[i - 1], 48.0, 0.5) << i;
    float peak = 0.0f;
    for (float v : out)
        peak = std::max (peak, std::abs (v));
    EXPECT_NEAR (peak, 0.5f, 0.02f);
}

TEST_F (TwoProcesses, StalledReceiverJumpsToTheNewestBlock)
{
    Peer p (names.prefix());
    ASSERT_EQ (p.call ("send Stall 48000 2 512"), "attached");
    p.call ("ramp 1");
    attach ("Stall", 512, 2);
    p.call ("write 1 512");
    ASSERT_TRUE (read (2, 512));
    p.call ("write 10 512");                   // the receiver misses ten blocks
    ASSERT_TRUE (read (2, 512));
    EXPECT_EQ (host.getSample (0, 0), rampValue (1, 0, 10 * 512));
    EXPECT_EQ (ipc.senders()[0].position, 11u * 512u);
    p.call ("write 1 512");                    // and then follows block by block again
    ASSERT_TRUE (read (2, 512));
    EXPECT_EQ (host.getSample (1, 511), rampValue (1, 1, 12 * 512 - 1));
}

// Time stands still for both processes: each block is read after a helper's write however late
// a busy machine runs this thread, and the subject is the record's new shape.
TEST_F (TwoProcesses, ReclaimedRecordIsReadWithItsNewShape)
{
    const linktest::ScopedFakeClock still (linktest::kStillTime);
    Peer first (names.prefix(), linktest::PeerClock::Still), second (names.prefix(), linktest::PeerClock::Still);
    ASSERT_EQ (first.call ("send Claim 48000 2 512"), "attached");
    first.call ("ramp 1");
    attach ("Claim", 512, 2);
    first.call ("write 1 512");
    ASSERT_TRUE (read (2, 512));
    EXPECT_EQ (host.getSample (1, 0), rampValue (1, 1, 0));

    callWhileBeating (first, "detach");
    ASSERT_EQ (callWhileBeating (second, "send Claim 44100 1 256"), "attached");
    second.call ("ramp 2");
    EXPECT_EQ (ipc.header()->senderCount, 1u);   // the same record, claimed again
    second.call ("write 2 256");
    ASSERT_TRUE (read (2, 512));                 // resynchronised at the newest slot
    second.call ("write 3 256");
    ASSERT_TRUE (read (2, 512));
    EXPECT_EQ (ipc.senders()[0].geometry.numChannels, 1u);
    EXPECT_GT (host.getMagnitude (0, 0, 512), 0.0f);
    EXPECT_EQ (host.getMagnitude (1, 0, 512), 0.0f);   // the new sender has one channel
}

TEST_F (TwoProcesses, TwoChannelsIntoSixteen)
{
    Peer p (names.prefix());
    ASSERT_EQ (p.call ("send Wide 48000 2 256"), "attached");
    p.call ("ramp 3");
    attach ("Wide", 256, 16);
    p.call ("write 1 256");
    ASSERT_TRUE (read (16, 256));
    EXPECT_EQ (host.getSample (0, 17), rampValue (3, 0, 17));
    EXPECT_EQ (host.getSample (1, 17), rampValue (3, 1, 17));
    for (int c = 2; c < 16; ++c)
        EXPECT_EQ (host.getMagnitude (c, 0, 256), 0.0f) << c;
}

TEST_F (TwoProcesses, WhatTheReceiverPlaysFollowsTheSenderBeat)
{
    // The peer program runs (it has answered) before the receiver attaches: a receiver that
    // stamps nothing while a slow start runs looks gone, and the sender would rightly begin a
    // fresh segment of its own.
    Peer p (names.prefix());
    ASSERT_EQ (p.call ("ramp 1"), "ok");
    attach ("Beat", 512, 2);
    EXPECT_FALSE (read (2, 512));                           // no sender ever: input passes
    EXPECT_EQ (host.getSample (0, 3), 0.25f);

    ASSERT_EQ (callWhileBeating (p, "send Beat 48000 2 512"), "attached");
    p.call ("write 1 100");                                 // fresh beat, no whole block
    ASSERT_TRUE (read (2, 512));
    EXPECT_EQ (host.getMagnitude (0, 512), 0.0f);
    EXPECT_TRUE (midi.isEmpty());

    // The detached sender's last stamp ages out: silence while it may still be a beat's age,
    // the input once it is older. The ages are set on this process's clock, so however late
    // this thread runs, each read sees exactly the age it judges.
    callWhileBeating (p, "detach");
    const auto beat = loadRelaxed (ipc.header()->senderBeat);
    ASSERT_NE (beat, 0u);                                   // a detach leaves the beat to age
    {
        linktest::ScopedFakeClock clock (beat + kBeatLimitMs);
        EXPECT_TRUE (read (2, 512));                        // still fresh: silence
        EXPECT_EQ (host.getSample (1, 511), 0.0f);
        clock.advance (1);
        EXPECT_FALSE (read (2, 512));
        EXPECT_EQ (host.getSample (1, 511), 0.25f);
    }
}

TEST_F (TwoProcesses, SenderMidiStaysInItsRecordWithoutLongSysEx)
{
    Peer p (names.prefix());
    ASSERT_EQ (p.call ("send Midi 48000 2 512"), "attached");
    std::string longSysEx = "midi 5 F0";
    for (int i = 0; i < 68; ++i)
        longSysEx += " 11";
    p.call (longSysEx + " F7");
    p.call ("midi 7 90 3C 40");
    attach ("Midi", 512, 2);
    p.call ("write 1 512");

    linktest::RawSegment raw ("Midi");
    ASSERT_TRUE (raw.valid());
    auto& d = raw.descriptorAt (32);
    const auto& bank = d.bankSelector == 0 ? d.bankA : d.bankB;
    const auto* slotInfo = reinterpret_cast<const SenderSlotInfo*> (raw.bytes() + 32 + kDescriptorSize);
    EXPECT_EQ (slotInfo[0].numSamples, 512u);
    EXPECT_EQ (slotInfo[0].midiOffset, 0u);
    ASSERT_EQ (slotInfo[0].midiLength, 9u);
    EXPECT_EQ (bank.midiCursor, 9u);
    const auto* midiRegion = raw.bytes() + 32 + kDescriptorSize + bank.slotInfoBytes + bank.audioBytes;
    const std::uint8_t expected[] = { 7, 0, 0, 0, 3, 0, 0x90, 0x3C, 0x40 };
    EXPECT_EQ (std::memcmp (midiRegion, expected, sizeof expected), 0);

    ASSERT_TRUE (read (2, 512));
    EXPECT_TRUE (midi.isEmpty());
}

TEST_F (TwoProcesses, MutedSenderIsSilentAtHomeAndHeardAtTheReceiver)
{
    Peer p (names.prefix());
    ASSERT_EQ (p.call ("send Mute 48000 2 512"), "attached");
    p.call ("ramp 1");
    p.call ("mute 1");
    attach ("Mute", 512, 2);
    EXPECT_EQ (p.call ("write 1 512"), "wrote 512 peak 0.000000");
    ASSERT_TRUE (read (2, 512));
    EXPECT_EQ (host.getSample (0, 300), rampValue (1, 0, 300));
}

TEST_F (TwoProcesses, MutexOfAKilledHolderDelaysTheNextAttachByASecond)
{
    Peer holder (names.prefix());
    ASSERT_EQ (holder.call ("hold Dead"), "held");
    holder.process.kill (SIGKILL);
    holder.process.waitForExit (5s);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE (ipc.AttachReceiver ("Dead", 512));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE (took, 950ms);
    EXPECT_LT (took, 3s);

    // The replaced mutex works for the next instance at once: its attach, by its own clock,
    // spends nothing like the liveness test's second.
    Peer p (names.prefix());
    EXPECT_EQ (callWhileBeating (p, "send Dead 48000 2 512"), "attached");
    EXPECT_GE (p.took ("send").count(), 0) << p.log();
    EXPECT_LT (p.took ("send").count(), CSharedMemoryIPC::kMutexWaitMs) << p.log();
}

TEST_F (TwoProcesses, LastDetachRemovesBothNames)
{
    Peer p (names.prefix());
    ASSERT_EQ (p.call ("send Gone 48000 2 512"), "attached");
    attach ("Gone", 512, 2);
    const auto segment = CSharedMemoryIPC::segmentNameFor ("Gone");
    const auto mutex = CSharedMemoryIPC::mutexNameFor ("Gone");
    EXPECT_TRUE (linktest::sharedObjectExists (segment));
    EXPECT_EQ (p.call ("detach"), "detached");
    EXPECT_TRUE (linktest::sharedObjectExists (segment));
    ipc.Disconnect();
    EXPECT_FALSE (linktest::sharedObjectExists (segment));
    EXPECT_FALSE (linktest::sharedObjectExists (mutex));
}

namespace {

// What a busy machine may add to a wait that the product ends by its own deadline: the wake-up
// and the work after it, never a second wait.
constexpr auto kSlack = std::chrono::milliseconds (CSharedMemoryIPC::kMutexWaitMs / 2);

// How long a helper's detach waited for the mutex before it went on without it, as its log
// line says ("... after <ms> ms, going on without it"); -1 when it logged none.
long long waitedWithoutTheMutex (const std::string& log)
{
    const auto end = log.find (" ms, going on without it");
    const auto at = log.rfind (" after ", end);
    if (end == std::string::npos || at == std::string::npos)
        return -1;
    return std::stoll (log.substr (at + 7, end - at - 7));
}

// How long a call in this process takes.
template <typename F>
std::chrono::milliseconds timed (F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
}

class HeldMutex : public TwoProcesses, public ::testing::WithParamInterface<int> {};

} // namespace

// A third process stops or dies while it holds the session's mutex, as in the middle of its own
// attach. The attached sender still quits and the attached receiver still detaches, each after
// at most the bound; the next instance replaces the mutex at its attach and the link plays.
// Each bound is judged by the clock of the process that waits, from the moment its detach or
// attach starts: a helper's start and exit, and the pipes, are no part of it.
TEST_P (HeldMutex, OthersQuitDetachAndRecoverWithinTheBound)
{
    const int signal = GetParam();
    const auto bound = std::chrono::milliseconds (CSharedMemoryIPC::kMutexWaitMs);
    Peer sender (names.prefix()), receiver (names.prefix()), holder (names.prefix());
    ASSERT_EQ (sender.call ("send Held 48000 2 512"), "attached");
    ASSERT_EQ (receiver.call ("recv Held 48000 512 2"), "attached");
    sender.call ("ramp 1");
    sender.call ("write 1 512");
    EXPECT_EQ (receiver.call ("read 512"), "read 1 " + std::to_string (rampValue (1, 0, 0)) + " " + std::to_string (rampValue (1, 0, 511)));

    ASSERT_EQ (holder.call ("hold Held"), "held");
    holder.process.kill (signal);
    if (signal == SIGKILL)
        holder.process.waitForExit (5s);

    // The sender is asked to quit while attached: its detach meets the held mutex, waits it
    // out and goes on without it. A quit that hangs on the mutex never ends. The wait is the
    // one the detach logs, by its own clock from its start; the whole detach stays within the
    // limit of a connection update.
    sender.process.writeInput ("quit\n");
    EXPECT_EQ (sender.process.waitForExit (30s), 0);
    const auto quit = sender.took ("quit");
    const auto waited = waitedWithoutTheMutex (sender.log());
    EXPECT_GE (waited, 0) << sender.log();   // it did meet the held mutex
    EXPECT_LT (waited, (bound + kSlack).count()) << sender.log();
    EXPECT_GE (quit.count(), waited) << sender.log();
    EXPECT_LT (quit.count(), CSharedMemoryIPC::kAttachLimitMs) << sender.log();

    // The next instance replaces the mutex (after the one-second liveness test) and attaches.
    const auto attachTook = timed ([&] { attach ("Held", 512, 2); });
    EXPECT_LT (attachTook.count(), CSharedMemoryIPC::kAttachLimitMs);

    // The receiver that was attached all along still holds the old mutex object.
    EXPECT_EQ (callWhileBeating (receiver, "detach"), "detached");
    const auto detach = receiver.took ("detach");
    EXPECT_GE (detach.count(), 0) << receiver.log();
    EXPECT_LT (detach.count(), (bound + kSlack).count()) << receiver.log();

    // A new sender meets the new, free mutex at once (it waits for no holder) and is heard
    // sample for sample.
    Peer next (names.prefix());
    ASSERT_EQ (next.call ("ramp 0"), "ok");
    EXPECT_EQ (callWhileBeating (next, "send Held 48000 2 512"), "attached");
    next.call ("ramp 2");
    next.call ("write 1 512");
    ASSERT_TRUE (read (2, 512));
    EXPECT_EQ (host.getSample (0, 0), rampValue (2, 0, 0));
    EXPECT_EQ (host.getSample (1, 511), rampValue (2, 1, 511));
    EXPECT_EQ (next.call ("detach"), "detached");
    EXPECT_FALSE (next.logged ("held for more than")) << next.log();
    EXPECT_FALSE (next.logged ("going on without it")) << next.log();
    EXPECT_LT (next.took ("send").count(), bound.count()) << next.log();     // a held or half-made mutex costs a whole wait
    EXPECT_GE (next.took ("send").count(), 0) << next.log();

    std::cout << "holder " << (signal == SIGSTOP ? "stopped" : "killed") << ": sender waited " << waited << " ms, quit "
              << quit.count() << " ms, receiver detach " << detach.count() << " ms, next attach " << attachTook.count()
              << " ms, then attach " << next.took ("send").count() << " ms and detach " << next.took ("detach").count() << " ms\n";

    if (holder.process.isRunning())
    {
        holder.process.kill (SIGKILL);
        holder.process.waitForExit (5s);
    }
}

INSTANTIATE_TEST_SUITE_P (StoppedOrDead, HeldMutex, ::testing::Values (SIGSTOP, SIGKILL),
                          [] (const auto& info) { return info.param == SIGSTOP ? std::string ("Stopped") : std::string ("Killed"); });
