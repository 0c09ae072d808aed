#pragma once
#include "CMyWebSocket.h"
#include "ConnectionSettings.h"
#include "LoopbackHttpServer.h"
#include "RelayStandIn.h"
#include "TestCertificates.h"

#include <testkit/TempDir.h>

#include <memory>
#include <string>

// Everything a connection test needs on 127.0.0.1 besides the engines: a CA made now, a relay
// stand-in serving a certificate it signs, a hub server whose "hubs" answer is the hub, and
// connection settings under which that hub's relay address is the stand-in
// ("wss://127.0.0.1:<port>": hub "127", relay domain "0.0.1").
class RelayTestbed
{
public:
    // A test bed whose hub lookup answers `hubAnswer`.
    explicit RelayTestbed (const std::string& hubAnswer = "127");
    ~RelayTestbed();
    RelayTestbed (const RelayTestbed&) = delete;
    RelayTestbed& operator= (const RelayTestbed&) = delete;

    // The relay stand-in.
    RelayStandIn& Relay() { return *m_relay; }
    // The hub lookup server.
    LoopbackHttpServer& HubServer() { return *m_hubServer; }
    // Settings that lead every hub-based link form to the stand-in.
    const ConnectionSettings& Settings() const { return m_settings; }
    // The certificates made for this test bed.
    const TestCertificates::Files& Certificates() const { return m_files; }
    // Transport options that trust only this test bed's CA.
    CMyWebSocket::Options TransportOptions (unsigned pingMs = 30000, unsigned pongMs = 25000) const;
    // A new transport with TransportOptions().
    std::shared_ptr<CMyTransportLayer> MakeTransport() const;
    // An invitation link to session `id` on `hub`.
    static std::string InvitationLink (const std::string& id, const std::string& hub = "127");

private:
    testkit::TempDir m_dir { "tavisk-relay-testbed" };
    TestCertificates::Files m_files;
    std::unique_ptr<RelayStandIn> m_relay;
    std::unique_ptr<LoopbackHttpServer> m_hubServer;
    ConnectionSettings m_settings;
};
