// The built Tavisk.vst3 in real hosts: the test host run as a separate program under a plain
// name and under the maker's host names (copies made in a private folder), and loaded in this
// program through JUCE's VST3 hosting.
#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <filesystem>
#include <regex>

using namespace std::chrono_literals;

namespace
{
// A host that loads the plug-in and runs for a fraction of a second ends long before this, also
// on a loaded machine under ASan; only one that hangs reaches it.
constexpr auto kHostEnds = 90s;

struct HostRun
{
    int exitCode = -1;
    std::vector<std::string> parameters;
    std::vector<std::pair<double, double>> levels; // (in_rms, out_rms) per report
    std::string output;
};

// Copies the test host to `folder/name` and runs it on Tavisk.vst3 for a short while.
HostRun RunHostAs (const testkit::TempDir& folder, const std::string& name)
{
    const auto program = folder.file (name);
    std::filesystem::copy_file (TEST_PLUGIN_HOST, program, std::filesystem::copy_options::overwrite_existing);
    testkit::ChildProcess host;
    HostRun run;
    if (! host.start ({ program, "--plugin", TAVISK_VST3, "--list-parameters", "--seconds", "0.35", "--report-ms", "100", "--min-blocks", "8" },
                      { "TOLVANE_SETTINGS_DIR=" + folder.path(), "HOME=" + folder.path() }))
        return run;
    run.exitCode = host.waitForExit (kHostEnds);
    run.output = host.readOutput();
    const std::regex parameter (R"(TestPluginHost: parameter \d+: (.*))");
    // Only reports of blocks processed: one written before the first block has no levels.
    const std::regex levels (R"(blocks=([1-9][0-9]*) in_rms=([0-9.]+) out_rms=([0-9.]+))");
    std::istringstream lines (run.output);
    for (std::string line; std::getline (lines, line);)
    {
        std::smatch m;
        if (std::regex_match (line, m, parameter))
            run.parameters.push_back (m[1]);
        else if (std::regex_search (line, m, levels))
            run.levels.emplace_back (std::stod (m[2]), std::stod (m[3]));
    }
    return run;
}
} // namespace

TEST (TaviskVst3, TestHostListsParametersByHostNameAndPassesAudioWhileNotConnected)
{
    testkit::TempDir folder ("tavisk-vst3-hosts");
    struct Case
    {
        const char* hostName;
        bool makerHost;
    };
    const Case cases[] = {
        { "TestPluginHost", false },
        { "Reaper", false },
        { "LoddinHost", true },
        { "ferrow studio", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hostName);
        const auto run = RunHostAs (folder, c.hostName);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // The VST3 wrapper adds its own bypass switch; everything before it is the plug-in's.
        std::vector<std::string> own (run.parameters.begin(), std::find (run.parameters.begin(), run.parameters.end(), "Bypass"));
        if (c.makerHost)
            EXPECT_EQ (own, (std::vector<std::string> { "Mode", "Message", "InternalMessage" })) << run.output;
        else
            EXPECT_TRUE (own.empty()) << run.output;
        ASSERT_FALSE (run.levels.empty()) << run.output;
        for (const auto& [in, out] : run.levels)
        {
            EXPECT_GT (in, 0.3);
            EXPECT_DOUBLE_EQ (out, in); // not connected: the host's signal passes untouched
        }
    }
}

TEST (TaviskVst3, TestHostRunsTheChannelCountAskedForOrExitsWhenItIsRefused)
{
    testkit::TempDir folder ("tavisk-vst3-channels");
    struct Case
    {
        const char* channels;
        int exitCode;
        const char* expected; // in the output on success, in the error output on refusal
    };
    const Case cases[] = {
        { "6", 0, "TestPluginHost: running Tavisk (6 in, 6 out," },
        { "16", 0, "TestPluginHost: running Tavisk (16 in, 16 out," },
        { "17", 1, "TestPluginHost: the plug-in refuses 17 channels" }, // more than it streams
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("--channels ") + c.channels);
        testkit::ChildProcess host;
        ASSERT_TRUE (host.start ({ TEST_PLUGIN_HOST, "--plugin", TAVISK_VST3, "--channels", c.channels, "--seconds", "0.2",
                                   "--report-ms", "100" },
                                 { "TOLVANE_SETTINGS_DIR=" + folder.path(), "HOME=" + folder.path() }));
        EXPECT_EQ (host.waitForExit (kHostEnds), c.exitCode) << host.readOutput() << host.readError();
        const auto text = c.exitCode == 0 ? host.readOutput() : host.readError();
        EXPECT_NE (text.find (c.expected), std::string::npos) << text;
    }
}

