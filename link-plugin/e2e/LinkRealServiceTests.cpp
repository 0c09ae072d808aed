// The Dovrin VST3 in TestPluginHost processes with the real link library and service: the
// plug-in starts the service, registers its track, loses a contested source with -18 and takes
// it over once the holder is gone, while a receiver plays whoever sends.
#include "processor/LinkProcessHelper.h"

#include "LinkServiceFixture.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The last report line's state field `key` ("trackid" gives the quoted text).
std::string lastStateField (const std::string& output, const std::string& key)
{
    std::string value;
    const std::regex field ("\"" + key + "\":(\"[^\"]*\"|[-0-9a-z]+)");
    for (std::sregex_iterator it (output.begin(), output.end(), field), end; it != end; ++it)
        value = (*it)[1];
    return value;
}

float lastOutputRms (const std::string& output)
{
    float value = -1;
    const std::regex line (R"(out_rms=(\S+))");
    for (std::sregex_iterator it (output.begin(), output.end(), line), end; it != end; ++it)
        value = std::stof ((*it)[1]);
    return value;
}

class LinkRealService : public LinkServiceFixture
{
protected:
    LinkRealService() : LinkServiceFixture ("link_real", 100, 40) {}
};

TEST_F (LinkRealService, ThePluginStartsTheServiceWhenNoneRuns)
{
    // The plug-in decides by process name. A service that a test or the demo of this run
    // started was left behind: that is a fault of the suite, not a reason to skip. Any other
    // (the user's own, another checkout's run) keeps the plug-in from starting one: skipped.
    PosixLinkProcessHelper processes;
    if (processes.isProcessRunning ("TolvaneLinkService"))
    {
        ASSERT_TRUE (suiteServices().empty()) << "a link service started by a test still runs:" << describe (suiteServices());
        GTEST_SKIP() << "a link service that this run did not start runs already:" << describe (othersServices())
                     << " the plug-in, which looks by name, would rightly not start one";
    }

    testkit::ChildProcess sender;
    ASSERT_TRUE (sender.start (host ("send", {}), environment()));
    const bool registered = testkit::waitUntil ([&] { return lastStateField (sender.readOutput(), "trackid").size() > 2; }, 10s);
    // No service for our folder and no failed start: the plug-in found another one by name.
    if (! registered && servicesServing (sockets).empty() && sender.readOutput().find ("Failed to start") == std::string::npos)
    {
        ASSERT_TRUE (suiteServices().empty()) << "a link service started by another test came up meanwhile:" << describe (suiteServices());
        GTEST_SKIP() << "a link service that this run did not start came up meanwhile:" << describe (othersServices())
                     << " the plug-in rightly started none";
    }
    ASSERT_TRUE (registered) << sender.readOutput() << sender.readError();
    EXPECT_EQ (servicesServing (sockets).size(), 1u);
    // Spawned detached: the service is not a child of the host.
    sender.kill (SIGTERM);
    EXPECT_EQ (sender.waitForExit (10s), 0);
    EXPECT_EQ (servicesServing (sockets).size(), 1u);
}

TEST_F (LinkRealService, ContestedSourceGoesToTheFirstAndPassesOnWhenItIsGone)
{
    testkit::ChildProcess service;
    ASSERT_TRUE (service.start ({ testkit::programPath ("TolvaneLinkService") }, environment()));
    ASSERT_TRUE (service.waitForOutput ("Press Ctrl + C to exit", 10s));

    testkit::ChildProcess first, second, receiver;
    ASSERT_TRUE (first.start (host ("send", { "--amplitude", "0.5" }), environment()));
    ASSERT_TRUE (testkit::waitUntil ([&] { return lastStateField (first.readOutput(), "trackid").size() > 2; }, 10s))
        << first.readOutput();
    ASSERT_TRUE (second.start (host ("send", { "--amplitude", "0.25", "--tone", "1000" }), environment()));
    ASSERT_TRUE (receiver.start (host ("receive", { "--signal", "silence" }), environment()));

    // The second DAW is refused (-18): no identifier, stays detached; the receiver hears the first.
    ASSERT_TRUE (testkit::waitUntil ([&] { return std::abs (lastOutputRms (receiver.readOutput()) - 0.3536f) < 0.01f; }, 10s))
        << receiver.readOutput();
    ASSERT_TRUE (testkit::waitUntil ([&] {
        const auto out = second.readOutput();
        return out.find ("UpdateConnection(5) 3 -> -18") != std::string::npos && ! lastStateField (out, "trackid").empty();
    }, 10s)) << second.readOutput();
    EXPECT_EQ (lastStateField (second.readOutput(), "trackid"), "\"\"");

    // The holder goes: the service's broadcast makes the second register and send.
    first.kill (SIGKILL);
    ASSERT_TRUE (testkit::waitUntil ([&] { return lastStateField (second.readOutput(), "trackid").size() > 2; }, 10s))
        << second.readOutput();
    EXPECT_TRUE (testkit::waitUntil ([&] { return std::abs (lastOutputRms (receiver.readOutput()) - 0.1768f) < 0.01f; }, 10s))
        << receiver.readOutput();
}

