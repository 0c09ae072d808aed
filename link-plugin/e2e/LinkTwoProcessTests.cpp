// Two hosts, two processes: a sending and a receiving TolvaneLinkDovrin, linked through the
// shared segment. The link library here is the stand-in (one registry per process), so these
// runs need no service.
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Large blocks: the two hosts tick half a block apart, which leaves room for scheduling jitter
// on a loaded machine.
constexpr int kBlock = 4096;

struct Report
{
    double t = 0;
    float in = 0, out = 0, peak = 0;

    // The whole period played the receiver's own input (a tone of peak 0.2).
    bool passesInput() const { return std::abs (out - in) < 0.005f && std::abs (peak - 0.2f) < 0.01f; }
};

std::vector<Report> reportsOf (const std::string& output)
{
    std::vector<Report> reports;
    const std::regex line (R"(t=(\S+) blocks=\d+ in_rms=(\S+) out_rms=(\S+) out_peak=(\S+) )");
    for (std::sregex_iterator it (output.begin(), output.end(), line), end; it != end; ++it)
        reports.push_back ({ std::stod ((*it)[1]), std::stof ((*it)[2]), std::stof ((*it)[3]), std::stof ((*it)[4]) });
    return reports;
}

class LinkTwoProcess : public ::testing::Test
{
protected:
    // Host arguments for the Dovrin plug-in in role `role` on this test's source.
    std::vector<std::string> host (const char* role, std::vector<std::string> more) const
    {
        std::vector<std::string> args { testkit::programPath ("TestPluginHost"), "--plugin", TOLVANE_LINK_DOVRIN_VST3,
                                        "--link-role", role, "--link-source", "3", "--block", std::to_string (kBlock) };
        args.insert (args.end(), more.begin(), more.end());
        return args;
    }

    std::vector<std::string> environment() const
    {
        return { "TOLVANE_LINK_MAKER_DIR=" FAKE_LINK_DIR_FULL, "TOLVANE_SETTINGS_DIR=" + dir.path(),
                 "TOLVANE_LINK_SEGMENT_PREFIX=" + prefix };
    }

    void TearDown() override
    {
        // A killed sender never detaches: its segment and mutex stay behind.
        for (const auto& entry : juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, prefix + "*"))
            entry.deleteFile();
    }

    testkit::TempDir dir { "link-e2e" };
    std::string prefix = "e2e" + std::to_string (getpid()) + "_";
};

