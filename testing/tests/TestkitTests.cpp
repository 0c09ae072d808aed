/*
 * Tests the test helpers themselves against the real system: a temporary directory on disk, child
 * processes run through /bin/sh and /bin/sleep, and the polling wait. The waits that should
 * succeed have generous limits and return early, while those meant to time out use a few
 * milliseconds.
 */
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

TEST (TempDir, IsPrivateAndRemovedWithItsContent)
{
    // Lives outside the inner scope so that the path can still be checked after the directory
    // object is gone.
    std::string path;
    {
        testkit::TempDir dir ("testkit");
        path = dir.path();
        struct stat st {};
        ASSERT_EQ (::stat (path.c_str(), &st), 0);
        EXPECT_EQ (st.st_mode & 0777, 0700u);
        ASSERT_TRUE (testkit::writeFile (dir.file ("a.txt"), "hello"));
        EXPECT_EQ (testkit::readFile (dir.file ("a.txt")), "hello");
        // The stem is the same in both calls, so only the counter can make the names differ.
        EXPECT_NE (dir.uniqueName ("x"), dir.uniqueName ("x"));
    }
    struct stat st {};
    EXPECT_NE (::stat (path.c_str(), &st), 0);
}

TEST (ChildProcess, CollectsOutputAndExitCode)
{
    testkit::ChildProcess child;
    ASSERT_TRUE (child.start ({ "/bin/sh", "-c", "echo out; echo err >&2; exit 3" }));
    EXPECT_EQ (child.waitForExit (10s), 3);
    EXPECT_EQ (child.readOutput(), "out\n");
    EXPECT_EQ (child.readError(), "err\n");
}

TEST (ChildProcess, PassesEnvironmentAndInput)
{
    testkit::ChildProcess child;
    ASSERT_TRUE (child.start ({ "/bin/sh", "-c", "read line; echo \"$GREETING $line\"" }, { "GREETING=hi" }));
    // The shell blocks in read until this line arrives; the newline is what completes it.
    ASSERT_TRUE (child.writeInput ("there\n"));
    EXPECT_TRUE (child.waitForOutput ("hi there", 10s));
    EXPECT_EQ (child.waitForExit (10s), 0);
}

TEST (ChildProcess, TimesOutThenKills)
{
    testkit::ChildProcess child;
    ASSERT_TRUE (child.start ({ "/bin/sleep", "30" }));
    // The timeout must leave the child alive, since the steps below still wait on it and kill it.
    EXPECT_EQ (child.waitForExit (50ms), -1);
    EXPECT_FALSE (child.waitForOutput ("never", 20ms));
    child.kill (SIGKILL);
    EXPECT_EQ (child.waitForExit (10s), 128 + SIGKILL);
}

TEST (ChildProcess, MissingProgramFailsToStart)
{
    testkit::ChildProcess child;
    EXPECT_FALSE (child.start ({ "/nonexistent/program" }));
}

TEST (Wait, ReturnsAsSoonAsTheConditionHolds)
{
    int calls = 0;
    // The condition holds on the third call only, so a wait that asked again after success would
    // see false.
    EXPECT_TRUE (testkit::waitUntil ([&] { return ++calls == 3; }, 5s));
    EXPECT_FALSE (testkit::waitUntil ([] { return false; }, 10ms));
}
