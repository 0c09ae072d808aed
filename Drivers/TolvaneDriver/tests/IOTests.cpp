// The loopback ring and IO cycle for both configurations: the cases of the ring's read and
// write rules, the loop's gate and gain, the clock and the checks on what the host hands over.
#include "DriverFixture.h"
#include <LoopbackProbe.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace drivertest {
namespace {

// Reads go to input stream 4 and writes to output stream 8, both on device 3.
constexpr UInt32 kRead = kAudioServerPlugInIOOperationReadInput;
constexpr UInt32 kWrite = kAudioServerPlugInIOOperationWriteMix;

// Adds helpers that push one block through the device at a chosen sample time. The control IDs
// used below are 5 and 6 for input volume and mute, and 9 and 10 for output volume and mute.
class IO : public FixedDriver
{
protected:
    // A block whose samples all differ (frame f, channel c -> base + f + c / 64).
    std::vector<float> block (UInt32 frames, float base = 1.0f) const
    {
        // Frame 2 of channel 3 is 1 + 2 + 3/64 = 3.046875. With at most 32 channels the fraction
        // stays below 1, so no two samples match and a shifted frame or swapped channel shows up.
        // The values are exact in a float, which allows comparing with ==.
        std::vector<float> b (frames * C());
        for (UInt32 f = 0; f < frames; ++f)
            for (UInt32 c = 0; c < C(); ++c)
                b[f * C() + c] = base + (float) f + (float) c / 64.0f;
        return b;
    }

    // Takes the samples by value, so the caller's block survives, and returns the buffer as the
    // driver left it. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::vector<float> write (UInt32 frames, double t, std::vector<float> samples)
    {
        EXPECT_EQ (server.doIO (3, 8, kWrite, frames, t, samples, C()), 0);
        return samples;
    }

    std::vector<float> read (UInt32 frames, double t)
    {
        // Filled with a value the tests do not send, so expected silence has to be written by the
        // driver and cannot be left over.
        std::vector<float> samples (frames * C(), 123.0f);
        EXPECT_EQ (server.doIO (3, 4, kRead, frames, t, samples, C()), 0);
        return samples;
    }

    static bool allZero (const std::vector<float>& v)
    {
        for (float x : v)
            if (x != 0.0f)
                return false;
        return true;
    }

