// Starting the link service: the decisions with a stand-in process list, and the system's
// process list and detached start for real.
#include "processor/LinkService.h"

#include "testkit/ScopedEnvironment.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Checks the start sequence against a scripted process list, then the POSIX helper against real
// processes. startLinkServiceIfNeeded asks the helper whether the service runs, starts it if not,
// and alternates waits with new checks. ScriptedHelper counts these calls and lets the service
// appear at a chosen check, so no real time passes. The counters and the memory of a failed start
// live in the helper, so each independent case needs a fresh one.
struct ScriptedHelper : LinkProcessHelper
{
    int runningFromCheck = -1;   // the check (1-based) from which the service runs; -1 never
    bool spawnSucceeds = true;
    int checks = 0, sleeps = 0, spawns = 0;
    std::vector<std::string> lastArgv;

    bool isProcessRunning (const std::string& name) override
    {
        EXPECT_EQ (name, "TolvaneLinkService");
        ++checks;
        // With runningFromCheck 3, checks 1 and 2 answer false and the third true; the first
        // condition keeps -1 from matching at once.
        return runningFromCheck > 0 && checks >= runningFromCheck;
    }
    bool startProcess (const std::vector<std::string>& argv) override
    {
        ++spawns;
        lastArgv = argv;
        return spawnSucceeds;
    }
    void sleepSeconds (int seconds) override
    {
        EXPECT_EQ (seconds, 2);
        ++sleeps;
    }
};

