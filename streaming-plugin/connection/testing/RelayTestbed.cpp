/*
 * Builds a relay and a hub server on loopback, then the settings that lead to both, so a test
 * reaches the relay through the ordinary hub lookup. Transports made here check against the bed's
 * own CA file, not the system store.
 */
#include "RelayTestbed.h"

RelayTestbed::RelayTestbed (const std::string& hubAnswer)
    : m_files (TestCertificates::Make (m_dir.path(), "relay", { "localhost" }, { "127.0.0.1" })),
      m_relay (std::make_unique<RelayStandIn> (m_files.serverCert, m_files.serverKey)),
      m_hubServer (std::make_unique<LoopbackHttpServer> ([hubAnswer] (const std::string& path) {
          return path == "/hubs" ? LoopbackHttpServer::Response (200, hubAnswer) : LoopbackHttpServer::Response (404, "");
      }))
{
    m_settings.streamSite = m_hubServer->Url();
    m_settings.relayDomain = "0.0.1";
    m_settings.relayPort = m_relay->Port();
    m_settings.hubLookupTimeoutMs = 2000;
}

RelayTestbed::~RelayTestbed() = default;

CMyWebSocket::Options RelayTestbed::TransportOptions (unsigned pingMs, unsigned pongMs) const
{
    CMyWebSocket::Options o;
    o.pingIntervalMs = pingMs;
    o.pongTimeoutMs = pongMs;
    o.useSystemTrustStore = false;
    o.caFile = m_files.caCert;
    return o;
}

std::shared_ptr<CMyTransportLayer> RelayTestbed::MakeTransport() const
{
    return std::make_shared<CMyWebSocket> (TransportOptions());
}

std::string RelayTestbed::InvitationLink (const std::string& id, const std::string& hub)
{
    return "https://join.tolvane.test/?id=" + id + "&hub=" + hub;
}
