/*
 * Drives ConnectSession without an engine and checks which pairs of link and role are let through,
 * what reaches the transport and what the session reports. A FakeParticipant gives its session a
 * transport that records addresses and connects on command, while a RelayParticipant opens real
 * WebSockets to the loopback relay. Both register a recorder as the session's callback, so a test
 * can look back at states and disconnect reasons that have already passed. Waiting for a state
 * runs the message loop.
 */
#include "RelayTestbed.h"
#include "SessionConnector.h"

#include <testkit/JuceTestSupport.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

using namespace std::chrono_literals;

namespace
{
// A transport that records what it is given and connects only when told.
class FakeTransport : public CMyTransportLayer
{
public:
    bool Init (std::string url) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        urls.push_back (url);
        // An empty address is recorded as well, but leaves the transport stopped and makes Init
        // return false.
        running = ! url.empty();
        return running;
    }
    // The three Send overloads drop their data and succeed exactly while the test has set
    // `connected`.
    bool Send (std::string) override { return connected; }
    bool Send (const nlohmann::json&) override { return connected; }
    bool Send (std::vector<uint8_t>) override { return connected; }
    bool IsConnected() const override { return connected; }
    bool IsRunning() const override { return running; }
    bool ForceClose (int) override
    {
        // Only `running` is cleared; `connected` keeps the value the test gave it.
        running = false;
        return true;
    }
    bool Connect() override { return true; }
    std::vector<std::string> Urls()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return urls;
    }

    // Atomic because they are read and written outside the mutex, which guards the address list
    // alone.
    std::atomic<bool> connected { false }, running { false };

private:
    std::mutex mutex;
    std::vector<std::string> urls;
};

// The engine's side of a session: records (state, disconnect reason) at every report.
class StateRecorder : public CMyRtcCallback
{
public:
    explicit StateRecorder (CMyRtc& r) : rtc (r) {}
    void OnUpdateState() override
    {
        std::lock_guard<std::mutex> lock (mutex);
        // State and reason are stored as a pair at the moment of the report, since the session may
        // have moved on by the time a test looks.
        states.emplace_back (rtc.PeekState(), rtc.GetDisconnectReason());
    }
    void OnLog (int, std::string) override {}
    void OnData (std::vector<uint8_t>) override {}
    void OnChat (const std::string&) override {}
    void OnRemoteAudioConfig (EStreamType, double, unsigned, unsigned, unsigned) override {}
    std::vector<std::pair<int, int>> States()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return states;
    }
    // Searches the whole history, so a reason is found even after the session is idle again. The
    // lock is left to States(); taking it here as well would deadlock, as the mutex is not
    // recursive.
    bool SawReason (int reason)
    {
        for (const auto& s : States())
            if (s.second == reason)
                return true;
        return false;
    }

private:
    CMyRtc& rtc;
    std::mutex mutex;
    std::vector<std::pair<int, int>> states;
};

// One participant without an engine: its session, fields, set-up and hooks.
struct Participant
{
    Participant (const ConnectionSettings& settings, std::function<std::shared_ptr<CMyTransportLayer>()> make)
        : setup (settings)
    {
        fields.name = "alice";
        fields.ownerPassword = "owner-pw";
        fields.clientPassword = "client-pw";
        // Captures `this`, so a participant has to stay where it was built.
        hooks.rebuildAudioPath = [this] { ++rebuilds; };
        hooks.makeTransport = std::move (make);
    }
    // The recorder is declared after the session and so is destroyed first; clearing the callback
    // keeps the session from reporting to a dead object.
    ~Participant() { rtc.SetCallback (nullptr); }

    bool Connect (const std::string& link, EConnectionRole role)
    {
        return ConnectSession (rtc, setup, fields, link, role, false, hooks);
    }
    bool WaitForState (int state, std::chrono::milliseconds timeout = 5s)
    {
        // Sees only the state at the time of each poll, so a short-lived state can slip by. Use
        // the recorder for those.
        return testkit::runMessageLoopUntil ([&] { return rtc.GetState() == state; }, timeout);
    }

    CMyRtc rtc;
    StateRecorder recorder { rtc };
    ConnectionSetup setup;
    ConnectionFields fields;
    SessionConnectorHooks hooks;
    int rebuilds = 0;
};