TEST (TaviskVst3, LoadsInProcessAndLeavesTheBlockUntouched)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::String::fromUTF8 (TAVISK_VST3));
    ASSERT_EQ (found.size(), 1) << TAVISK_VST3;
    EXPECT_EQ (found[0]->name, "Tavisk");
    EXPECT_EQ (found[0]->manufacturerName, "Pellavo");

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 128, error);
    ASSERT_NE (instance, nullptr) << error;
    for (auto* parameter : instance->getParameters()) // a plain host: only the wrapper's bypass
        EXPECT_EQ (parameter->getName (100), "Bypass");
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    instance->prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> block (2, 128);
    for (int i = 0; i < 128; ++i)
    {
        block.setSample (0, i, 0.001f * static_cast<float> (i));
        block.setSample (1, i, -0.002f * static_cast<float> (i));
    }
    const juce::AudioBuffer<float> before (block);
    juce::MidiBuffer midi;
    instance->processBlock (block, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (block.getSample (c, i), before.getSample (c, i)) << c << " " << i;
    instance->releaseResources();
}

TEST (TaviskVst3, ModeSelectsEachPanelByItsEditorSizeInMakerHosts)
{
    testkit::TempDir folder ("tavisk-vst3-modes");
    struct Case
    {
        const char* hostName; // the maker host the copy of the test host is named after
        int mode;
        const char* size;
    };
    const Case cases[] = {
        { "Ferrow", 3, "430x92" },
        { "LoddinPlayer", 1, "104x440" },
        { "LoddinPlayer", 2, "104x440" },
        { "Dovrin", 4, "324x40" },
        { "SkarpeHost", 0, "452x538" }, // the own editor
    };
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.hostName) + " Mode=" + std::to_string (c.mode));
        // Each case its own copy: a child the last host forked (JUCE asks gsettings for the theme)
        // may, on a busy machine, not have run its program yet when that host is gone, and until
        // then the copy is still being executed and cannot be written ("Text file busy").
        const auto caseFolder = folder.file (std::to_string (index++));
        std::filesystem::create_directory (caseFolder);
        const auto program = caseFolder + "/" + c.hostName;
        std::filesystem::copy_file (TEST_PLUGIN_HOST, program);
        ASSERT_FALSE (std::filesystem::is_symlink (program));
        testkit::ChildProcess host;
        ASSERT_TRUE (host.start ({ program, "--plugin", TAVISK_VST3, "--set-parameter", "Mode=" + std::to_string (c.mode),
                                   "--print-editor-size", "--seconds", "0.05", "--report-ms", "1000" },
                                 { "TOLVANE_SETTINGS_DIR=" + folder.path(), "HOME=" + folder.path(),
                                   "TOLVANE_SECRET_STORE=memory" }));
        ASSERT_EQ (host.waitForExit (kHostEnds), 0) << host.readOutput() << host.readError();
        const auto output = host.readOutput();
        EXPECT_NE (output.find ("TestPluginHost: editor size " + std::string (c.size) + "\n"), std::string::npos) << output;
    }

    // Outside the maker hosts there is no "Mode" to set.
    const auto plain = folder.file ("TestPluginHost");
    std::filesystem::copy_file (TEST_PLUGIN_HOST, plain, std::filesystem::copy_options::overwrite_existing);
    testkit::ChildProcess host;
    ASSERT_TRUE (host.start ({ plain, "--plugin", TAVISK_VST3, "--set-parameter", "Mode=3", "--print-editor-size" },
                             { "TOLVANE_SETTINGS_DIR=" + folder.path(), "HOME=" + folder.path(), "TOLVANE_SECRET_STORE=memory" }));
    EXPECT_EQ (host.waitForExit (kHostEnds), 1);
    EXPECT_NE (host.readError().find ("no parameter named Mode"), std::string::npos);
}