TEST_F (LinkTwoProcess, ReceiverPlaysTheSendersInputWithoutGaps)
{
    testkit::ChildProcess sender, receiver;
    // Both tick on one clock, the receiver half a block after the sender, as two programs on one
    // audio device would.
    ASSERT_TRUE (sender.start (host ("send", { "--signal", "ramp", "--seconds", "20", "--clock-phase", "0" }), environment()));
    ASSERT_TRUE (receiver.start (host ("receive", { "--signal", "silence", "--seconds", "3.5", "--clock-phase", "0.5",
                                                    "--record-raw", dir.file ("b.raw") }),
                                 environment()));
    EXPECT_EQ (receiver.waitForExit (20s), 0) << receiver.readError();
    sender.kill (SIGTERM);
    EXPECT_EQ (sender.waitForExit (10s), 0);

    std::ifstream raw (dir.file ("b.raw"), std::ios::binary | std::ios::ate);
    std::vector<float> samples (static_cast<std::size_t> (raw.tellg()) / sizeof (float));
    raw.seekg (0);
    raw.read (reinterpret_cast<char*> (samples.data()), static_cast<std::streamsize> (samples.size() * sizeof (float)));
    ASSERT_GT (samples.size(), 48000u);

    // Locked: from the first sample of the sender on, every sample is the next ramp value.
    const auto first = std::find_if (samples.begin(), samples.end(), [] (float v) { return v != 0.0f; });
    ASSERT_NE (first, samples.end());
    const auto start = static_cast<std::size_t> (first - samples.begin());
    ASSERT_LT (start, samples.size() / 2);
    const int firstIndex = static_cast<int> (std::lround (samples[start] * 32768.0f)) - 1;
    std::size_t gaps = 0;
    for (std::size_t i = start; i < samples.size(); ++i)
    {
        const int expected = static_cast<int> ((static_cast<std::size_t> (firstIndex) + (i - start)) % 32768);
        if (std::lround (samples[i] * 32768.0f) - 1 != expected)
        {
            ++gaps;
            ADD_FAILURE() << "sample " << i << " is ramp index " << std::lround (samples[i] * 32768.0f) - 1 << ", expected " << expected;
            break;
        }
    }
    EXPECT_EQ (gaps, 0u);

    // Latency: the time between the sender taking a sample in and the receiver playing it out
    // is at most one block (both first blocks are stamped on the shared monotonic clock).
    const auto firstBlockNs = [] (const std::string& out) {
        std::smatch m;
        const std::regex line (R"(first block at (\d+) ns)");
        return std::regex_search (out, m, line) ? std::stoll (m[1]) : -1LL;
    };
    const auto senderStart = firstBlockNs (sender.readOutput());
    const auto receiverStart = firstBlockNs (receiver.readOutput());
    ASSERT_GT (senderStart, 0);
    ASSERT_GT (receiverStart, 0);
    // Ramp index firstIndex was sample number firstIndex + m * 32768 of the sender; take the m
    // that puts its input time closest before its output time.
    const double outAt = static_cast<double> (receiverStart) * 1e-9 + static_cast<double> (start) / 48000.0;
    double inAt = static_cast<double> (senderStart) * 1e-9 + firstIndex / 48000.0;
    while (inAt + 32768 / 48000.0 <= outAt)
        inAt += 32768 / 48000.0;
    EXPECT_GE (outAt - inAt, 0.0);
    EXPECT_LE (outAt - inAt, kBlock / 48000.0 + 1e-4);
}

TEST_F (LinkTwoProcess, KillingTheSenderLetsTheReceiverPassItsInputAfterTheBeatGoesStale)
{
    testkit::ChildProcess sender, receiver;
    ASSERT_TRUE (sender.start (host ("send", { "--signal", "tone", "--amplitude", "0.5", "--seconds", "30" }), environment()));
    ASSERT_TRUE (receiver.start (host ("receive", { "--signal", "tone", "--tone", "1000", "--amplitude", "0.2",
                                                    "--seconds", "30", "--report-ms", "50" }), environment()));

    // Linked: the receiver plays the sender's tone (rms 0.354), not its own input (0.141).
    ASSERT_TRUE (testkit::waitUntil ([&] {
        const auto r = reportsOf (receiver.readOutput());
        return ! r.empty() && std::abs (r.back().out - 0.3536f) < 0.02f;
    }, 10s)) << receiver.readOutput();

    const auto before = reportsOf (receiver.readOutput());
    const double killedAt = before.back().t;
    sender.kill (SIGKILL);
    ASSERT_TRUE (testkit::waitUntil ([&] {
        const auto r = reportsOf (receiver.readOutput());
        return ! r.empty() && r.back().passesInput() && r.back().t > killedAt;
    }, 5s));

    // The first report that shows the input passing through comes after 650 ms of stale beat.
    const auto after = reportsOf (receiver.readOutput());
    double passedAt = -1;
    for (const auto& r : after)
        if (r.t > killedAt && r.passesInput())
        {
            passedAt = r.t;
            break;
        }
    ASSERT_GT (passedAt, 0);
    EXPECT_GE (passedAt - killedAt, 0.6) << "killed after t=" << killedAt << "\n" << receiver.readOutput();
    EXPECT_LE (passedAt - killedAt, 0.65 + 0.4 + 0.2);
    receiver.kill (SIGTERM);
    EXPECT_EQ (receiver.waitForExit (10s), 0);
}

} // namespace
