// The dynamic driver's devices under the fake server's IO thread: loopback per device through the
// server's cycle, a channel-count change and a rate change performed while two devices run, and
// a device deleted while its IO runs.
#include "DynamicFixture.h"
#include <LoopbackProbe.h>
#include <utility>

namespace dyntest {
namespace {

using fakehost::LoopbackProbe;

class DynamicIO : public DynamicDriverTest
{
protected:
    void start (AudioObjectID device, LoopbackProbe& probe)
    {
        std::string error;
        ASSERT_TRUE (server->startIO (device, probe.client(), error)) << error;
    }

    static void expectClean (const LoopbackProbe& probe, const char* what)
    {
        const auto heard = probe.result();
        EXPECT_EQ (heard.wrongBlocks, 0u) << what << ": " << heard.firstProblem;
        EXPECT_GE (heard.blocksChecked, 16u) << what;
    }
};

TEST_F (DynamicIO, LoopbackOnEachDeviceThroughTheServersCycle)
{
    ASSERT_EQ (batch ("newd", { { "Six", "six", 6, 48000 } }), 0);
    server->setIOBufferFrames (128);
    LoopbackProbe control, six;
    start (3, control);
    start (12, six);
    ASSERT_TRUE (server->waitForCycles (12, 48));
    ASSERT_TRUE (server->waitForCycles (3, 48));
    server->stopIO (12);
    server->stopIO (3);
    expectClean (control, "control device");
    expectClean (six, "six-channel device");
    EXPECT_EQ (server->ioReport (12).channels, 6u);
    EXPECT_EQ (server->ioReport (12).sampleRate, 48000);
    for (AudioObjectID d : { 3u, 12u })
        EXPECT_EQ (server->ioReport (d).failedCalls, 0u) << d;
}

TEST_F (DynamicIO, ChannelAndRateChangesWhileTwoDevicesRun)
{
    ASSERT_EQ (batch ("newd", { { "A", "a", 2, 44100 }, { "B", "b", 4, 44100 } }), 0);
    tolvane_dispatch_drain();
    server->setIOBufferFrames (256);
    LoopbackProbe a, b;
    start (12, a);
    start (21, b);
    ASSERT_TRUE (server->waitForCycles (12, 16));
    ASSERT_TRUE (server->waitForCycles (21, 16));

    // The requests reach the host from the queue; the IO thread performs each with that
    // device's IO stopped, then restarts it with what the device now describes.
    ASSERT_EQ (batch ("uncl", { { "A", "a", 6 } }), 0);
    ASSERT_EQ (server->set (21, kAudioDevicePropertyNominalSampleRate, 48000.0), 0);
    tolvane_dispatch_drain();
    ASSERT_TRUE (server->waitForCycles (12, 32));
    ASSERT_TRUE (server->waitForCycles (21, 32));
    server->stopIO (12);
    server->stopIO (21);
    EXPECT_EQ (server->performConfigurationChanges(), (std::vector<OSStatus> { 0, 0 }));

    const auto ra = server->ioReport (12), rb = server->ioReport (21);
    EXPECT_EQ (ra.restarts, 1u);
    EXPECT_EQ (ra.channels, 6u);
    EXPECT_EQ (ra.sampleRate, 44100);
    EXPECT_EQ (rb.restarts, 1u);
    EXPECT_EQ (rb.channels, 4u);
    EXPECT_EQ (rb.sampleRate, 48000);
    EXPECT_EQ (ra.failedCalls + rb.failedCalls, 0u);
    expectClean (a, "device A across its channel change");
    expectClean (b, "device B across its rate change");
    EXPECT_EQ (a.result().runs, 2u);
    EXPECT_EQ (b.result().runs, 2u);
}

TEST_F (DynamicIO, DeletingADeviceWhileItsIoRuns)
{
    ASSERT_EQ (batch ("newd", { { "Gone", "gone", 2, 44100 }, { "Stays", "stays", 2, 44100 } }), 0);
    server->setIOBufferFrames (256);
    LoopbackProbe gone, stays;
    start (12, gone);
    start (21, stays);
    ASSERT_TRUE (server->waitForCycles (12, 8));
    EXPECT_EQ (server->ioReport (12).failedCalls, 0u);
    ASSERT_EQ (batch ("deld", { { "Gone", "gone" } }), 0);
    ASSERT_TRUE (server->waitForCycles (12, 8));
    // The server skips the IO operations of a device whose WillDoIOOperation fails, so the deleted
    // device's own DoIOOperation is called here: it refuses and leaves the buffer as it was.
    for (const auto& [stream, op] : { std::pair<AudioObjectID, UInt32> { 13, kAudioServerPlugInIOOperationReadInput },
                                      std::pair<AudioObjectID, UInt32> { 17, kAudioServerPlugInIOOperationWriteMix } })
    {
        const std::vector<float> sent (256 * 2, 0.5f);
        auto buffer = sent;
        EXPECT_EQ (server->doIO (12, stream, op, 256, 4096, buffer, 2), kAudioHardwareBadObjectError) << "stream " << stream;
        EXPECT_EQ (buffer, sent) << "stream " << stream;
    }
    ASSERT_TRUE (server->waitForCycles (21, 32));
    server->stopIO (12);
    server->stopIO (21);
    const auto deleted = server->ioReport (12);
    EXPECT_GT (deleted.failedCalls, 0u);
    EXPECT_EQ (deleted.lastFailure, kAudioHardwareBadObjectError) << "IO on a deleted device answers '!obj'";
    EXPECT_EQ (server->ioReport (21).failedCalls, 0u);
    expectClean (stays, "the other device");
    EXPECT_EQ (stays.result().runs, 1u) << "the other device's IO was not interrupted";
}

} // namespace
} // namespace dyntest
