#pragma once
#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

#include <string>
#include <vector>

namespace secretstore_testing {

// A session bus of one test's own, in the test's folder, with no service it could start; with
// `withSecretService` the tests' own Secret Service (given `serviceArgs`) runs on it.
class PrivateSessionBus
{
public:
    PrivateSessionBus (const testkit::TempDir& dir, bool withSecretService, const std::vector<std::string>& serviceArgs = {});

    // True when the bus, and the Secret Service when asked for, are up.
    bool Ready() const { return m_ready; }
    // The bus address, for DBUS_SESSION_BUS_ADDRESS.
    const std::string& Address() const { return m_address; }
    // What went wrong when not ready.
    std::string Errors();
    // What the Secret Service has printed so far (items created, replaced, deleted).
    std::string ServiceLog() { return m_service.readOutput(); }

private:
    testkit::ChildProcess m_daemon, m_service;
    std::string m_address;
    bool m_ready = false;
};

} // namespace secretstore_testing
