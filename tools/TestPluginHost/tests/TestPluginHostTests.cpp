// The test plug-in host: its command line, its signals, and a real run with a small VST3.
#include "HostOptions.h"
#include "SignalSource.h"

#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace {

using namespace std::chrono_literals;

// Covers the host at three levels: command lines are parsed in-process, the signal source is
// filled and measured directly, and the built program runs as a child process judged by its exit
// code, its output and the file it records. The helper here puts a program name in front of the
// arguments, as in a real argv, so the test rows list only what a user would type. It works on its
// own copy of the list, and the parser's message comes back through the caller's string.
std::optional<HostOptions> parse (std::vector<const char*> args, std::string& error)
{
    args.insert (args.begin(), "TestPluginHost");
    return parseHostOptions (static_cast<int> (args.size()), args.data(), error);
}

TEST (TestPluginHostOptions, Table)
{
    struct Case { const char* name; std::vector<const char*> args; bool ok; const char* error; };
    // Messages are compared whole, so a row that parses must also leave its fresh error string
    // empty.
    const Case cases[] {
        { "minimal", { "--plugin", "x.vst3" }, true, "" },
        { "noPlugin", { "--tone", "100" }, false, "--plugin is required" },
        { "unknown", { "--plugin", "x", "--bogus", "1" }, false, "unknown option --bogus" },
        { "missingValue", { "--plugin" }, false, "missing value after --plugin" },
        { "badRole", { "--plugin", "x", "--link-role", "both" }, false, "bad value for --link-role: both" },
        { "badBlock", { "--plugin", "x", "--block", "4" }, false, "bad value for --block: 4" },
        { "badNumber", { "--plugin", "x", "--rate", "48k" }, false, "bad value for --rate: 48k" },
        { "fileWithoutInput", { "--plugin", "x", "--signal", "file" }, false, "--signal file needs --input" },
        { "parameterWithoutValue", { "--plugin", "x", "--set-parameter", "Mode" }, false, "bad value for --set-parameter: Mode" },
        { "parameterWithoutName", { "--plugin", "x", "--set-parameter", "=3" }, false, "bad value for --set-parameter: =3" },
        { "sidechainOnlyAlone", { "--plugin", "x", "--sidechain-only" }, false, "--sidechain-only needs --sidechain" },
        { "badSidechain", { "--plugin", "x", "--sidechain", "0" }, false, "bad value for --sidechain: 0" },
        { "everything", { "--plugin", "x", "--link-role", "receive", "--link-source", "8", "--signal", "ramp", "--rate", "44100",
                          "--block", "256", "--channels", "1", "--seconds", "2.5", "--report-ms", "250", "--editor" }, true, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::string error;
        const auto options = parse (c.args, error);
        EXPECT_EQ (options.has_value(), c.ok);
        EXPECT_EQ (error, c.error);
    }

    std::string error;
    const auto o = parse ({ "--plugin", "x", "--link-role", "receive", "--link-source", "8" }, error);
    ASSERT_TRUE (o.has_value());
    // The zero byte belongs to the state, so it is appended as a char; written inside the literal
    // it would end the text early and go unchecked.
    EXPECT_EQ (o->stateBytes(), std::string ("{\"connectionType\":1,\"index\":8,\"version\":1}") + '\0');
    const auto raw = parse ({ "--plugin", "x", "--state-json", "{}" }, error);
    EXPECT_EQ (raw->stateBytes(), std::string ("{}") + '\0');
    // With neither a link role nor JSON there is no state at all, not even the zero byte.
    EXPECT_EQ (parse ({ "--plugin", "x" }, error)->stateBytes(), "");
    const auto more = parse ({ "--plugin", "x", "--set-parameter", "Mode=3", "--set-parameter", "Gain=-6 dB", "--print-editor-size",
                               "--sidechain", "1", "--sidechain-only", "--save-state", "saved.bin" }, error);
    ASSERT_TRUE (more.has_value()) << error;
    EXPECT_EQ (more->saveState, "saved.bin");
    // Repeated options add up in the order given, each split at its "=", and a value may hold
    // spaces.
    EXPECT_EQ (more->parameters, (std::vector<std::pair<std::string, std::string>> { { "Mode", "3" }, { "Gain", "-6 dB" } }));
    EXPECT_TRUE (more->printEditorSize);
    EXPECT_EQ (more->sidechainChannels, 1);
    EXPECT_TRUE (more->sidechainOnly);
}

TEST (TestPluginHostSignals, RampSamplesTellTheirIndexAndToneHasItsLevel)
{
    SignalSource ramp ("ramp", 0, 0, 48000);
    juce::AudioBuffer<float> buffer (2, 100);
    ramp.fill (buffer);
    // The second fill overwrites samples 0 to 99 with 100 to 199, which shows that the ramp's
    // position carries on between blocks.
    ramp.fill (buffer);
    EXPECT_EQ (SignalSource::rampIndexOf (buffer.getSample (0, 0)), 100);
    EXPECT_EQ (SignalSource::rampIndexOf (buffer.getSample (1, 99)), 199);
    // Silence gives -1, so it cannot pass for a ramp position.
    EXPECT_EQ (SignalSource::rampIndexOf (0.0f), -1);

    SignalSource tone ("tone", 1000, 0.5f, 48000);
    // 4800 samples at 48 kHz are 0.1 s, exactly 100 periods of 1000 Hz, so no partial period skews
    // the RMS of 0.5 / sqrt(2), about 0.354.
    juce::AudioBuffer<float> longer (1, 4800);
    tone.fill (longer);
    EXPECT_NEAR (longer.getRMSLevel (0, 0, 4800), 0.5f / std::sqrt (2.0f), 0.005f);
}

TEST (TestPluginHost, RunsAPluginInRealTimeAndReportsItsLevels)
{
    testkit::TempDir dir ("plugin-host");
    testkit::ChildProcess host;
    ASSERT_TRUE (host.start ({ testkit::programPath ("TestPluginHost"), "--plugin", TOLVANE_SMOKE_VST3, "--amplitude", "0.25",
                               "--block", "256", "--seconds", "1.2", "--report-ms", "200", "--record-raw", dir.file ("out.raw") }));
    // The host stops by itself after its 1.2 s; the 15 s only bound the wait.
    EXPECT_EQ (host.waitForExit (15s), 0) << host.readError();
    const auto out = host.readOutput();

    // The smoke plug-in doubles its input: a tone of 0.25 comes out at 0.5.
    std::smatch m;
    const std::regex line (R"(t=\S+ blocks=(\d+) in_rms=(\S+) out_rms=(\S+) out_peak=(\S+) state=)");
    // The search stops at the first report, so the figures below describe the start of the run.
    // The matches point into `out`, which has to outlive them.
    ASSERT_TRUE (std::regex_search (out, m, line)) << out;
    // 200 ms at 48 kHz are 9600 samples, or 37.5 blocks of 256; 30 leaves room for a slow start.
    EXPECT_GE (std::stoi (m[1]), 30);
    // A sine's RMS is its amplitude / sqrt(2): 0.25 gives 0.1768, and 0.5 gives 0.3536.
    EXPECT_NEAR (std::stof (m[2]), 0.1768f, 0.01f);
    EXPECT_NEAR (std::stof (m[3]), 0.3536f, 0.02f);
    EXPECT_NEAR (std::stof (m[4]), 0.5f, 0.01f);
    EXPECT_NE (out.find ("TestPluginHost: stopped"), std::string::npos);

    std::ifstream raw (dir.file ("out.raw"), std::ios::binary | std::ios::ate);
    // Opened at its end, the stream's position is the file's size; if the file did not open it is
    // -1, which fails the next check.
    const auto bytes = static_cast<long> (raw.tellg());
    EXPECT_GT (bytes, 256L * 4 * 40); // about 1.2 s of blocks at 48 kHz
    // A remainder would mean that a block of 256 four-byte samples was cut short.
    EXPECT_EQ (bytes % (256 * 4), 0);
}

TEST (TestPluginHost, RefusesBadArgumentsAndMissingPlugins)
{
    testkit::ChildProcess bad;
    ASSERT_TRUE (bad.start ({ testkit::programPath ("TestPluginHost"), "--tone", "100" }));
    // Exit code 2 stands for a bad command line, while a plug-in that cannot be found ends with 1.
    EXPECT_EQ (bad.waitForExit (10s), 2);
    EXPECT_NE (bad.readError().find ("--plugin is required"), std::string::npos);

    testkit::ChildProcess missing;
    ASSERT_TRUE (missing.start ({ testkit::programPath ("TestPluginHost"), "--plugin", "/nonexistent/None.vst3", "--seconds", "1" }));
    EXPECT_EQ (missing.waitForExit (10s), 1);
    EXPECT_NE (missing.readError().find ("no VST3 plug-in"), std::string::npos);
}

} // namespace