    // A failed ASSERT in these helpers leaves only the helper; the test goes on with its next
    // line.
    void setFloat (AudioObjectID object, AudioObjectPropertySelector sel, float v) { ASSERT_EQ (server.set (object, sel, v), 0); }
    void setMute (AudioObjectID object, bool on) { ASSERT_EQ (server.set (object, kAudioBooleanControlPropertyValue, (UInt32) on), 0); }
};

// Write and read use the same sample time, which is how the loop matches output to input.
TEST_P (IO, WrittenBlockComesBackOnceBitExactAtGainOne)
{
    const auto sent = block (512);
    const auto out = write (512, 1000, sent);
    EXPECT_TRUE (allZero (out)) << "the device's output makes no sound of its own";
    EXPECT_EQ (read (512, 1000), sent);
    EXPECT_TRUE (allZero (read (512, 1000))) << "a read consumes what it played";
}

// The early read must leave nothing behind that would silence or wipe the block written after it.
TEST_P (IO, ReadBeforeAnyWriteIsSilentAndClearsNothing)
{
    EXPECT_TRUE (allZero (read (64, 0)));
    write (64, 64, block (64));
    EXPECT_EQ (read (64, 64), block (64));
}

// The ring holds 65536 frames. A block of 16 at 65530 puts 6 frames at the end and 10 at the
// start. Position 65536 + 65530 lands on the same slots, so the second round also checks that the
// sample time is wrapped.
TEST_P (IO, BlockAcrossTheRingEndIsStoredInTwoParts)
{
    const auto sent = block (16);
    write (16, 65530, sent);
    EXPECT_EQ (read (16, 65530), sent);
    // And the same position one ring later.
    write (16, 65536 + 65530, sent);
    EXPECT_EQ (read (16, 65536 + 65530), sent);
}

TEST_P (IO, StarvedReadGivesSilenceAndClearsTheWholeRingOnce)
{
    // The two writes meet, so frames 0 to 63 are stored. The read at 33 needs frames up to 64, one
    // too many, and must return silence for the whole block and not just for the missing frame.
    write (32, 0, block (32));
    write (32, 32, block (32, 50.0f));
    EXPECT_TRUE (allZero (read (32, 33))) << "t + 1 is past what was written";
    // The whole ring was cleared: the earlier block is gone too.
    EXPECT_TRUE (allZero (read (32, 0)));
}

TEST_P (IO, ClearRingPropertyEmptiesTheLoop)
{
    write (32, 0, block (32));
    // The property is set with a property list; a boolean serves here, and what the test checks is
    // the effect of setting it at all.
    CFPropertyListRef anything = kCFBooleanTrue;
    ASSERT_EQ (server.set (3, tolFourCC ("clrb"), anything), 0);
    EXPECT_TRUE (allZero (read (32, 0)));
}

// One setting of the four controls with the result for each configuration, since the two differ in
// which controls act on the loop.
struct GainCase
{
    const char* name;
    float inVolume, outVolume;
    bool inMute, outMute;
    // A closed loop and a gain of 0 both sound silent, but -1 keeps them apart: a closed loop
    // stores nothing, while gain 0 scales what passes through.
    float dovrinGain;      // -1: loop closed
    float videoChatGain;
};

TEST_P (IO, GateAndGainTable)
{
    // DOVRIN32 follows only the input volume and input mute. TolvaneVideoChat multiplies both
    // volumes and is closed by either mute, so two halves give 0.5 on the first and 0.5 * 0.5 =
    // 0.25 on the second.
    const GainCase cases[] = {
        { "unity", 1, 1, false, false, 1, 1 },
        { "half and half", 0.5f, 0.5f, false, false, 0.5f, 0.25f },
        { "output volume only", 1, 0.5f, false, false, 1, 0.5f },
        { "input volume zero", 0, 1, false, false, 0, 0 },
        { "input mute", 1, 1, true, false, -1, -1 },
        { "output mute", 1, 1, false, true, 1, -1 },
    };
    double t = 0;
    for (const auto& c : cases)
    {
        // All four controls are set for every row, so no row depends on the one before.
        setFloat (5, kAudioLevelControlPropertyScalarValue, c.inVolume);
        setFloat (9, kAudioLevelControlPropertyScalarValue, c.outVolume);
        setMute (6, c.inMute);
        setMute (10, c.outMute);
        const float gain = GetParam().bothMutesGate ? c.videoChatGain : c.dovrinGain;
        const auto sent = block (64);
        EXPECT_TRUE (allZero (write (64, t, sent))) << c.name;
        const auto got = read (64, t);
        // The gains are 0, 1 or powers of two, so the products carry no rounding and can be
        // compared exactly.
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ (got[i], gain < 0 ? 0.0f : sent[i] * gain) << c.name << " sample " << i;
        // Moves each case to fresh positions, 0, 64, 128 and so on, so every read falls on the
        // block just written.
        t += 64;
        // Clear the ring between cases (a closed loop leaves what an earlier case stored).
        ASSERT_EQ (server.set (3, tolFourCC ("clrb"), (CFPropertyListRef) kCFBooleanTrue), 0);
    }
}

// The mute is lifted before the reads, so the silence has to come from the ring having been
// cleared and not from a closed gate. The read at 100 ends at 116, well past the 32 frames covered
// by the two writes.
TEST_P (IO, MutedWriteStillMarksTheRingWritten)
{
    write (16, 0, block (16));
    setMute (6, true);
    write (16, 16, block (16));   // stores nothing, but counts as written
    setMute (6, false);
    EXPECT_TRUE (allZero (read (16, 100))) << "starved: clears the whole ring";
    EXPECT_TRUE (allZero (read (16, 0)));
}

TEST_P (IO, HostInputIsCheckedBeforeItIndexesAnything)
{
    std::vector<float> buffer (8 * C(), 1.0f);
    AudioServerPlugInIOCycleInfo cycle {};
    struct Case { const char* name; AudioObjectID device; AudioObjectID stream; UInt32 frames; double time; bool nullBuffer; bool nullCycle; OSStatus result; };
    // Each row breaks one thing in an otherwise valid call. The limit is one full ring: 65536
    // frames pass and 65537 are refused. A negative time is answered with success, while NaN and
    // infinity are errors.
    const Case cases[] = {
        { "device 2", 2, 4, 8, 0, false, false, kBadObject },
        { "stream 5", 3, 5, 8, 0, false, false, kBadObject },
        { "stream 3", 3, 3, 8, 0, false, false, kBadObject },
        { "too many frames", 3, 8, 65537, 0, false, false, kNope },
        { "no buffer", 3, 8, 8, 0, true, false, kNope },
        { "no cycle info", 3, 8, 8, 0, false, true, kNope },
        { "negative time", 3, 8, 8, -64, false, false, 0 },
        { "NaN time", 3, 4, 8, NAN, false, false, kNope },
        { "infinite time", 3, 8, 8, INFINITY, false, false, kNope },
        { "zero frames", 3, 8, 0, 0, false, false, 0 },
        { "a whole ring", 3, 8, 65536, 0, false, false, 0 },
    };
    for (const auto& c : cases)
    {
        // The same time goes into both directions, so it does not matter which of the two the
        // operation reads.
        cycle.mInputTime.mSampleTime = cycle.mOutputTime.mSampleTime = c.time;
        // Sized for the row's own frame count, so a driver that wrongly accepted 65537 frames
        // would still stay inside this buffer. The extra sample gives the zero-frame row real
        // storage to point at.
        std::vector<float> big ((size_t) c.frames * C() + 1, 0.0f);
        EXPECT_EQ (calls().DoIOOperation (drv(), c.device, c.stream, 0, kWrite, c.frames, c.nullCycle ? nullptr : &cycle,
                                          c.nullBuffer ? nullptr : big.data(), nullptr),
                   c.result) << c.name;
    }
    int stranger = 0;
    EXPECT_EQ (calls().DoIOOperation (reinterpret_cast<AudioServerPlugInDriverRef> (&stranger), 3, 4, 0, kRead, 8, &cycle,
                                      buffer.data(), nullptr), kBadObject);
    // Other operations do nothing and succeed.
    buffer.assign (8 * C(), 1.0f);
    // The buffer must keep its 1.0: an operation the device does not handle may not silence it
    // either.
    EXPECT_EQ (calls().DoIOOperation (drv(), 3, 8, 0, kAudioServerPlugInIOOperationMixOutput, 8, &cycle, buffer.data(), nullptr), 0);
    EXPECT_EQ (buffer[0], 1.0f);
}

// A refusal must also leave the host with silence, because a buffer that kept its old contents
// could be played.
TEST_P (IO, RefusedBlocksAreSilentAndNegativeTimesAnswerZero)
{
    const auto stored = block (64);
    write (64, 0, stored);
    struct Case { const char* name; UInt32 operation; UInt32 frames; double time; bool nullCycle; OSStatus result; };
    // The write at -32 would reach frame 31 if it were carried out, overwriting half of the stored
    // block; the final read would show that.
    const Case cases[] = {
        { "read at a negative time", kRead, 64, -64, false, 0 },
        { "write at a negative time", kWrite, 64, -32, false, 0 },
        { "read at NaN", kRead, 64, NAN, false, kNope },
        { "write at infinity", kWrite, 64, INFINITY, false, kNope },
        { "read at minus infinity", kRead, 64, -INFINITY, false, kNope },
        { "read without cycle info", kRead, 64, 0, true, kNope },
        { "write without cycle info", kWrite, 64, 0, true, kNope },
        { "read of more than a ring", kRead, 65537, 0, false, kNope },
        { "write of more than a ring", kWrite, 65537, 0, false, kNope },
    };
    for (const auto& c : cases)
    {
        std::vector<float> buffer ((size_t) c.frames * C(), 7.0f);
        // doIO takes a time and no cycle pointer, so a missing cycle has to be passed by calling
        // the driver directly.
        if (c.nullCycle)
            EXPECT_EQ (calls().DoIOOperation (drv(), 3, c.operation == kRead ? 4 : 8, 0, c.operation, c.frames, nullptr,
                                              buffer.data(), nullptr), c.result) << c.name;
        else
            EXPECT_EQ (server.doIO (3, c.operation == kRead ? 4 : 8, c.operation, c.frames, c.time, buffer, C()), c.result) << c.name;
        EXPECT_TRUE (allZero (buffer)) << c.name << ": the host's buffer must hold silence";
    }
    // Nothing refused touched the ring or its bookkeeping: the stored block still plays.
    EXPECT_EQ (read (64, 0), stored);
}

TEST_P (IO, WillDoTable)
{
    struct Case { UInt32 operation; bool willDo; };
    for (const Case c : { Case { kRead, true }, Case { kWrite, true }, Case { kAudioServerPlugInIOOperationThread, false },
                          Case { kAudioServerPlugInIOOperationCycle, false }, Case { kAudioServerPlugInIOOperationMixOutput, false },
                          Case { kAudioServerPlugInIOOperationConvertInput, false } })
    {
        // 7 is neither true nor false as the driver would write it, so the first check fails for a
        // refused operation if the driver leaves willDo unset.
        Boolean willDo = 7, inPlace = 7;
        ASSERT_EQ (calls().WillDoIOOperation (drv(), 3, 0, c.operation, &willDo, &inPlace), 0);
        EXPECT_EQ ((bool) willDo, c.willDo);
        EXPECT_TRUE (inPlace);
    }
    // Both result pointers may be null; the call still succeeds, but the device ID is checked all
    // the same.
    EXPECT_EQ (calls().WillDoIOOperation (drv(), 3, 0, kRead, nullptr, nullptr), 0);
    EXPECT_EQ (calls().WillDoIOOperation (drv(), 4, 0, kRead, nullptr, nullptr), kBadObject);
    EXPECT_EQ (calls().BeginIOOperation (drv(), 3, 0, kRead, 512, nullptr), 0);
    EXPECT_EQ (calls().EndIOOperation (drv(), 3, 0, kRead, 512, nullptr), 0);
    EXPECT_EQ (calls().BeginIOOperation (drv(), 8, 0, kRead, 512, nullptr), kBadObject);
}

// The device counts starts and runs until the last one is stopped: two starts and one stop still
// leave it running.
TEST_P (IO, StartAndStopCounting)
{
    UInt32 running = 9;
    EXPECT_EQ (calls().StartIO (drv(), 3, 1), 0);
    EXPECT_EQ (calls().StartIO (drv(), 3, 2), 0);
    EXPECT_EQ (calls().StopIO (drv(), 3, 1), 0);
    server.get (3, kAudioDevicePropertyDeviceIsRunning, running);
    EXPECT_EQ (running, 1u);
    EXPECT_EQ (calls().StopIO (drv(), 3, 2), 0);
    server.get (3, kAudioDevicePropertyDeviceIsRunning, running);
    EXPECT_EQ (running, 0u);
    // A stop with nothing running is an error and must not push the count below zero.
    EXPECT_EQ (calls().StopIO (drv(), 3, 2), kNope);
    EXPECT_EQ (calls().StartIO (drv(), 4, 1), kBadObject);
    EXPECT_EQ (calls().StopIO (drv(), 2, 1), kBadObject);
}

TEST_P (IO, ZeroTimeStampUnderTheFakeClock)
{
    tolvane_hosttime_set (5000);
    ASSERT_EQ (calls().StartIO (drv(), 3, 1), 0);
    // With the 1/1 timebase a tick is a nanosecond, so a period of 65536 frames at 44100 Hz lasts
    // about 1,486,077,097.5 ticks.
    const double period = 1e9 / 44100.0 * 65536;
    Float64 sample = -1;
    UInt64 host = 0, seed = 0;
    ASSERT_EQ (calls().GetZeroTimeStamp (drv(), 3, 1, &sample, &host, &seed), 0);
    EXPECT_EQ (sample, 0);
    EXPECT_EQ (host, 5000u);
    // Half a period on, no new stamp is due, so the driver must repeat the previous pair
    // unchanged.
    tolvane_hosttime_advance ((UInt64) (period / 2));
    Float64 sample2 = -1;
    UInt64 host2 = 0;
    ASSERT_EQ (calls().GetZeroTimeStamp (drv(), 3, 1, &sample2, &host2, &seed), 0);
    EXPECT_EQ (sample2, sample);
    EXPECT_EQ (host2, host);
    // Just past the third period. Each call may move on by one period only, so it takes three
    // calls to catch up, and a fourth must stay where it is.
    tolvane_hosttime_set (5000 + (UInt64) (period * 3) + 1);
    for (int k = 1; k <= 3; ++k)
    {
        ASSERT_EQ (calls().GetZeroTimeStamp (drv(), 3, 1, &sample, &host, &seed), 0);
        EXPECT_EQ (sample, 65536.0 * k);
        EXPECT_EQ (host, (UInt64) (k * period + 5000));
    }
    ASSERT_EQ (calls().GetZeroTimeStamp (drv(), 3, 1, &sample, &host, &seed), 0);
    EXPECT_EQ (sample, 65536.0 * 3) << "never ahead of the clock";
    // A second start does not move the anchor; a new first start does.
    ASSERT_EQ (calls().StartIO (drv(), 3, 2), 0);
    ASSERT_EQ (calls().GetZeroTimeStamp (drv(), 3, 1, &sample, &host, &seed), 0);
    EXPECT_EQ (sample, 65536.0 * 3);
    // Both clients have to stop before the next StartIO counts as a first start, which takes a new
    // anchor and begins again at sample time 0.
    calls().StopIO (drv(), 3, 1);
    calls().StopIO (drv(), 3, 2);
    // Earlier than the clock stood before, which shows that the new anchor comes from the present
    // time alone.
    tolvane_hosttime_set (900000000);
    ASSERT_EQ (calls().StartIO (drv(), 3, 1), 0);
    ASSERT_EQ (calls().GetZeroTimeStamp (drv(), 3, 1, &sample, &host, &seed), 0);
    EXPECT_EQ (sample, 0);
    EXPECT_EQ (host, 900000000u);
    EXPECT_EQ (calls().GetZeroTimeStamp (drv(), 3, 1, nullptr, &host, &seed), kNope);
    EXPECT_EQ (calls().GetZeroTimeStamp (drv(), 4, 1, &sample, &host, &seed), kBadObject);
}

TEST_P (IO, LoopbackThroughTheServersCycle)
{
    // What the output plays at a sample time comes back on the input at that sample time, so
    // the input hears it (output time - input time) frames later, bit-exact at gain 1.
    server.setIOBufferFrames (256);
    // Here the fake server drives the cycles itself, with the probe as its client, in place of the
    // hand-made calls in the tests above.
    fakehost::LoopbackProbe probe;
    std::string error;
    ASSERT_TRUE (server.startIO (3, probe.client(), error)) << error;
    ASSERT_TRUE (server.waitForCycles (3, 64));
    // Stopped before the results are read, so that no further cycle adds to them.
    server.stopIO (3);
    const auto heard = probe.result();
    EXPECT_EQ (heard.wrongBlocks, 0u) << heard.firstProblem;
    EXPECT_GE (heard.blocksChecked, 64u);
    EXPECT_EQ (heard.runs, 1u);
    const auto report = server.ioReport (3);
    EXPECT_EQ (report.failedCalls, 0u) << report.lastFailure;
    EXPECT_EQ (report.channels, C());
    // The server puts the input one buffer and both safety offsets behind the output; the device
    // answers a safety offset of 0 in both directions.
    EXPECT_EQ (report.lastOutputTime - report.lastInputTime, 256) << "input is exactly one buffer behind output";
}

TEST_P (IO, MutedLoopThroughTheServersCycleIsSilent)
{
    // The input mute closes the loop in both configurations; the output mute would do so only for
    // TolvaneVideoChat.
    setMute (6, true);
    server.setIOBufferFrames (256);
    fakehost::LoopbackProbe probe ({ 0.0f });
    std::string error;
    ASSERT_TRUE (server.startIO (3, probe.client(), error)) << error;
    ASSERT_TRUE (server.waitForCycles (3, 16));
    server.stopIO (3);
    const auto heard = probe.result();
    EXPECT_EQ (heard.wrongBlocks, 0u) << heard.firstProblem;
    // Without a minimum of checked blocks, a run that compared nothing would also report no wrong
    // ones.
    EXPECT_GE (heard.blocksChecked, 16u);
}

INSTANTIATE_TEST_SUITE_P (Fixed, IO, ::testing::Values (kDovrin32, kVideoChat), printConfig);

} // namespace
} // namespace drivertest
