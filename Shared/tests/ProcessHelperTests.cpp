#include "ProcessHelper.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A copy of sleep under a name longer than the kernel's 15-byte short name.
class ProcessHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        name = "TolvaneLinkHelperSleeper" + std::to_string (::getpid());
        program = dir.file (name);
        std::filesystem::copy_file ("/bin/sleep", program);
        std::filesystem::permissions (program, std::filesystem::perms::owner_all);
    }
    testkit::TempDir dir { "process-helper" };
    std::string name, program;
};

TEST_F (ProcessHelperTest, FindsFullNamesIgnoringCaseButNotZombiesOrTheIgnoredProcess)
{
    EXPECT_FALSE (ProcessHelper::isProcessRunning (name.c_str()));

    const pid_t child = ::fork();
    if (child == 0)
    {
        ::execl (program.c_str(), program.c_str(), "30", static_cast<char*> (nullptr));
        ::_exit (127);
    }
    ASSERT_GT (child, 0);
    std::string lower = name;
    for (auto& c : lower)
        c = static_cast<char> (std::tolower (c));
    const std::string prefix = name.substr (0, 20);   // past the 15-byte short name

    EXPECT_TRUE (testkit::waitUntil ([&] { return ProcessHelper::isProcessRunning (name.c_str()); }, 2000ms));
    EXPECT_TRUE (ProcessHelper::isProcessRunning (lower.c_str()));
    EXPECT_TRUE (ProcessHelper::isProcessRunning (prefix.c_str()));
    EXPECT_FALSE (ProcessHelper::isProcessRunning ((name + "X").c_str()));
    EXPECT_FALSE (ProcessHelper::isProcessRunning (name.c_str(), static_cast<int> (child)));
    EXPECT_TRUE (ProcessHelper::isProcessRunning (""));   // any process with a name
    EXPECT_TRUE (ProcessHelper::checkIfProcessIsRuning (name.c_str(), 0));

    ::kill (child, SIGKILL);
    // Not reaped yet: a zombie, which does not count.
    EXPECT_TRUE (testkit::waitUntil ([&] { return ! ProcessHelper::isProcessRunning (name.c_str()); }, 2000ms));
    ::waitpid (child, nullptr, 0);
}

TEST_F (ProcessHelperTest, StartProcessSpawnsDetachedWithoutAShell)
{
    EXPECT_FALSE (ProcessHelper::startProcess (nullptr));
    const char* missing[] = { "/nonexistent/program", nullptr };
    EXPECT_FALSE (ProcessHelper::startProcess (missing));

    const char* argv[] = { program.c_str(), "1", nullptr };
    ASSERT_TRUE (ProcessHelper::startProcess (argv));
    EXPECT_TRUE (testkit::waitUntil ([&] { return ProcessHelper::isProcessRunning (name.c_str()); }, 2000ms));
    EXPECT_TRUE (testkit::waitUntil ([&] { return ! ProcessHelper::isProcessRunning (name.c_str()); }, 5000ms));
    EXPECT_LT (::waitpid (-1, nullptr, WNOHANG), 1);   // nothing of ours left to reap
}

} // namespace
