#include "ProcessHelper.h"
#include "testkit/ChildProcess.h"
#include "testkit/ScopedEnvironment.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using ScopedVariable = testkit::ScopedEnvironment;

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
    // Started programs write their logs into the test's own folder.
    const ScopedVariable state { "XDG_STATE_HOME", dir.file ("state") };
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

    EXPECT_TRUE (testkit::waitUntil ([&] { return ProcessHelper::isProcessRunning (name.c_str()); }, 60s));
    EXPECT_TRUE (ProcessHelper::isProcessRunning (lower.c_str()));
    EXPECT_TRUE (ProcessHelper::isProcessRunning (prefix.c_str()));
    EXPECT_FALSE (ProcessHelper::isProcessRunning ((name + "X").c_str()));
    EXPECT_FALSE (ProcessHelper::isProcessRunning (name.c_str(), static_cast<int> (child)));
    EXPECT_TRUE (ProcessHelper::isProcessRunning (""));   // any process with a name
    EXPECT_TRUE (ProcessHelper::checkIfProcessIsRuning (name.c_str(), 0));

    ::kill (child, SIGKILL);
    // Not reaped yet: a zombie, which does not count.
    EXPECT_TRUE (testkit::waitUntil ([&] { return ! ProcessHelper::isProcessRunning (name.c_str()); }, 60s));
    ::waitpid (child, nullptr, 0);
}

TEST_F (ProcessHelperTest, StartProcessSpawnsDetachedWithoutAShell)
{
    EXPECT_FALSE (ProcessHelper::startProcess (nullptr));
    const char* missing[] = { "/nonexistent/program", nullptr };
    EXPECT_FALSE (ProcessHelper::startProcess (missing));
    EXPECT_FALSE (std::filesystem::exists (ProcessHelper::logFileFor ("program")));   // no log for what never ran

    const char* argv[] = { program.c_str(), "1", nullptr };
    ASSERT_TRUE (ProcessHelper::startProcess (argv));
    EXPECT_TRUE (testkit::waitUntil ([&] { return ProcessHelper::isProcessRunning (name.c_str()); }, 2000ms));
    EXPECT_TRUE (testkit::waitUntil ([&] { return ! ProcessHelper::isProcessRunning (name.c_str()); }, 60s));
    EXPECT_LT (::waitpid (-1, nullptr, WNOHANG), 1);   // nothing of ours left to reap
}

// Where /proc/<pid>/fd/<fd> points; empty when it is not open.
std::string fdTarget (long pid, int fd)
{
    char target[4096] {};
    const auto n = ::readlink (("/proc/" + std::to_string (pid) + "/fd/" + std::to_string (fd)).c_str(), target, sizeof (target) - 1);
    return n > 0 ? std::string (target, static_cast<size_t> (n)) : std::string();
}

