// Two test hosts, each running the plug-in's test variant TaviskTest.vst3 with its editor open:
// the owner starts a session with its editor's Start, the client joins through the invitation link
// that the owner's editor put on the X clipboard. Audio reaches the client, the client's talkback
// reaches the owner, and the owner's Disconnect shows the client the message about it. The relay
// is the stand-in on 127.0.0.1 with a CA made for the test; the plug-ins learn it from TAVISK_TEST_
// variables, which only the test variant reads, and the test presses buttons through each
// instance's test command file.
#include <RelayTestbed.h>

#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>
#include <testkit/Wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

// A test host loads and starts the plug-in long before this, also on a loaded machine under
// ASan; only one that hangs reaches it.
constexpr auto kHostStarts = 90s;
// What a plug-in does on its message thread in answer to a click: answer it, open a session, show
// a screen, copy the link. A loaded machine under ASan keeps that thread busy for many seconds at
// a time (an editor decodes its pictures as it first shows a screen); only a hung host reaches it.
constexpr auto kPluginAnswers = 60s;

namespace
{
// One test host with the plug-in's editor in a window, and its private folders.
class PluginHost
{
public:
    // A host named `name`; `makerHost` runs a copy of the test host under that name, which the
    // plug-in takes for one of the maker's host applications.
    PluginHost (const std::string& name, const RelayTestbed& bed, std::vector<std::string> extraArgs, bool makerHost = false)
        : m_dir ("tavisk-e2e-" + name), m_commands (m_dir.file ("commands"))
    {
        std::ofstream (m_commands).flush();
        std::string program = TEST_PLUGIN_HOST;
        if (makerHost)
        {
            program = m_dir.file (name);
            std::filesystem::copy_file (TEST_PLUGIN_HOST, program);
        }
        // The test stops the host; its own limit (the test's time-out) only ends one the test lost.
        // A loaded machine under ASan takes more than a minute from the start to the disconnect.
        std::vector<std::string> argv { program, "--plugin", TAVISK_TEST_VST3, "--editor", "--report-ms", "100",
                                        "--seconds", "400" };
        argv.insert (argv.end(), extraArgs.begin(), extraArgs.end());
        const std::vector<std::string> env {
            "TAVISK_TEST_STREAM_SITE=" + bed.Settings().streamSite.toStdString(),
            "TAVISK_TEST_RELAY_DOMAIN=" + bed.Settings().relayDomain.toStdString(),
            "TAVISK_TEST_RELAY_PORT=" + std::to_string (bed.Settings().relayPort),
            "TAVISK_TEST_CA_FILE=" + bed.Certificates().caCert,
            "TAVISK_TEST_VIDEO_DIR=" + m_dir.path(),
            "TAVISK_TEST_COMMANDS=" + m_commands,
            "TOLVANE_SETTINGS_DIR=" + m_dir.path(),
            "HOME=" + m_dir.path(),
            "TOLVANE_SECRET_STORE=memory",
        };
        m_started = m_process.start (argv, env);
    }

    ~PluginHost()
    {
        if (m_process.isRunning())
        {
            m_process.kill (SIGTERM);
            m_process.waitForExit (10s);
        }
    }

    bool Started() const { return m_started; }

    // Has the plug-in press the shown button named `name` in its editor; asks again while the
    // button is not shown yet (the editor is still opening, a screen is still switching).
    bool Click (const std::string& name)
    {
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            const auto before = m_log.size();
            std::ofstream (m_commands, std::ios::app) << "click " << name << "\n";
            const bool answered = testkit::waitUntil ([&] {
                m_log = m_process.readError();
                return m_log.find ("[Test] ", before) != std::string::npos
                    && (m_log.find ("clicked " + name, before) != std::string::npos
                        || m_log.find ("no shown button " + name, before) != std::string::npos);
            }, kPluginAnswers);
            if (! answered)
                return false;
            if (m_log.find ("clicked " + name, before) != std::string::npos)
                return true;
            std::this_thread::sleep_for (100ms);
        }
        return false;
    }

    // Presses "Join Stream" until the join gets past the clipboard. JUCE gives the clipboard's
    // owner (the other host) 200 ms to hand the link over, which a loaded machine can miss; the
    // screen then says so (once: the same message again is not logged anew) and a user clicks
    // again. Once a join is under way the button is gone, and what is left is to wait for it.
    bool JoinFromClipboard()
    {
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            if (! Click ("Join Stream"))
                break;
            if (WaitForLog ("[Test] state connected=1", 2s))
                return true;
        }
        return WaitForLog ("[Test] state connected=1", kPluginAnswers);
    }

    // Waits until the host prints `text`.
    bool WaitForOutput (const std::string& text, std::chrono::milliseconds timeout)
    {
        return testkit::waitUntil ([&] {
            m_out = m_process.readOutput();
            return m_out.find (text) != std::string::npos;
        }, timeout);
    }

    // Waits until the plug-in's log holds `text`.
    bool WaitForLog (const std::string& text, std::chrono::milliseconds timeout)
    {
        return testkit::waitUntil ([&] {
            m_log = m_process.readError();
            return m_log.find (text) != std::string::npos;
        }, timeout);
    }

    // Waits until a report shows an output level above `rms`.
    bool WaitForOutputAbove (double rms, std::chrono::milliseconds timeout)
    {
        const std::regex level (R"(out_rms=([0-9.]+))");
        return testkit::waitUntil ([&] {
            m_out = m_process.readOutput();
            std::istringstream lines (m_out.substr (m_scanned));
            bool found = false;
            for (std::string line; std::getline (lines, line);)
            {
                std::smatch m;
                if (std::regex_search (line, m, level) && std::stod (m[1]) > rms)
                    found = true;
            }
            return found;
        }, timeout);
    }

    // Forgets the reports so far: later waits look only at new ones.
    void SkipReports()
    {
        m_out = m_process.readOutput();
        m_scanned = m_out.size();
    }

    // Stops the host; its exit code.
    int Stop()
    {
        m_process.kill (SIGTERM);
        return m_process.waitForExit (15s);
    }

    // Everything the host printed so far (the child keeps all of it).
    std::string Transcript()
    {
        m_out = m_process.readOutput();
        m_log = m_process.readError();
        return "--- output\n" + m_out + "--- log\n" + m_log;
    }

