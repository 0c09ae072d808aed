// A project saved by one process and reopened by the next: the block holds no password, and the
// passwords come back from the desktop's Secret Service, or are gone where only memory kept them.
#include <secretstore_testing/PrivateSessionBus.h>
#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using secretstore_testing::PrivateSessionBus;

namespace {

// Starts the probe program in a process of its own, so nothing one call keeps in memory can reach
// the next; project.state and whatever the environment gives access to are what they share.
// Returns what the probe printed. A failed start, or a wait of up to 30 seconds that does not end
// in status 0, comes back as text too, so the callers' searches fail and print the reason.
std::string RunInstance (const std::string& mode, const testkit::TempDir& dir, const std::vector<std::string>& env)
{
    testkit::ChildProcess probe;
    if (! probe.start ({ testkit::programPath ("tavisk_state_probe"), mode, dir.file ("project.state"), dir.path() }, env))
        return "not started";
    if (probe.waitForExit (30s) != 0)
        return "failed: " + probe.readError();
    return probe.readOutput();
}

} // namespace

TEST (SavedStateAcrossProcesses, PasswordsComeBackFromTheSecretService)
{
    testkit::TempDir dir ("tavisk-state-service");
    PrivateSessionBus bus (dir, true);
    ASSERT_TRUE (bus.Ready()) << bus.Errors();
    const std::vector<std::string> env { "DBUS_SESSION_BUS_ADDRESS=" + bus.Address(), "TOLVANE_SECRET_STORE=" };

    auto out = RunInstance ("save", dir, env);
    ASSERT_NE (out.find ("kind=secret service\nsaved=1"), std::string::npos) << out;
    const auto block = testkit::readFile (dir.file ("project.state"));
    EXPECT_NE (block.find ("\"id\":\"proc-id\""), std::string::npos) << block;
    // The probe's passwords end in " pw", as the restore below prints them, so one search covers
    // all three.
    EXPECT_EQ (block.find (" pw"), std::string::npos) << "no password in the project: " << block;

    out = RunInstance ("restore", dir, env);
    EXPECT_NE (out.find ("parsed=1 id=proc-id owner=[owner pw] client=[client pw] recent=[recent pw]"), std::string::npos)
        << out;
    // The items belong to the instance identity the block carries, not to the session it owns.
    const auto start = block.find ("\"instance\":\"");
    ASSERT_NE (start, std::string::npos) << block;
    // 12 is the length of the searched text: eight letters, three quotes and a colon. With start
    // at 5 the value begins at 17, and a closing quote at 53 gives 53 - 5 - 12 = 36 characters.
    const auto identity = block.substr (start + 12, block.find ('"', start + 12) - start - 12);
    const auto log = bus.ServiceLog();
    EXPECT_NE (log.find ("account=instance:" + identity + "/owner service=com.pellavo.tavisk"), std::string::npos) << log;
    // The 6 is the length of "old-id", put in front so that a slash inside an identifier cannot
    // blur where it ends.
    EXPECT_NE (log.find ("account=instance:" + identity + "/recent:6:old-id/Earlier service=com.pellavo.tavisk"),
               std::string::npos)
        << log;
    EXPECT_EQ (log.find ("account=owner:"), std::string::npos) << log;
}

TEST (SavedStateAcrossProcesses, WithoutASecretServicePasswordsLastOnlyAsLongAsTheProcess)
{
    testkit::TempDir dir ("tavisk-state-memory");
    // Pointing XDG_RUNTIME_DIR at the temporary directory keeps the probe away from the desktop's
    // own bus socket, which usually lies in the real one.
    const std::vector<std::string> env { "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + dir.path(), "TOLVANE_SECRET_STORE=" };
    auto out = RunInstance ("save", dir, env);
    ASSERT_NE (out.find ("kind=memory\nsaved=1"), std::string::npos) << out;
    EXPECT_EQ (testkit::readFile (dir.file ("project.state")).find (" pw"), std::string::npos);
    out = RunInstance ("restore", dir, env);
    EXPECT_NE (out.find ("parsed=1 id=proc-id owner=[] client=[] recent=[]"), std::string::npos) << out;
}
