// The link demo script on this build tree: a private service, a sending and a receiving
// TolvaneLinkDovrin in two test hosts. The sender registers, the receiver hears the sent
// tone at its own level, and nothing of the demo outlives it.
#include "LinkServiceFixture.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <vector>
#include <signal.h>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// The status lines the demo printed, one a second.
std::vector<std::string> statusLines (const std::string& output)
{
    std::vector<std::string> found;
    std::istringstream lines (output);
    for (std::string line; std::getline (lines, line);)
        if (line.rfind ("t=", 0) == 0)
            found.push_back (line);
    return found;
}

double number (const std::string& line, const std::string& pattern)
{
    std::smatch m;
    if (! std::regex_search (line, m, std::regex (pattern)) || m[1] == "-inf")
        return -1000.0;
    return std::stod (m[1]);
}

TEST (LinkDemo, TheReceiverHearsTheSentToneAndNothingIsLeftBehind)
{
    testkit::TempDir dir ("link-demo");
    testkit::ChildProcess demo;
    ASSERT_TRUE (demo.start ({ "/bin/bash", TOLVANE_LINK_DEMO_SCRIPT, "--build", TOLVANE_BUILD_DIR, "--seconds", "6", "--source", "4" },
                             { "TMPDIR=" + dir.path() }));
    EXPECT_EQ (demo.waitForExit (45s), 0) << demo.readOutput() << demo.readError();
    const auto output = demo.readOutput();

    // From the third second on the sender is registered and the receiver linked, and the
    // receiver hears the 440 Hz tone of 0.5 peak as sent: -9.0 dBFS rms, -6.0 dBFS peak. (A
    // second in which the loaded machine held a host back may read lower; one exact is enough.)
    const auto lines = statusLines (output);
    ASSERT_GE (lines.size(), 5u) << output << demo.readError();
    int exact = 0;
    for (std::size_t i = 2; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        EXPECT_NE (line.find ("sender: registered as "), std::string::npos) << line;
        EXPECT_NE (line.find ("receiver: linked"), std::string::npos) << line;
        EXPECT_NEAR (number (line, R"(sending rms (\S+) dBFS)"), -9.0, 0.2) << line;
        if (std::abs (number (line, R"(received rms (\S+) dBFS)") + 9.0) <= 0.2 && std::abs (number (line, R"(\(peak (\S+)\))") + 6.0) <= 0.2)
            ++exact;
    }
    EXPECT_GE (exact, 1) << output;

    // The demo's service is gone, and with it its private folder.
    std::smatch m;
    ASSERT_TRUE (std::regex_search (output, m, std::regex (R"(service started \(pid (\d+)\))"))) << output;
    const auto servicePid = static_cast<pid_t> (std::stol (m[1]));
    EXPECT_NE (kill (servicePid, 0), 0) << "the demo's service still runs";
    for (const auto& s : suiteServices())
        EXPECT_NE (s.socketDir.rfind (dir.path(), 0), 0u) << "a service of the demo still runs: pid " << s.pid;
    EXPECT_TRUE (juce::File (dir.path()).findChildFiles (juce::File::findDirectories, false).isEmpty());
}

} // namespace
