#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What the probe program says about the store it got under `env`.
std::string RunProbe (const std::vector<std::string>& env)
{
    testkit::ChildProcess probe;
    if (! probe.start ({ testkit::programPath ("secretstore_probe") }, env))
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