TEST (LinkServiceStart, Table)
{
    struct Case { const char* name; int runningFrom; bool spawnOk; LinkServiceStart result; int spawns; int sleeps; bool printed; };
    // A start is followed by at most three waits, each with a check after it. With runningFrom 3,
    // check 1 fails and leads to the spawn, check 2 after the first wait fails, and check 3 after
    // the second succeeds: 2 sleeps. A failed spawn ends without a wait or a message.
    const Case cases[] {
        { "alreadyRunning", 1, true, LinkServiceStart::alreadyRunning, 0, 0, false },
        { "foundAfterFirstWait", 2, true, LinkServiceStart::started, 1, 1, false },
        { "foundAfterSecondWait", 3, true, LinkServiceStart::started, 1, 2, false },
        { "foundOnlyAtTheEnd", 4, true, LinkServiceStart::started, 1, 3, false },
        { "neverFound", -1, true, LinkServiceStart::notFound, 1, 3, true },
        { "spawnFails", -1, false, LinkServiceStart::spawnFailed, 1, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedHelper helper;
        helper.runningFromCheck = c.runningFrom;
        helper.spawnSucceeds = c.spawnOk;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ (startLinkServiceIfNeeded (helper, "/maker/TolvaneLinkService"), c.result);
        const auto printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ (helper.spawns, c.spawns);
        EXPECT_EQ (helper.sleeps, c.sleeps);
        EXPECT_EQ (printed, c.printed ? "Failed to start TolvaneLinkService application" : "");
        if (c.spawns > 0)
        {
            EXPECT_EQ (helper.lastArgv, std::vector<std::string> { "/maker/TolvaneLinkService" });
        }
    }
}

TEST (LinkServiceStart, AfterAStartThatCameToNothingTheNextNeitherStartsNorWaits)
{
    // A service that cannot serve ends at once: every new instance would start one and wait 6 s.
    ScriptedHelper helper;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ (startLinkServiceIfNeeded (helper, "/maker/TolvaneLinkService"), LinkServiceStart::notFound);
    // The same helper is used again on purpose, because it remembers the failed start; the totals
    // below therefore cover both calls.
    EXPECT_EQ (startLinkServiceIfNeeded (helper, "/maker/TolvaneLinkService"), LinkServiceStart::heldBack);
    const auto printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ (printed, "Failed to start TolvaneLinkService application");
    EXPECT_EQ (helper.spawns, 1);
    EXPECT_EQ (helper.sleeps, 3);
    EXPECT_TRUE (helper.isStartHeldBack());

    // A service that runs meanwhile is found as before.
    helper.runningFromCheck = helper.checks + 1;
    // The process list is still asked while starts are held back, so the very next check can end
    // in alreadyRunning.
    EXPECT_EQ (startLinkServiceIfNeeded (helper, "/maker/TolvaneLinkService"), LinkServiceStart::alreadyRunning);
}

TEST (LinkServiceStart, MakerFolderFromTheEnvironmentOnlyWhenAbsolute)
{
    const char* before = std::getenv (linkMakerDirVariable);
    // Copied because the setenv and unsetenv calls below may invalidate the pointer from getenv;
    // after them it serves only as a null test.
    const std::string saved = before != nullptr ? before : "";
    unsetenv (linkMakerDirVariable);
    // The fallback folder used when the variable is unset; a relative value must lead to this same
    // one.
    const auto built = linkMakerFolder();
    EXPECT_FALSE (built.empty());
    setenv (linkMakerDirVariable, "/tmp/some-maker", 1);
    EXPECT_EQ (linkMakerFolder(), "/tmp/some-maker");
    setenv (linkMakerDirVariable, "relative/dir", 1);
    EXPECT_EQ (linkMakerFolder(), built);
    if (before != nullptr)
        setenv (linkMakerDirVariable, saved.c_str(), 1);
    else
        unsetenv (linkMakerDirVariable);
}

TEST (PosixLinkProcessHelper, FindsProcessesOfThisUserByFullName)
{
    PosixLinkProcessHelper helper;
    char self[4096] {};
    // readlink adds no terminator; the zeroed buffer and the one byte kept back make self a valid
    // string.
    ASSERT_GT (readlink ("/proc/self/exe", self, sizeof (self) - 1), 0);
    std::string name = self;
    name = name.substr (name.find_last_of ('/') + 1);
    ASSERT_GT (name.size(), 15u); // longer than the kernel's short name
    EXPECT_TRUE (helper.isProcessRunning (name));
    // The first ten characters are enough for a match, and the upper-case name below shows that
    // case does not matter. The empty name must still count as not running.
    EXPECT_TRUE (helper.isProcessRunning (name.substr (0, 10)));
    for (auto& ch : name) ch = static_cast<char> (std::toupper (static_cast<unsigned char> (ch)));
    EXPECT_TRUE (helper.isProcessRunning (name));
    EXPECT_FALSE (helper.isProcessRunning ("no-such-program-anywhere-x7"));
    EXPECT_FALSE (helper.isProcessRunning (""));
}

TEST (PosixLinkProcessHelper, StartsDetachedWithoutShellAndLeavesNoChild)
{
    testkit::TempDir dir ("link-spawn");
    const testkit::ScopedEnvironment state ("XDG_STATE_HOME", dir.path());   // the program's log
    const auto script = dir.file ("tolvane-spawn-probe.sh");
    const auto out = dir.file ("out.txt");
    // The script writes to a side file and renames it, so the output file appears only when
    // complete and the wait below can take any content as the whole of it.
    ASSERT_TRUE (testkit::writeFile (script, "#!/bin/sh\necho \"$PPID $1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"\n"));
    chmod (script.c_str(), 0700);

    PosixLinkProcessHelper helper;
    // The argument reaches the program as one word: no shell splits or expands it.
    ASSERT_TRUE (helper.startProcess ({ script, "a b;$(x)", out }));
    ASSERT_TRUE (testkit::waitUntil ([&] { return ! testkit::readFile (out).empty(); }, 5s));
    const auto text = testkit::readFile (out);
    // For a text such as "4711 a b;$(x)" the first space ends the parent's process id; the later
    // one belongs to the argument.
    const auto parent = std::stol (text.substr (0, text.find (' ')));
    EXPECT_NE (parent, static_cast<long> (getpid())); // re-parented: the host never reaps it
    EXPECT_EQ (text.substr (text.find (' ') + 1), "a b;$(x)\n");

    // A missing program and an empty argument list are both reported by the call itself, not
    // discovered later.
    EXPECT_FALSE (helper.startProcess ({ dir.file ("missing") }));
    EXPECT_FALSE (helper.startProcess ({}));
}

} // namespace