struct FakeParticipant : Participant
{
    // The base is built before `transport` exists. That works because the lambda reads the member
    // only when the hook is called, which is at Connect.
    explicit FakeParticipant (const ConnectionSettings& settings)
        : Participant (settings, [this] { return transport; })
    {
        rtc.SetCallback (&recorder);
    }
    // Kept here so that the test can steer and inspect the very object the session uses. Repeated
    // connects share it, so its address list grows.
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
};

struct RelayParticipant : Participant
{
    // Unlike the fake, this makes a new transport on each call. The options are captured by value
    // because the parameter is gone by then.
    explicit RelayParticipant (const RelayTestbed& bed, CMyWebSocket::Options options)
        : Participant (bed.Settings(), [options] { return std::make_shared<CMyWebSocket> (options); })
    {
        rtc.SetCallback (&recorder);
    }
};

// Parses the relay's recorded "connect" commands in the order it returns them; text that is not
// JSON makes parse throw.
std::vector<nlohmann::json> connectCommands (RelayTestbed& bed)
{
    std::vector<nlohmann::json> out;
    for (const auto& text : bed.Relay().GetCommands ("connect"))
        out.push_back (nlohmann::json::parse (text));
    return out;
}
} // namespace

TEST (SessionConnector, EveryLinkFormAgainstEveryRole)
{
    RelayTestbed bed; // only its hub lookup and settings are used here
    const std::string relayUrl = "wss://127.0.0.1:" + std::to_string (bed.Relay().Port());
    struct Case
    {
        std::string link;
        EConnectionRole implied;
        std::string serverUrl;
    };
    // Seven links with four roles make 28 attempts, of which five succeed: the first five links,
    // each with its one implied role. No link implies admin, so that role is refused throughout.
    const Case cases[] = {
        { "", EConnectionRole::owner, relayUrl },
        { RelayTestbed::InvitationLink ("sess-9"), EConnectionRole::client, relayUrl },
        { "ws://127.0.0.1:9", EConnectionRole::owner, "ws://127.0.0.1:9" },
        { "wss://127.0.0.1:9/x", EConnectionRole::owner, "wss://127.0.0.1:9/x" },
        { "west-1", EConnectionRole::owner, "wss://west-1.0.0.1:" + std::to_string (bed.Relay().Port()) },
        { "wss://127.0.0.1", EConnectionRole::none, "" },
        { "evil.example", EConnectionRole::none, "" },
    };
    for (const auto& c : cases)
        for (const auto role : { EConnectionRole::none, EConnectionRole::owner, EConnectionRole::client, EConnectionRole::admin })
        {
            SCOPED_TRACE ("link '" + c.link + "' role " + std::to_string (static_cast<int> (role)));
            FakeParticipant p (bed.Settings());
            // The first test matters for role none: an unusable link implies none too, and
            // equality alone would count that pair as accepted.
            const bool accepted = c.implied != EConnectionRole::none && c.implied == role;
            EXPECT_EQ (p.Connect (c.link, role), accepted);
            if (c.implied != EConnectionRole::none)
            {
                EXPECT_EQ (p.fields.serverUrl.toStdString(), c.serverUrl); // set even when the role differs
            }
            if (accepted)
            {
                EXPECT_EQ (p.transport->Urls(), std::vector<std::string> { c.serverUrl });
                EXPECT_EQ (p.rtc.GetState(), kSessionConnecting);
                EXPECT_EQ (p.rtc.GetRole(), role);
                // A client joins under the id from the invitation, an owner under the id prepared
                // in its own fields.
                EXPECT_EQ (p.rtc.GetId(), role == EConnectionRole::client ? "sess-9" : p.fields.id.toStdString());
                EXPECT_EQ (p.rebuilds, 1);
            }
            else
            {
                EXPECT_TRUE (p.transport->Urls().empty());
                EXPECT_EQ (p.rtc.GetState(), kSessionNone);
                // A wrong role or an unusable link is refused silently, with no state report; a
                // refused hub, tested further down, does report a reason.
                EXPECT_TRUE (p.recorder.States().empty());
                EXPECT_EQ (p.rebuilds, 0);
            }
        }
}

