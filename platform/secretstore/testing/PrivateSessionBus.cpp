/*
 * Brings up a throwaway D-Bus daemon and, on request, the fake Secret Service as child processes.
 * The constructor works in strict order, because the service needs the address that the daemon
 * prints. Each failed step returns early and leaves m_ready false, so callers test Ready() before
 * using the address.
 */
#include "secretstore_testing/PrivateSessionBus.h"

#include <chrono>

using namespace std::chrono_literals;

namespace secretstore_testing {

PrivateSessionBus::PrivateSessionBus (const testkit::TempDir& dir, bool withSecretService,
                                      const std::vector<std::string>& serviceArgs)
{
    const auto config = dir.file ("bus.conf");
    testkit::writeFile (config,
                        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig><type>session</type><listen>unix:dir="
                            + dir.path()
                            + "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // "--nofork" keeps the daemon itself as the child that m_daemon holds. The config names only a
    // directory for the socket, so the real address is known only from the printed line, whose
    // newline shows it is complete.
    if (! m_daemon.start ({ "/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address" })
        || ! m_daemon.waitForOutput ("\n", 10s))
        return;
    m_address = m_daemon.readOutput();
    while (! m_address.empty() && (m_address.back() == '\n' || m_address.back() == '\r'))
        m_address.pop_back();
    if (m_address.empty())
        return;
    if (withSecretService)
    {
        std::vector<std::string> argv { testkit::programPath ("fake_secret_service") };
        argv.insert (argv.end(), serviceArgs.begin(), serviceArgs.end());
        if (! m_service.start (argv, { "DBUS_SESSION_BUS_ADDRESS=" + m_address }) || ! m_service.waitForOutput ("ready\n", 10s))
            return;
    }
    m_ready = true;
}

std::string PrivateSessionBus::Errors()
{
    return "bus: " + m_daemon.readError() + " service: " + m_service.readError();
}

} // namespace secretstore_testing
