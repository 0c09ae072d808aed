// Which store a process gets, and the Secret Service store itself, each tried in child processes
// on a session bus of the test's own.
#include <secretstore_testing/PrivateSessionBus.h>
#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using secretstore_testing::PrivateSessionBus;

namespace {

// What the probe program says about the store it got under `env`, given `args`.
std::string RunProbe (const std::vector<std::string>& env, const std::vector<std::string>& args = {})
{
    // A probe that cannot start or exits with an error yields descriptive text instead of an
    // assertion. The caller's search for "kind=" then fails and prints that text.
    testkit::ChildProcess probe;
    std::vector<std::string> argv { testkit::programPath ("secretstore_probe") };
    argv.insert (argv.end(), args.begin(), args.end());
    if (! probe.start (argv, env))
        return "not started";
    if (probe.waitForExit (20s) != 0)
        return "failed: " + probe.readError();
    return probe.readOutput();
}

} // namespace

TEST (SharedSecretStore, WithoutSessionBusSecretsStayInMemory)
{
    testkit::TempDir dir ("secretstore-nobus");
    // The clock covers starting the probe and its round trip too, so the 10 seconds below are a
    // loose bound, yet tighter than the 20 seconds RunProbe would wait.
    const auto start = std::chrono::steady_clock::now();
    const auto out = RunProbe ({ "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + dir.path(), "TOLVANE_SECRET_STORE=" });
    EXPECT_NE (out.find ("kind=memory"), std::string::npos) << out;
    EXPECT_NE (out.find ("roundtrip=1"), std::string::npos) << out;
    EXPECT_LT (std::chrono::steady_clock::now() - start, 10s) << "no bus must be found at once, not by waiting";
}

TEST (SharedSecretStore, BusWithoutSecretServiceFallsBackToMemory)
{
    testkit::TempDir dir ("secretstore-bus");
    // The bus config lists no service directories, so nobody owns the secrets name and the bus
    // cannot start an owner for it.
    PrivateSessionBus bus (dir, false);
    ASSERT_TRUE (bus.Ready()) << bus.Errors();
    const auto out = RunProbe ({ "DBUS_SESSION_BUS_ADDRESS=" + bus.Address(), "XDG_RUNTIME_DIR=" + dir.path(),
                                 "TOLVANE_SECRET_STORE=" });
    EXPECT_NE (out.find ("kind=memory"), std::string::npos) << out;
    EXPECT_NE (out.find ("roundtrip=1"), std::string::npos) << out;
}

TEST (SharedSecretStore, MemoryCanBeForced)
{
    testkit::TempDir dir ("secretstore-forced");
    PrivateSessionBus bus (dir, true);
    ASSERT_TRUE (bus.Ready()) << bus.Errors();
    // A working service runs on this bus, so "kind=memory" can only come from the variable. The
    // next test has the same kind of bus and expects the service.
    const auto out = RunProbe ({ "DBUS_SESSION_BUS_ADDRESS=" + bus.Address(), "TOLVANE_SECRET_STORE=memory" });
    EXPECT_NE (out.find ("kind=memory"), std::string::npos) << out;
}

TEST (SharedSecretStore, SecretServiceKeepsItemsAcrossProcesses)
{
    testkit::TempDir dir ("secretstore-service");
    PrivateSessionBus bus (dir, true);
    ASSERT_TRUE (bus.Ready()) << bus.Errors();
    const std::vector<std::string> env { "DBUS_SESSION_BUS_ADDRESS=" + bus.Address(), "TOLVANE_SECRET_STORE=" };

    // Without arguments the probe removes the item it stored, so this run leaves nothing behind
    // for the steps below.
    auto out = RunProbe (env);
    EXPECT_NE (out.find ("kind=secret service"), std::string::npos) << out;
    EXPECT_NE (out.find ("roundtrip=1"), std::string::npos) << out;

    // Each step runs in a process of its own: the items live in the service, not in the probe.
    struct Step
    {
        // Probe arguments after the program name. The failure message reads args[2], so each step
        // needs at least three.
        std::vector<std::string> args;
        std::string says;
    };
    // The steps build on each other and must stay in order. The owner's secret goes from missing
    // to "first secret", then "second", then missing again, while the client's item under the same
    // service keeps "other" throughout. The last step removes an account that was not stored,
    // which counts as success because no such item remains.
    const Step steps[] = {
        { { "lookup", "com.pellavo.tavisk", "owner:id-1" }, "missing" },
        { { "store", "com.pellavo.tavisk", "owner:id-1", "first secret" }, "stored=1" },
        { { "store", "com.pellavo.tavisk", "client:id-1", "other" }, "stored=1" },
        { { "lookup", "com.pellavo.tavisk", "owner:id-1" }, "found=first secret" },
        { { "lookup", "com.pellavo.other", "owner:id-1" }, "missing" },
        { { "store", "com.pellavo.tavisk", "owner:id-1", "second" }, "stored=1" },
        { { "lookup", "com.pellavo.tavisk", "owner:id-1" }, "found=second" },
        { { "remove", "com.pellavo.tavisk", "owner:id-1" }, "removed=1" },
        { { "lookup", "com.pellavo.tavisk", "owner:id-1" }, "missing" },
        { { "lookup", "com.pellavo.tavisk", "client:id-1" }, "found=other" },
        { { "remove", "com.pellavo.tavisk", "never-stored" }, "removed=1" },
    };
    for (const auto& step : steps)
    {
        out = RunProbe (env, step.args);
        // The added newline ties the match to the end of the line, so "found=second" would not
        // accept a longer secret that merely begins that way.
        EXPECT_NE (out.find (step.says + "\n"), std::string::npos) << step.args[0] << " " << step.args[2] << ": " << out;
    }

    const auto log = bus.ServiceLog();
    // The fake service lists attributes in key order, which is why account comes before service
    // here. The label's form, service followed by the account in brackets, is the store's own
    // choice.
    EXPECT_NE (log.find ("created label=com.pellavo.tavisk (owner:id-1) account=owner:id-1 service=com.pellavo.tavisk"),
               std::string::npos)
        << log;
    // The fake service prints "replaced" only when the client asked for replacement and the
    // attributes are equal, so this shows that the second store reused the item.
    EXPECT_NE (log.find ("replaced label=com.pellavo.tavisk (owner:id-1)"), std::string::npos) << "one item per account: " << log;
}

TEST (SharedSecretStore, ServiceThatRefusesSessionsFallsBackToMemory)
{
    testkit::TempDir dir ("secretstore-refusing");
    // This service owns its name, so merely looking for an owner on the bus would succeed.
    // Expecting memory here checks that the choice also depends on a session being granted.
    PrivateSessionBus bus (dir, true, { "--refuse-sessions" });
    ASSERT_TRUE (bus.Ready()) << bus.Errors();
    const auto out = RunProbe ({ "DBUS_SESSION_BUS_ADDRESS=" + bus.Address(), "TOLVANE_SECRET_STORE=" });
    EXPECT_NE (out.find ("kind=memory"), std::string::npos) << out;
    EXPECT_NE (out.find ("roundtrip=1"), std::string::npos) << out;
}