TEST (SessionConnector, ConnectOutsideTheIdleStateChangesNothing)
{
    RelayTestbed bed;
    FakeParticipant p (bed.Settings());
    ASSERT_TRUE (p.Connect ("west-1", EConnectionRole::owner));

    // Makes six attempts, three links with two roles, and compares fields, reports and transport
    // with what was there before. The expected single address and single rebuild come from the
    // first Connect. A failed ASSERT leaves this lambda only, not the test.
    auto expectRefused = [&] (int state) {
        SCOPED_TRACE (CMyRtc::StateText (state));
        ASSERT_EQ (p.rtc.GetState(), state);
        const auto before = p.fields;
        const auto reports = p.recorder.States().size();
        for (const std::string& link : { std::string(), std::string ("east-1"), RelayTestbed::InvitationLink ("x") })
        {
            EXPECT_FALSE (p.Connect (link, EConnectionRole::owner));
            EXPECT_FALSE (p.Connect (link, EConnectionRole::client));
        }
        EXPECT_EQ (p.rtc.GetState(), state);
        EXPECT_EQ (p.fields.serverUrl, before.serverUrl);
        EXPECT_EQ (p.fields.hub, before.hub);
        EXPECT_EQ (p.fields.id, before.id);
        EXPECT_EQ (p.fields.clientId, before.clientId);
        EXPECT_EQ (p.transport->Urls().size(), 1u);
        EXPECT_EQ (p.recorder.States().size(), reports);
        EXPECT_EQ (p.rebuilds, 1);
    };

    expectRefused (kSessionConnecting);
    // Set before the session hears of the connection, so that anything it sends in response is
    // accepted.
    p.transport->connected = true;
    p.rtc.OnConnectionState (true, false);
    expectRefused (kSessionPending);
    // An active status from the relay takes the session from pending to connected.
    p.rtc.OnData (std::string (R"({"command":"status","active":true})"));
    expectRefused (kSessionConnected);
    p.rtc.Disconnect(); // the transport still runs: disconnecting
    expectRefused (kSessionDisconnecting);

    // Stops the fake transport; the message loop then has to run before the session is idle.
    p.transport->ForceClose (0);
    ASSERT_TRUE (p.WaitForState (kSessionNone));
    EXPECT_TRUE (p.Connect ("west-1", EConnectionRole::owner)); // idle again
}

TEST (SessionConnector, OwnerByEmptyLinkAndClientByInvitationMeetOnTheRelay)
{
    RelayTestbed bed;
    RelayParticipant owner (bed, bed.TransportOptions());
    ASSERT_TRUE (owner.Connect ("", EConnectionRole::owner));
    ASSERT_TRUE (owner.WaitForState (kSessionConnected));
    EXPECT_EQ (owner.fields.serverUrl.toStdString(), "wss://127.0.0.1:" + std::to_string (bed.Relay().Port()));
    EXPECT_EQ (owner.fields.hub, "127");
    ASSERT_EQ (owner.fields.id.length(), 32);

    // Started only after the owner is connected, which fixes the order of the relay's commands:
    // owner first, client second.
    RelayParticipant client (bed, bed.TransportOptions());
    client.fields.name = "bob";
    client.fields.clientPassword = "owner-pw";
    ASSERT_TRUE (client.Connect (RelayTestbed::InvitationLink (owner.fields.id.toStdString()), EConnectionRole::client));
    ASSERT_TRUE (client.WaitForState (kSessionConnected));
    EXPECT_TRUE (client.fields.id.isEmpty()); // a client needs no id of its own

    const auto commands = connectCommands (bed);
    ASSERT_EQ (commands.size(), 2u);
    EXPECT_EQ (commands[0]["role"], "owner");
    EXPECT_EQ (commands[0]["id"], owner.fields.id.toStdString());
    EXPECT_EQ (commands[0]["password"], "owner-pw");
    EXPECT_EQ (commands[1]["role"], "client");
    EXPECT_EQ (commands[1]["id"], owner.fields.id.toStdString());
    EXPECT_EQ (commands[1]["endpointName"], "bob");
    // Each participant has a lookup of its own, so a client that asked for the hub would have
    // added a second request.
    EXPECT_EQ (bed.HubServer().Paths(), std::vector<std::string> { "/hubs" }); // the invitation carried its hub

    owner.rtc.Disconnect();
    client.rtc.Disconnect();
    EXPECT_TRUE (owner.WaitForState (kSessionNone));
    EXPECT_TRUE (client.WaitForState (kSessionNone));
}