// True once `pid` has ended. A detached program is nobody's child here: once killed it stays a
// zombie until whoever adopted it reaps it, which an init that reaps nothing (a PID namespace's
// first program, such as ctest under `unshare --fork`) never does.
bool hasEnded (long pid)
{
    if (::kill (static_cast<pid_t> (pid), 0) != 0)
        return true;
    const auto stat = testkit::readFile ("/proc/" + std::to_string (pid) + "/stat");
    const auto end = stat.rfind (')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z';
}

TEST_F (ProcessHelperTest, StartedProgramHoldsOnlyDevNullAndItsLogAndGetsTheCallersEnvironment)
{
    const ScopedVariable mark ("TOLVANE_SPAWN_MARK", "passed-on");

    // Descriptors the caller holds open without close-on-exec, as a host may.
    const int file = ::open (dir.file ("held").c_str(), O_RDWR | O_CREAT, 0600);
    int pipeFds[2] {};
    ASSERT_EQ (::pipe (pipeFds), 0);
    ASSERT_GE (file, 0);

    const auto script = dir.file (name + ".sh");
    ASSERT_TRUE (testkit::writeFile (script, "#!/bin/sh\necho \"pid $$ sid $(cut -d' ' -f6 /proc/$$/stat) mark $TOLVANE_SPAWN_MARK\"\n"
                                             "echo to-error >&2\nexec sleep 600\n"));
    ASSERT_EQ (::chmod (script.c_str(), 0700), 0);
    const char* argv[] = { script.c_str(), nullptr };
    ASSERT_TRUE (ProcessHelper::startProcess (argv));

    const auto log = dir.file ("state") + "/Pellavo/" + name + ".sh.log";
    ASSERT_TRUE (testkit::waitUntil ([&] { return testkit::readFile (log).find ("to-error\n") != std::string::npos; }, 60s))
        << "no log at " << log;
    const auto text = testkit::readFile (log);
    const long pid = std::stol (text.substr (4));
    EXPECT_NE (text.find (" sid " + std::to_string (pid) + " "), std::string::npos) << text;   // a session of its own
    EXPECT_NE (text.find (" mark passed-on\n"), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ (::stat (log.c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // Judge the descriptors once the shell has become `sleep` and `sleep` has read its locale:
    // until then they hold passing descriptors of their own. Inherited ones would never go.
    const auto openDescriptors = [&] {
        std::set<std::string> open;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator ("/proc/" + std::to_string (pid) + "/fd", error))
            open.insert (entry.path().filename().string());
        return open;
    };
    const auto comm = "/proc/" + std::to_string (pid) + "/comm";
    ASSERT_TRUE (testkit::waitUntil ([&] { return testkit::readFile (comm) == "sleep\n"; }, 60s));
    // Right after the exec the loader has yet to open (and close) the C library: only a set
    // that holds for a while is judged.
    const std::set<std::string> standard { "0", "1", "2" };
    int steady = 0;
    testkit::waitUntil ([&] { steady = openDescriptors() == standard ? steady + 1 : 0; return steady >= 3; }, 60s, 100ms);
    EXPECT_EQ (openDescriptors(), standard) << "3 -> " << fdTarget (pid, 3);
    EXPECT_EQ (fdTarget (pid, 0), "/dev/null");
    EXPECT_EQ (fdTarget (pid, 1), log);
    EXPECT_EQ (fdTarget (pid, 2), log);

    ::kill (static_cast<pid_t> (pid), SIGKILL);
    EXPECT_TRUE (testkit::waitUntil ([&] { return hasEnded (pid); }, 60s));
    ::close (file);
    ::close (pipeFds[0]);
    ::close (pipeFds[1]);
}

TEST_F (ProcessHelperTest, ARefusedLogPathIsReportedOnceAndTheProgramStillRuns)
{
    // A symbolic link where the log would be: it is not followed, and the caller is told where
    // the program's output goes instead.
    const auto script = dir.file (name + ".sh");
    ASSERT_TRUE (testkit::writeFile (script, "#!/bin/sh\necho ran > \"$1\"\n"));
    ASSERT_EQ (::chmod (script.c_str(), 0700), 0);
    const auto log = ProcessHelper::logFileFor (name + ".sh");
    std::filesystem::create_directories (dir.file ("state") + "/Pellavo");
    ASSERT_EQ (::symlink (dir.file ("elsewhere").c_str(), log.c_str()), 0);

    ::testing::internal::CaptureStderr();
    for (const auto* mark : { "first", "second" })
    {
        const auto ran = dir.file (mark);
        const char* argv[] = { script.c_str(), ran.c_str(), nullptr };
        EXPECT_TRUE (ProcessHelper::startProcess (argv)) << mark;
        EXPECT_TRUE (testkit::waitUntil ([&] { return testkit::readFile (ran) == "ran\n"; }, 60s)) << mark;
    }
    const auto said = ::testing::internal::GetCapturedStderr();
    const auto line = "ProcessHelper: " + name + ".sh cannot write its log " + log + " (it is a symbolic link); its output is discarded\n";
    EXPECT_EQ (said, line) << "once, however often the program is started";
    EXPECT_FALSE (std::filesystem::exists (dir.file ("elsewhere")));
}

TEST_F (ProcessHelperTest, OnlyThisUsersProcessesMatch)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    // /bin/sleep under our unique name, once as another user, once as ourselves.
    const auto startAs = [&] (uid_t uid) {
        const pid_t child = ::fork();
        if (child == 0)
        {
            if (uid != ::geteuid() && (::setgid (65534) != 0 || ::setuid (uid) != 0))
                ::_exit (126);
            ::execl ("/bin/sleep", name.c_str(), "30", static_cast<char*> (nullptr));
            ::_exit (127);
        }
        return child;
    };
    const pid_t other = startAs (65534);
    ASSERT_GT (other, 0);
    ASSERT_TRUE (testkit::waitUntil ([&] { return fdTarget (other, 0).size() > 0 && testkit::readFile ("/proc/" + std::to_string (other) + "/cmdline").rfind (name, 0) == 0; }, 60s));
    EXPECT_FALSE (ProcessHelper::isProcessRunning (name.c_str()));
    EXPECT_FALSE (ProcessHelper::checkIfProcessIsRuning (name.c_str(), 0));

    const pid_t own = startAs (::geteuid());
    ASSERT_GT (own, 0);
    EXPECT_TRUE (testkit::waitUntil ([&] { return ProcessHelper::isProcessRunning (name.c_str()); }, 60s));
    EXPECT_FALSE (ProcessHelper::isProcessRunning (name.c_str(), static_cast<int> (own)));

    for (const pid_t child : { other, own })
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, nullptr, 0);
    }
}

} // namespace
