// The ways a session ends or fails to open, seen by the engine's listeners: the relay's reasons
// (owner left, wrong password, unknown session, duplicate owner), an unreachable relay (6) and a
// pong that never comes. Each case has its own relay and private folders.
#include <testkit/JuceTestSupport.h>
#include "SessionHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

using namespace std::chrono_literals;

namespace
{
// A loopback port nobody listens on (bound once, then released).
int ClosedPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t len = sizeof (addr);
    int port = 0;
    if (::bind (fd, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)) == 0
        && ::getsockname (fd, reinterpret_cast<sockaddr*> (&addr), &len) == 0)
        port = ntohs (addr.sin_port);
    ::close (fd);
    return port;
}

// What one case saw.
struct Outcome
{
    bool connectAccepted = false; // Connect returned true (the transport took the address)
    bool wasConnected = false;    // the observed side's listeners heard "connected"
    bool endedIdle = false;       // its session is back to none
    int reason = -1;              // the reason of the first report after the failure or drop
    bool bystanderOk = true;      // the other participant is as it should be afterwards
};

// The reason carried by the first not-connected report that has one, else 0 (-1: no report).
int EndReason (const StateLog& log)
{
    const auto entries = log.Entries();
    if (entries.empty())
        return -1;
    for (const auto& e : entries)
        if (! e.connected && e.reason != 0)
            return e.reason;
    return 0;
}

bool WasConnected (const StateLog& log)
{
    for (const auto& e : log.Entries())
        if (e.connected)
            return true;
    return false;
}

// Fills the outcome of `observed` once its session is idle again.
void Observe (SessionHost& observed, Outcome& o)
{
    o.endedIdle = observed.WaitForState (kSessionNone);
    // The state is visible before the listeners hear of it (on the reporting thread).
    testkit::runMessageLoopFor (200ms);
    o.wasConnected = WasConnected (observed.States());
    o.reason = EndReason (observed.States());
}

struct DisconnectCase
{
    const char* name;
    std::function<Outcome (RelayTestbed&)> run;
    bool connectAccepted;
    bool wasConnected;
    std::vector<int> reasons; // the reasons the listeners may be given
};

void PrintTo (const DisconnectCase& c, std::ostream* os)
{
    *os << c.name;
}

const DisconnectCase kDisconnectCases[] = {
    { "owner_left",
      [] (RelayTestbed& bed) {
          SessionHost owner ("owner", bed), client ("client", bed);
          Outcome o;
          o.connectAccepted = SessionHost::StartSession (owner, client);
          owner.Engine().GetSession().Disconnect();
          Observe (client, o);
          o.bystanderOk = owner.WaitForState (kSessionNone);
          return o;
      },
      true, true, { kDisconnectReasonOwnerLeft } },
    { "wrong_password",
      [] (RelayTestbed& bed) {
          SessionHost owner ("owner", bed), client ("client", bed);
          Outcome o;
          o.bystanderOk = owner.OpenAsOwner ("right") && owner.WaitForState (kSessionConnected);
          o.connectAccepted = client.JoinAsClient (owner.Engine().id.toStdString(), "wrong");
          Observe (client, o);
          o.bystanderOk = o.bystanderOk && owner.Engine().GetSession().GetState() == kSessionConnected
                       && owner.Engine().GetSession().GetClientsCount() == 0;
          return o;
      },
      true, false, { kDisconnectReasonInvalidPassword } },
    { "unknown_session",
      [] (RelayTestbed& bed) {
          SessionHost client ("client", bed);
          Outcome o;
          o.connectAccepted = client.JoinAsClient ("0123456789abcdef0123456789abcdef", "pw");
          Observe (client, o);
          return o;
      },
      true, false, { kDisconnectReasonNoSession } },
    { "duplicate_owner",
      [] (RelayTestbed& bed) {
          SessionHost first ("first", bed), second ("second", bed);
          Outcome o;
          o.bystanderOk = first.OpenAsOwner ("pw") && first.WaitForState (kSessionConnected);
          second.Engine().id = first.Engine().id; // e.g. the same saved state loaded twice
          o.connectAccepted = second.OpenAsOwner ("pw");
          Observe (second, o);
          o.bystanderOk = o.bystanderOk && first.Engine().GetSession().GetState() == kSessionConnected;
          return o;
      },
      true, false, { kDisconnectReasonDuplicateOwner } },
    { "relay_port_closed",
      [] (RelayTestbed& bed) {
          SessionHost owner ("owner", bed);
          auto settings = bed.Settings();
          settings.relayPort = ClosedPort();
          owner.Engine().SetConnectionSettings (settings);
          Outcome o;
          o.connectAccepted = owner.OpenAsOwner ("pw");
          Observe (owner, o);
          return o;
      },
      true, false, { kDisconnectReasonConnectionFailed } },
    { "relay_refuses_upgrade",
      [] (RelayTestbed& bed) {
          bed.Relay().SetRefuseUpgrade (true);
          SessionHost owner ("owner", bed);
          Outcome o;
          o.connectAccepted = owner.OpenAsOwner ("pw");
          Observe (owner, o);
          return o;
      },
      true, false, { kDisconnectReasonConnectionFailed } },
    { "hub_lookup_fails",
      [] (RelayTestbed& bed) {
          SessionHost owner ("owner", bed);
          auto settings = bed.Settings();
          settings.streamSite = bed.HubServer().Url() + "missing/"; // the lookup answers 404
          owner.Engine().SetConnectionSettings (settings);
          Outcome o;
          o.connectAccepted = owner.OpenAsOwner ("pw");
          Observe (owner, o);
          o.bystanderOk = bed.Relay().GetOpenCount() == 0 && owner.Engine().hubLookupCache.isEmpty();
          return o;
      },
      false, false, { kDisconnectReasonConnectionFailed } },
    { "lost_pong",
      [] (RelayTestbed& bed) {
          // The client pings every 500 ms and gives each pong 400 ms (a new ping would restart
          // a longer deadline); once the session is up the relay stops answering.
          SessionHost owner ("owner", bed), client ("client", bed, bed.TransportOptions (500, 400));
          Outcome o;
          o.connectAccepted = SessionHost::StartSession (owner, client);
          bed.Relay().SetDropPongs (true);
          Observe (client, o);
          // The relay saw the client go; the owner stays.
          o.bystanderOk = testkit::runMessageLoopUntil ([&] { return owner.Engine().GetSession().GetClientsCount() == 0; }, 3s)
                       && owner.Engine().GetSession().GetState() == kSessionConnected;
          return o;
      },
      // A missed pong ends the session from this side as a failed connection.
      true, true, { kDisconnectReasonConnectionFailed } },
};

class SessionEnd : public ::testing::TestWithParam<DisconnectCase>
{
};
} // namespace

TEST_P (SessionEnd, ListenersHearTheReason)
{
    const auto& c = GetParam();
    RelayTestbed bed;
    const auto o = c.run (bed);
    EXPECT_EQ (o.connectAccepted, c.connectAccepted);
    EXPECT_EQ (o.wasConnected, c.wasConnected);
    EXPECT_TRUE (o.endedIdle);
    EXPECT_THAT (c.reasons, ::testing::Contains (o.reason));
    EXPECT_TRUE (o.bystanderOk);
}

INSTANTIATE_TEST_SUITE_P (EveryReason, SessionEnd, ::testing::ValuesIn (kDisconnectCases),
                          [] (const ::testing::TestParamInfo<DisconnectCase>& info) { return std::string (info.param.name); });
