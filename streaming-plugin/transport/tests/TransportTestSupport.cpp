/*
 * Supplies the transport tests with certificates, client options, local TCP endpoints and an event
 * recorder. The certificates are made on the first call that needs them and then shared, and the
 * options trust the CA of the good set. The recorder is written from the transport's thread and
 * read from the test's, so one mutex guards its lists and readers get copies.
 */
#include "TransportTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

const TestPki& TestPki::Get()
{
    static TestPki pki; // its folder is removed at exit
    static const bool made = [] {
        pki.good = TestCertificates::Make (pki.dir.path(), "good", { "localhost" }, { "127.0.0.1" });
        pki.wrongHost = TestCertificates::Make (pki.dir.path(), "wrong", { "wrong.example" }, {});
        // Same names as the good set, so only the unknown issuer can make a client refuse it.
        pki.untrusted = TestCertificates::Make (pki.dir.path(), "untrusted", { "localhost" }, { "127.0.0.1" });
        return true;
    }();
    (void) made;
    return pki;
}

CMyWebSocket::Options TestOptions (unsigned pingMs, unsigned pongMs)
{
    CMyWebSocket::Options o;
    o.pingIntervalMs = pingMs;
    o.pongTimeoutMs = pongMs;
    o.useSystemTrustStore = false;
    o.caFile = TestPki::Get().good.caCert;
    return o;
}

namespace
{
int boundSocket (uint16_t& port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then reads back which one.
    addr.sin_port = 0;
    ::bind (fd, reinterpret_cast<sockaddr*> (&addr), sizeof (addr));
    socklen_t len = sizeof (addr);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&addr), &len);
    port = ntohs (addr.sin_port);
    return fd;
}
} // namespace

uint16_t RefusedPort()
{
    uint16_t port = 0;
    ::close (boundSocket (port)); // bound, never listened: connections are refused
    return port;
}

StalledListener::StalledListener()
{
    // The kernel completes TCP connections from the backlog without an accept, so a client
    // connects and then waits for a TLS answer.
    fd = boundSocket (port);
    ::listen (fd, 4);
}

StalledListener::~StalledListener()
{
    ::close (fd);
}

void TransportRecorder::OnData (std::string text)
{
    std::lock_guard<std::mutex> lock (mutex);
    texts.push_back (std::move (text));
}

void TransportRecorder::OnData (std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock (mutex);
    binaries.push_back (std::move (bytes));
}

void TransportRecorder::OnConnectionState (bool connected, bool failed)
{
    std::lock_guard<std::mutex> lock (mutex);
    // (true, false) is an open, (false, true) a failure, (false, false) an ordinary close.
    states.emplace_back (connected, failed);
}

void TransportRecorder::Log (std::string text, int)
{
    std::lock_guard<std::mutex> lock (mutex);
    logs.push_back (std::move (text));
}

void TransportRecorder::RequestDisconnect()
{
    // Atomic, so it is counted without the mutex.
    ++requestDisconnects;
}

std::vector<std::string> TransportRecorder::Texts()
{
    std::lock_guard<std::mutex> lock (mutex);
    return texts;
}

std::vector<std::vector<uint8_t>> TransportRecorder::Binaries()
{
    std::lock_guard<std::mutex> lock (mutex);
    return binaries;
}

std::vector<std::pair<bool, bool>> TransportRecorder::States()
{
    std::lock_guard<std::mutex> lock (mutex);
    return states;
}

std::vector<std::string> TransportRecorder::Logs()
{
    std::lock_guard<std::mutex> lock (mutex);
    return logs;
}