TEST (SessionConnector, WebSocketLinksAlwaysUseVerifiedTls)
{
    RelayTestbed bed;
    // A second CA, made for the same names, so that the failure below comes from the issuer and
    // not from a host name mismatch.
    testkit::TempDir otherDir ("tavisk-other-ca");
    const auto otherCa = TestCertificates::Make (otherDir.path(), "other", { "localhost" }, { "127.0.0.1" });
    const auto port = std::to_string (bed.Relay().Port());
    // Both schemes go to the same TLS-only port, so a "ws" link that connects shows that TLS was
    // used despite its scheme.
    for (const std::string scheme : { "ws", "wss" })
    {
        SCOPED_TRACE (scheme);
        const auto link = scheme + "://127.0.0.1:" + port + "/";
        {
            RelayParticipant trusted (bed, bed.TransportOptions());
            ASSERT_TRUE (trusted.Connect (link, EConnectionRole::owner));
            ASSERT_TRUE (trusted.WaitForState (kSessionConnected)); // the relay speaks TLS only
            trusted.rtc.Disconnect();
            ASSERT_TRUE (trusted.WaitForState (kSessionNone));
        }
        // Counted after the trusted session has sent its command, so an unchanged count means the
        // untrusted one sent none.
        const auto commandsBefore = bed.Relay().GetCommands ("connect").size();
        auto options = bed.TransportOptions();
        options.caFile = otherCa.caCert; // the relay's certificate is not trusted
        RelayParticipant untrusted (bed, options);
        // Connect still returns true, because the certificate is checked later, during the
        // handshake. The failure arrives through the recorder.
        ASSERT_TRUE (untrusted.Connect (link, EConnectionRole::owner));
        ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return untrusted.recorder.SawReason (kDisconnectReasonConnectionFailed); }, 5s));
        EXPECT_TRUE (untrusted.WaitForState (kSessionNone));
        EXPECT_EQ (bed.Relay().GetCommands ("connect").size(), commandsBefore); // nothing was sent
    }
}

TEST (SessionConnector, HubsFromOutsideNeverNameAnotherHost)
{
    RelayTestbed bed;
    const auto port = std::to_string (bed.Relay().Port());
    // Without the check, "wss://" + this hub + ... would be the relay's own address.
    const auto crafted = RelayTestbed::InvitationLink ("sess-1", "127.0.0.1%3A" + port + "%2F");
    RelayParticipant client (bed, bed.TransportOptions());
    EXPECT_FALSE (client.Connect (crafted, EConnectionRole::client));
    EXPECT_TRUE (client.fields.serverUrl.isEmpty());
    EXPECT_TRUE (client.recorder.SawReason (kDisconnectReasonConnectionFailed));
    EXPECT_TRUE (client.WaitForState (kSessionNone));

    // A lookup answer naming the first relay (whose CA the owner trusts).
    RelayTestbed craftedLookup ("127.0.0.1:" + port + "/");
    // Takes its settings from the second bed but trusts the first bed's CA. If the crafted address
    // got through, the connection would succeed, so a certificate error cannot hide a missing
    // check.
    RelayParticipant owner (craftedLookup, bed.TransportOptions());
    EXPECT_FALSE (owner.Connect ("", EConnectionRole::owner));
    EXPECT_TRUE (owner.recorder.SawReason (kDisconnectReasonConnectionFailed));

    // Gives a connection started by mistake time to reach a relay; zero counts read at once would
    // prove little.
    testkit::runMessageLoopFor (200ms);
    EXPECT_EQ (bed.Relay().GetReceivedCount(), 0u);
    EXPECT_EQ (craftedLookup.Relay().GetReceivedCount(), 0u);
    EXPECT_EQ (bed.Relay().GetOpenCount(), 0);
}

TEST (SessionConnector, FailedHubLookupFailsTheConnectionAndIsAskedAgain)
{
    // The server still answers 200, but with an empty body, which the lookup treats as a failure.
    RelayTestbed bed (""); // the lookup answers nothing
    RelayParticipant owner (bed, bed.TransportOptions());
    EXPECT_FALSE (owner.Connect ("", EConnectionRole::owner));
    EXPECT_TRUE (owner.recorder.SawReason (kDisconnectReasonConnectionFailed));
    // The session has to be idle first, or the second Connect would be refused before any lookup
    // and the count below would stay at 1.
    ASSERT_TRUE (owner.WaitForState (kSessionNone));
    EXPECT_FALSE (owner.Connect ("", EConnectionRole::owner));
    EXPECT_EQ (bed.HubServer().Paths().size(), 2u);
    EXPECT_EQ (bed.Relay().GetReceivedCount(), 0u);
}