private:
    testkit::TempDir m_dir;
    std::string m_commands;
    testkit::ChildProcess m_process;
    bool m_started = false;
    std::string m_out, m_log;
    size_t m_scanned = 0;
};
} // namespace

TEST (TaviskEndToEnd, OwnerStartsClientJoinsFromTheClipboardAudioAndTalkbackFlowAndTheDisconnectIsShown)
{
    RelayTestbed bed;
    // The owner hears only what comes back (its own signal is muted locally), so its output
    // shows the talkback; the client's main input is silent, so its output shows the stream.
    PluginHost owner ("owner", bed, { "--signal", "tone", "--tone", "440", "--amplitude", "0.5",
                                      "--state-json", R"({"version":1,"name":"Owner","session":"E2E","latency":250,"muteLocal":true})" });
    PluginHost client ("client", bed, { "--signal", "tone", "--tone", "1000", "--amplitude", "0.5", "--sidechain", "1",
                                        "--sidechain-only",
                                        "--state-json", R"({"version":1,"name":"Client","latency":250})" });
    ASSERT_TRUE (owner.Started() && client.Started());
    ASSERT_TRUE (owner.WaitForOutput ("TestPluginHost: running Tavisk (2 in", kHostStarts)) << owner.Transcript();
    ASSERT_TRUE (client.WaitForOutput ("TestPluginHost: running Tavisk (3 in", kHostStarts)) << client.Transcript();

    // Start on the owner's not-connected screen.
    ASSERT_TRUE (owner.Click ("Start Stream")) << owner.Transcript();
    ASSERT_TRUE (owner.WaitForLog ("[Test] state connected=1", kPluginAnswers)) << owner.Transcript();
    // The connected screen copied the invitation link and said so.
    ASSERT_TRUE (owner.WaitForLog ("[Test] message: ", kPluginAnswers)) << owner.Transcript();

    // Join on the client's not-connected screen: the link comes from the X clipboard.
    ASSERT_TRUE (client.JoinFromClipboard()) << client.Transcript() << owner.Transcript();

    // The owner's tone plays on the client.
    client.SkipReports();
    EXPECT_TRUE (client.WaitForOutputAbove (0.1, kPluginAnswers)) << client.Transcript();

    // Talkback: nothing reaches the owner until the client switches it on.
    owner.SkipReports();
    EXPECT_FALSE (owner.WaitForOutputAbove (0.01, 500ms)) << owner.Transcript();
    ASSERT_TRUE (client.Click ("Talkback")) << client.Transcript();
    EXPECT_TRUE (owner.WaitForOutputAbove (0.05, kPluginAnswers)) << owner.Transcript() << client.Transcript();

    // The owner disconnects; the client is told why.
    ASSERT_TRUE (owner.Click ("Disconnect")) << owner.Transcript();
    EXPECT_TRUE (client.WaitForLog ("[Test] message: Owner disconnected", kPluginAnswers)) << client.Transcript() << owner.Transcript();

    EXPECT_EQ (owner.Stop(), 0) << owner.Transcript();
    EXPECT_EQ (client.Stop(), 0) << client.Transcript();
}

TEST (TaviskEndToEnd, APanelsStartOpensTheSessionThatAPlainHostJoins)
{
    RelayTestbed bed;
    // Inside a maker host, "Mode" 4 shows the Dovrin panel; its Start opens the session and the
    // full editor in its connection window puts the invitation link on the clipboard.
    PluginHost owner ("Dovrin", bed, { "--set-parameter", "Mode=4", "--state-json",
                                       R"({"version":1,"name":"Panel owner","session":"Panel","latency":250})" },
                      true);
    PluginHost client ("client", bed, { "--signal", "silence", "--state-json", R"({"version":1,"name":"Client","latency":250})" });
    ASSERT_TRUE (owner.Started() && client.Started());
    ASSERT_TRUE (owner.WaitForOutput ("TestPluginHost: parameter Mode set to 4", kHostStarts)) << owner.Transcript();
    ASSERT_TRUE (client.WaitForOutput ("TestPluginHost: running Tavisk", kHostStarts)) << client.Transcript();

    ASSERT_TRUE (owner.Click ("Start Stream")) << owner.Transcript();
    ASSERT_TRUE (owner.WaitForLog ("[Test] state connected=1", kPluginAnswers)) << owner.Transcript();

    // The panel tells the host, not a bubble, that the link was copied, and the copy is made on
    // the owner's message thread after the session report: the join presses until it is there.
    EXPECT_TRUE (client.JoinFromClipboard()) << client.Transcript() << owner.Transcript();
    client.SkipReports();
    EXPECT_TRUE (client.WaitForOutputAbove (0.1, kPluginAnswers)) << client.Transcript();

    EXPECT_EQ (owner.Stop(), 0) << owner.Transcript();
    EXPECT_EQ (client.Stop(), 0) << client.Transcript();
}
