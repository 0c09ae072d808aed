#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What the probe program says about the store it got under `env`, given `args`.
std::string RunProbe (const std::vector<std::string>& env, const std::vector<std::string>& args = {})
{
    testkit::ChildProcess probe;
    std::vector<std::string> argv { testkit::programPath ("secretstore_probe") };
    argv.insert (argv.end(), args.begin(), args.end());
    if (! probe.start (argv, env))
        return "not started";
    if (probe.waitForExit (20s) != 0)
        return "failed: " + probe.readError();
    return probe.readOutput();
}

// A session bus of this test's own, with no service that it could start.
class PrivateBus
{
public:
    explicit PrivateBus (const testkit::TempDir& dir)
    {
        const auto config = dir.file ("bus.conf");
        testkit::writeFile (config,
                            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig><type>session</type><listen>unix:dir="
                                + dir.path()
                                + "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        if (daemon.start ({ "/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address" }))
            daemon.waitForOutput ("\n", 10s);
        address = daemon.readOutput();
        while (! address.empty() && (address.back() == '\n' || address.back() == '\r'))
            address.pop_back();
    }

    testkit::ChildProcess daemon;
    std::string address;
};

// The tests' own Secret Service on `bus`.
class FakeService
{
public:
    FakeService (const PrivateBus& bus, const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv { testkit::programPath ("fake_secret_service") };
        argv.insert (argv.end(), args.begin(), args.end());
        ready = service.start (argv, { "DBUS_SESSION_BUS_ADDRESS=" + bus.address })
                && service.waitForOutput ("ready\n", 10s);
    }

    testkit::ChildProcess service;
    bool ready = false;
};

} // namespace

TEST (SharedSecretStore, WithoutSessionBusSecretsStayInMemory)
{
    testkit::TempDir dir ("secretstore-nobus");
    const auto start = std::chrono::steady_clock::now();
    const auto out = RunProbe ({ "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + dir.path(), "TOLVANE_SECRET_STORE=" });
    EXPECT_NE (out.find ("kind=memory"), std::string::npos) << out;
    EXPECT_NE (out.find ("roundtrip=1"), std::string::npos) << out;
    EXPECT_LT (std::chrono::steady_clock::now() - start, 10s) << "no bus must be found at once, not by waiting";
}

TEST (SharedSecretStore, BusWithoutSecretServiceFallsBackToMemory)
{
    testkit::TempDir dir ("secretstore-bus");
    PrivateBus bus (dir);
    ASSERT_FALSE (bus.address.empty()) << bus.daemon.readError();
    const auto out = RunProbe ({ "DBUS_SESSION_BUS_ADDRESS=" + bus.address, "XDG_RUNTIME_DIR=" + dir.path(),
                                 "TOLVANE_SECRET_STORE=" });
    EXPECT_NE (out.find ("kind=memory"), std::string::npos) << out;
    EXPECT_NE (out.find ("roundtrip=1"), std::string::npos) << out;
}

TEST (SharedSecretStore, MemoryCanBeForced)
{
    testkit::TempDir dir ("secretstore-forced");
    PrivateBus bus (dir);
    ASSERT_FALSE (bus.address.empty()) << bus.daemon.readError();
    const auto out = RunProbe ({ "DBUS_SESSION_BUS_ADDRESS=" + bus.address, "TOLVANE_SECRET_STORE=memory" });
    EXPECT_NE (out.find ("kind=memory"), std::string::npos) << out;
}

TEST (SharedSecretStore, SecretServiceKeepsItemsAcrossProcesses)
{
    testkit::TempDir dir ("secretstore-service");
    PrivateBus bus (dir);
    ASSERT_FALSE (bus.address.empty()) << bus.daemon.readError();
    FakeService fake (bus);
    ASSERT_TRUE (fake.ready) << fake.service.readError();
    const std::vector<std::string> env { "DBUS_SESSION_BUS_ADDRESS=" + bus.address, "TOLVANE_SECRET_STORE=" };

    auto out = RunProbe (env);
    EXPECT_NE (out.find ("kind=secret service"), std::string::npos) << out;
    EXPECT_NE (out.find ("roundtrip=1"), std::string::npos) << out;

    // Each step runs in a process of its own: the items live in the service, not in the probe.
    struct Step
    {
        std::vector<std::string> args;
        std::string says;
    };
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
        EXPECT_NE (out.find (step.says + "\n"), std::string::npos) << step.args[0] << " " << step.args[2] << ": " << out;
    }

    const auto log = fake.service.readOutput();
    EXPECT_NE (log.find ("created label=com.pellavo.tavisk (owner:id-1) account=owner:id-1 service=com.pellavo.tavisk"),
               std::string::npos)
        << log;
    EXPECT_NE (log.find ("replaced label=com.pellavo.tavisk (owner:id-1)"), std::string::npos) << "one item per account: " << log;
}

TEST (SharedSecretStore, ServiceThatRefusesSessionsFallsBackToMemory)
{
    testkit::TempDir dir ("secretstore-refusing");
    PrivateBus bus (dir);
    ASSERT_FALSE (bus.address.empty()) << bus.daemon.readError();
    FakeService fake (bus, { "--refuse-sessions" });
    ASSERT_TRUE (fake.ready) << fake.service.readError();
    const auto out = RunProbe ({ "DBUS_SESSION_BUS_ADDRESS=" + bus.address, "TOLVANE_SECRET_STORE=" });
    EXPECT_NE (out.find ("kind=memory"), std::string::npos) << out;
    EXPECT_NE (out.find ("roundtrip=1"), std::string::npos) << out;
}
