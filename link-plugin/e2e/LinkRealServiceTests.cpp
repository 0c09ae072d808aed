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
    LinkRealService() : LinkServiceFixture ("link-real", 100, 40) {}
};

TEST_F (LinkRealService, ThePluginStartsTheServiceWhenNoneRuns)
{
    // The plug-in decides by process name. A service that a test or the demo started (its
    // environment names a socket folder) was left behind: that is a fault of the suite, not a
    // reason to skip. Only the user's own service is.
    const auto leftBehind = [] {
        std::string text;
        for (const auto& s : suiteServices())
            text += " pid " + std::to_string (s.pid) + " serving " + s.socketDir + ";";
        return text;
    };
    PosixLinkProcessHelper processes;
    if (processes.isProcessRunning ("TolvaneLinkService"))
    {
        ASSERT_TRUE (suiteServices().empty()) << "a link service started by a test still runs:" << leftBehind();
        GTEST_SKIP() << "a link service of this user runs already; the plug-in would rightly not start one";
    }

    testkit::ChildProcess sender;
    ASSERT_TRUE (sender.start (host ("send", {}), environment()));
    const bool registered = testkit::waitUntil ([&] { return lastStateField (sender.readOutput(), "trackid").size() > 2; }, 10s);
    // No service for our folder and no failed start: the plug-in found another one by name.
    if (! registered && servicesServing (sockets).empty() && sender.readOutput().find ("Failed to start") == std::string::npos)
    {
        ASSERT_TRUE (suiteServices().empty()) << "a link service started by another test came up meanwhile:" << leftBehind();
        GTEST_SKIP() << "a link service of this user started meanwhile; the plug-in rightly started none";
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

} // namespace
