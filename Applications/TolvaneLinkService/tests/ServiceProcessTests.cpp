#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

class LinkServiceProgram : public ::testing::Test
{
protected:
    std::vector<std::string> environment() const { return { "TOLVANE_LINK_SOCKET_DIR=" + dir.path() }; }

    void startService (testkit::ChildProcess& service)
    {
        ASSERT_TRUE (service.start ({ testkit::programPath ("TolvaneLinkService") }, environment()));
        ASSERT_TRUE (service.waitForOutput ("Press Ctrl + C to exit\n", 10000ms)) << service.readOutput();
    }

    // Starts a client that adds a DAW track at `offset`; returns its "added" line.
    std::string startClient (testkit::ChildProcess& client, const std::string& host, int offset)
    {
        EXPECT_TRUE (client.start ({ testkit::programPath ("link_test_client"), host, std::to_string (offset) }, environment()));
        EXPECT_TRUE (client.waitForOutput ("added ", 10000ms)) << client.readOutput();
        EXPECT_TRUE (testkit::waitUntil ([&] { return client.readOutput().find ('\n', client.readOutput().find ("added ")) != std::string::npos; }, 5000ms));
        const auto out = client.readOutput();
        const auto at = out.find ("added ");
        return out.substr (at, out.find ('\n', at) - at);
    }

    std::string list (testkit::ChildProcess& client)
    {
        const auto before = client.readOutput().size();
        client.writeInput ("list\n");
        EXPECT_TRUE (testkit::waitUntil ([&] {
            const auto out = client.readOutput();
            const auto at = out.find ("list ", before);
            return at != std::string::npos && out.find ('\n', at) != std::string::npos;
        }, 5000ms));
        const auto out = client.readOutput();
        const auto at = out.find ("list ", before);
        return out.substr (at, out.find ('\n', at) - at);
    }

    testkit::TempDir dir { "link-svc" };
};

long cpuTicks (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    std::istringstream fields (text.substr (text.rfind (')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            utime = std::stol (field);
        if (i == 15)
            stime = std::stol (field);
    }
    return utime + stime;
}

TEST_F (LinkServiceProgram, PromptsIdlesAndASecondCopyLeavesSilently)
{
    testkit::ChildProcess service;
    startService (service);
    const auto ticks = cpuTicks (service.pid());
    std::this_thread::sleep_for (500ms);
    EXPECT_LE (cpuTicks (service.pid()) - ticks, 5);   // waiting does not spin

    testkit::ChildProcess second;
    ASSERT_TRUE (second.start ({ testkit::programPath ("TolvaneLinkService") }, environment()));
    EXPECT_EQ (second.waitForExit (5000ms), 0);
    EXPECT_EQ (second.readOutput(), "");
    EXPECT_EQ (second.readError(), "");

    testkit::ChildProcess client;
    EXPECT_EQ (startClient (client, "Reaper", 1).substr (0, 8), "added 0 ");
    EXPECT_TRUE (service.isRunning());
}

TEST_F (LinkServiceProgram, StaleSocketFilesAreReplaced)
{
    ASSERT_TRUE (testkit::writeFile (dir.file ("ITolvaneLinkServer"), "stale"));
    ASSERT_TRUE (testkit::writeFile (dir.file ("TolvaneLinkPublisher"), "stale"));
    testkit::ChildProcess service;
    startService (service);
    testkit::ChildProcess client;
    EXPECT_EQ (startClient (client, "Reaper", 1).substr (0, 8), "added 0 ");
}

TEST_F (LinkServiceProgram, UnbindablePublisherPathIsReportedAndThePromptStillAppears)
{
    ASSERT_EQ (::mkdir (dir.file ("TolvaneLinkPublisher").c_str(), 0700), 0);
    testkit::ChildProcess service;
    startService (service);
    EXPECT_NE (service.readOutput().find ("AutoTolvaneLinkPublisher::AutoTolvaneLinkPublisher -> m_TolvaneLinkPublisher.start(): -4\n"),
               std::string::npos) << service.readOutput();
    struct stat info {};
    EXPECT_NE (::stat (dir.file ("ITolvaneLinkServer").c_str(), &info), 0);   // no link server without a publisher
}

TEST_F (LinkServiceProgram, ClientsAreToldOfTracksAndOfAKilledDaw)
{
    testkit::ChildProcess service;
    startService (service);

    testkit::ChildProcess a;
    const auto added = startClient (a, "Reaper", 1);
    EXPECT_EQ (added.substr (0, 8), "added 0 ");
    EXPECT_EQ (added.size(), 8u + 36u);
    EXPECT_TRUE (a.waitForOutput ("callback 1\n", 5000ms));   // SubscriberConnected
    EXPECT_TRUE (a.waitForOutput ("callback 3\n", 5000ms));   // TrackAdded

    testkit::ChildProcess b;
    EXPECT_EQ (startClient (b, "Logic", 2).substr (0, 8), "added 0 ");
    EXPECT_EQ (list (a), "list 0 Logic:2::0 Reaper:1::0");
    b.kill (SIGKILL);
    EXPECT_TRUE (a.waitForOutput ("callback 6\n", 5000ms)) << a.readOutput();   // DawIsClosed
    EXPECT_EQ (list (a), "list 0 Reaper:1::0");
    EXPECT_NE (service.readOutput().find ("TolvaneLinkServer::onSubscriberDisconnect: "), std::string::npos);
}

} // namespace
