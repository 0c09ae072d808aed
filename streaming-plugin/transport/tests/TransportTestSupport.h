#pragma once
#include "CMyWebSocket.h"
#include "RelayStandIn.h"
#include "TestCertificates.h"

#include <testkit/TempDir.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Certificates for the whole test program, made once at start: one CA with a server
// certificate for 127.0.0.1 and localhost, one for a wrong host name, one from an unknown CA.
struct TestPki
{
    static const TestPki& Get();
    testkit::TempDir dir { "tavisk-pki" };
    TestCertificates::Files good, wrongHost, untrusted;
};

// Transport options that trust only the test CA and keep pings fast.
CMyWebSocket::Options TestOptions (unsigned pingMs = 30000, unsigned pongMs = 25000);

// A TCP port on 127.0.0.1 where nothing listens.
uint16_t RefusedPort();

// A TCP listener on 127.0.0.1 that never accepts or answers (a stalled peer).
class StalledListener
{
public:
    StalledListener();
    ~StalledListener();
    uint16_t Port() const { return port; }

private:
    int fd = -1;
    uint16_t port = 0;
};

// Records every transport event.
class TransportRecorder : public CMyTransportLayerCallback
{
public:
    void OnData (std::string text) override;
    void OnData (std::vector<uint8_t> bytes) override;
    void OnConnectionState (bool connected, bool failed) override;
    void Log (std::string text, int level) override;
    void RequestDisconnect() override;

    std::vector<std::string> Texts();
    std::vector<std::vector<uint8_t>> Binaries();
    std::vector<std::pair<bool, bool>> States();
    std::vector<std::string> Logs();
    int RequestDisconnects() const { return requestDisconnects.load(); }

private:
    std::mutex mutex;
    std::vector<std::string> texts, logs;
    std::vector<std::vector<uint8_t>> binaries;
    std::vector<std::pair<bool, bool>> states;
    std::atomic<int> requestDisconnects { 0 };
};