// A prefix the plug-in refuses is said once in its output: it then uses the real session names.
// The plug-in is neither sender nor receiver and its maker's folder holds no link library: it
// makes no link objects, under whatever names.
TEST (LinkSegmentPrefix, ARefusedPrefixIsSaidInOneLineAndAPlainOneSilently)
{
    struct Case
    {
        const char* prefix;
        bool refused;
    };
    for (const auto& c : { Case { "link-real_", true }, Case { "a b", true }, Case { "link_real_", false } })
    {
        SCOPED_TRACE (c.prefix);
        testkit::TempDir dir ("link_prefix");
        testkit::ChildProcess host;
        ASSERT_TRUE (host.start ({ testkit::programPath ("TestPluginHost"), "--plugin", TOLVANE_LINK_DOVRIN_VST3, "--link-role", "none",
                                   "--seconds", "0.1", "--report-ms", "100" },
                                 { "TOLVANE_LINK_MAKER_DIR=" + dir.path(), "TOLVANE_LINK_SOCKET_DIR=" + dir.path(),
                                   "TOLVANE_SETTINGS_DIR=" + dir.path(), "XDG_STATE_HOME=" + dir.path(),
                                   std::string ("TOLVANE_LINK_SEGMENT_PREFIX=") + c.prefix }));
        ASSERT_EQ (host.waitForExit (90s), 0) << host.readOutput() << host.readError();
        const auto output = host.readOutput();
        const std::regex said ("segment prefix \"([^\"]*)\" refused[^\n]*the real session names are used\n");
        std::vector<std::string> lines;
        for (std::sregex_iterator it (output.begin(), output.end(), said), end; it != end; ++it)
            lines.push_back ((*it)[1]);
        if (c.refused)
        {
            ASSERT_EQ (lines.size(), 1u) << output;
            EXPECT_EQ (lines[0], std::string (c.prefix).find (' ') == std::string::npos ? c.prefix : "a?b");
        }
        else
        {
            EXPECT_TRUE (lines.empty()) << output;
        }
    }
}

// The suite tells its own services from others by their program: a service of this build tree
// with a socket folder of its own is this run's; the same program copied elsewhere (another
// checkout's run) with its own folder is not, and is left to run.
TEST (LinkSuiteServices, OnlyThisBuildsServicesWithAFolderOfTheirOwnAreTheRuns)
{
    testkit::TempDir dir ("link_marks");
    const auto other = dir.file ("TolvaneLinkService");   // another checkout's build
    std::filesystem::copy_file (testkit::programPath ("TolvaneLinkService"), other);
    std::filesystem::permissions (other, std::filesystem::perms::owner_all);
    const auto oursDir = dir.file ("ours"), theirsDir = dir.file ("theirs");
    ASSERT_EQ (mkdir (oursDir.c_str(), 0700), 0);
    ASSERT_EQ (mkdir (theirsDir.c_str(), 0700), 0);

    testkit::ChildProcess ours, theirs;
    ASSERT_TRUE (ours.start ({ testkit::programPath ("TolvaneLinkService") }, { "TOLVANE_LINK_SOCKET_DIR=" + oursDir }));
    ASSERT_TRUE (theirs.start ({ other }, { "TOLVANE_LINK_SOCKET_DIR=" + theirsDir }));
    ASSERT_TRUE (ours.waitForOutput ("Press Ctrl + C to exit", 30s)) << ours.readOutput() << ours.readError();
    ASSERT_TRUE (theirs.waitForOutput ("Press Ctrl + C to exit", 30s)) << theirs.readOutput() << theirs.readError();

    const auto has = [] (const std::vector<SuiteService>& services, const std::string& folder) {
        return std::any_of (services.begin(), services.end(), [&] (const SuiteService& s) { return s.socketDir == folder; });
    };
    const auto suite = suiteServices(), others = othersServices();
    EXPECT_TRUE (has (suite, oursDir)) << describe (suite);
    EXPECT_FALSE (has (suite, theirsDir)) << describe (suite);
    EXPECT_TRUE (has (others, theirsDir)) << describe (others);
    EXPECT_FALSE (has (others, oursDir)) << describe (others);

    for (auto* service : { &ours, &theirs })
    {
        service->kill (SIGTERM);
        EXPECT_GE (service->waitForExit (30s), 0);
    }
}

} // namespace
