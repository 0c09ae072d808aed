/*
 * Runs CMyRtc sessions over real TLS WebSocket connections to an in-process RelayStandIn and
 * checks both ends: what the relay received and what the engine callback was told. A Participant
 * joins an EngineRecorder to a CMyRtc, and its Open creates a new transport for each session.
 * Session states are awaited by polling GetState while the message loop runs; recorded callbacks
 * and relay counters are mostly awaited without it. States that may pass between two polls are
 * looked up in the recorder's history instead.
 */
#include "CMyRtc.h"
#include "MachineId.h"
#include "TransportTestSupport.h"

#include <testkit/JuceTestSupport.h>
#include <testkit/Wait.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;

namespace
{
// One OnRemoteAudioConfig report. The recorder fills it by position, so the fields must keep the
// order of the callback's arguments; swapping two of the unsigned ones would still compile.
struct RemoteConfig
{
    EStreamType type;
    double rate;
    unsigned channels, blockSize, latency;
};

// The engine's side of the session: records every report.
class EngineRecorder : public CMyRtcCallback
{
public:
    // Set by Participant's constructor before a session can start; OnUpdateState dereferences it
    // unchecked.
    CMyRtc* rtc = nullptr;

    void OnUpdateState() override
    {
        std::lock_guard<std::mutex> lock (mutex);
        // The callback carries no values, so state and reason are read back from the session here,
        // as one pair per report.
        states.emplace_back (rtc->PeekState(), rtc->GetDisconnectReason());
    }
    void OnLog (int level, std::string text) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        logs.emplace_back (level, std::move (text));
    }
    void OnData (std::vector<uint8_t> bytes) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        binaries.push_back (std::move (bytes));
    }
    void OnChat (const std::string& text) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        chats.push_back (text);
    }
    void OnRemoteAudioConfig (EStreamType type, double rate, unsigned channels, unsigned blockSize, unsigned latency) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        configs.push_back ({ type, rate, channels, blockSize, latency });
    }

    // Copies a member under the lock, so a test can inspect it while callbacks go on appending.
    // Two calls give two snapshots, but the lists only grow, so an index found valid in one stays
    // valid in the next.
    template <typename T>
    T get (const T& member)
    {
        std::lock_guard<std::mutex> lock (mutex);
        return member;
    }
    // Log texts of `level` that contain `part`.
    size_t countLogs (int level, const std::string& part, const std::string& also = {})
    {
        std::lock_guard<std::mutex> lock (mutex);
        size_t n = 0;
        // The whole condition is a bool and adds 1 for a log line that matches level and both
        // texts, otherwise 0.
        for (const auto& l : logs)
            n += l.first == level && l.second.find (part) != std::string::npos && l.second.find (also) != std::string::npos;
        return n;
    }

    std::mutex mutex;
    std::vector<std::pair<int, int>> states; // state, disconnect reason
    std::vector<std::pair<int, std::string>> logs;
    std::vector<std::vector<uint8_t>> binaries;
    std::vector<std::string> chats;
    std::vector<RemoteConfig> configs;
};

// One participant: an engine stand-in and its session.
struct Participant
{
    Participant()
    {
        engine.rtc = &rtc;
        rtc.SetHostDescription ("TestHost (VST3)");
    }
    ~Participant()
    {
        // Detaches the recorder before the members are destroyed, so the teardown of a session
        // still running is not reported to it.
        rtc.SetCallback (nullptr);
    }

    // Makes a fresh transport each time, so the same participant can open again after a session
    // has ended. The member keeps a reference of its own, which lets tests examine the transport
    // after the session has let go of it.
    bool Open (const std::string& url, EConnectionRole role, const std::string& id, const std::string& password,
               CMyWebSocket::Options options = TestOptions())
    {
        transport = std::make_shared<CMyWebSocket> (std::move (options));
        return rtc.InitTransportLayer (transport, role, "alice", "Session #01", id, password, false, url);
    }

    // Returns false on time-out. A state that comes and goes between two polls can be missed, so
    // wait here only for states that last.
    bool WaitForState (int state, std::chrono::milliseconds timeout = 5s)
    {
        return testkit::runMessageLoopUntil ([&] { return rtc.GetState() == state; }, timeout);
    }

    // Declared before `rtc`, which takes its address: members are destroyed in reverse order, so
    // the recorder outlives the session.
    EngineRecorder engine;
    CMyRtc rtc { &engine };
    std::shared_ptr<CMyWebSocket> transport;
};

std::unique_ptr<RelayStandIn> makeRelay()
{
    return std::make_unique<RelayStandIn> (TestPki::Get().good.serverCert, TestPki::Get().good.serverKey);
}

const char* kDevice = "0123456789abcdef0123456789abcdef";

// Fixes the machine id while in scope, so the "device" field of the connect message can be
// compared literally. The destructor also runs when an ASSERT leaves the test early, so the
// override does not reach later tests.
struct DeviceOverride
{
    DeviceOverride() { MachineId::SetOverride (std::string (kDevice)); }
    ~DeviceOverride() { MachineId::SetOverride (std::nullopt); }
};
} // namespace

// Follows the "num" field through two sessions of one CMyRtc: connect 1, configuration 2,
// disconnect 3, then connect 4 and configuration 5. The counter belongs to the session object, not
// to the connection.
TEST (CMyRtc, OwnerSessionStatesExactMessagesAndNumbering)
{
    DeviceOverride device;
    auto relay = makeRelay();
    Participant owner;
    // Latency comes before block size here, the reverse of OnRemoteAudioConfig: 250 turns up as
    // "latency" and 512 as "blockSize" in the configuration message below.
    owner.rtc.SetOutgoingAudioConfig ({ 44100.0, 2, EStreamType::pcm24, 250, 512 });
    // The refused message uses up no number, as connect still carries 1.
    EXPECT_FALSE (owner.rtc.SendTextMessage ({ { "command", "early" } })); // no transport yet

    ASSERT_TRUE (owner.Open (relay->Url(), EConnectionRole::owner, "sess-1", "pw"));
    ASSERT_TRUE (owner.WaitForState (kSessionConnected));
    // The state changes before the engine hears of it.
    testkit::runMessageLoopUntil ([&] { return owner.engine.get (owner.engine.states).size() >= 3; }, 5s);
    // The exact comparison also rules out repeated or additional reports. The wait above is not
    // asserted because this line fails on a short list and prints it.
    EXPECT_EQ (owner.engine.get (owner.engine.states),
               (std::vector<std::pair<int, int>> { { kSessionConnecting, 0 }, { kSessionPending, 0 }, { kSessionConnected, 0 } }));
    ASSERT_TRUE (relay->WaitForCommand ("configuration", 1, 5s));
    // The text is compared whole, so key order (alphabetical) and number format count as well. A
    // new field or a changed version string must be entered here too.
    EXPECT_EQ (relay->GetCommands ("connect")[0],
               std::string ("{\"active\":true,\"broadcast\":false,\"command\":\"connect\",\"device\":\"") + kDevice
                   + "\",\"endpointName\":\"alice\",\"host\":\"TestHost (VST3)\",\"id\":\"sess-1\",\"num\":1,"
                     "\"password\":\"pw\",\"role\":\"owner\",\"sessionName\":\"Session #01\",\"version\":\"1.1.7\"}");
    EXPECT_EQ (relay->GetCommands ("configuration")[0],
               "{\"audioConfig\":{\"audioType\":\"pcm24\",\"blockSize\":512,\"channelCount\":2,\"latency\":250,"
               "\"sampleRate\":44100.0},\"command\":\"configuration\",\"num\":2}");
    EXPECT_EQ (owner.rtc.GetRole(), EConnectionRole::owner);

    owner.rtc.Disconnect();
    ASSERT_TRUE (relay->WaitForCommand ("disconnect", 1, 5s));
    EXPECT_EQ (relay->GetCommands ("disconnect")[0], "{\"command\":\"disconnect\",\"disconnectReason\":1,\"num\":3}");
    ASSERT_TRUE (owner.WaitForState (kSessionNone));
    EXPECT_EQ (owner.rtc.GetRole(), EConnectionRole::none);
    owner.rtc.Disconnect(); // role none: nothing happens
    EXPECT_EQ (relay->GetCommands ("disconnect").size(), 1u);

    // A new connection continues the numbering.
    ASSERT_TRUE (owner.Open (relay->Url(), EConnectionRole::owner, "sess-1", "pw"));
    ASSERT_TRUE (owner.WaitForState (kSessionConnected));
    ASSERT_TRUE (relay->WaitForCommand ("configuration", 2, 5s));
    EXPECT_NE (relay->GetCommands ("connect")[1].find ("\"num\":4"), std::string::npos);
    EXPECT_NE (relay->GetCommands ("configuration")[1].find ("\"num\":5"), std::string::npos);
    owner.rtc.Disconnect();
    ASSERT_TRUE (owner.WaitForState (kSessionNone));
}

TEST (CMyRtc, ClientJoinsGetsConfigurationAndAudioFlowsBothWays)
{
    auto relay = makeRelay();
    Participant owner, client;
    owner.rtc.SetOutgoingAudioConfig ({ 48000.0, 2, EStreamType::opus256, 1000, 256 });
    ASSERT_TRUE (owner.Open (relay->Url(), EConnectionRole::owner, "s2", "pw"));
    ASSERT_TRUE (owner.WaitForState (kSessionConnected));
    ASSERT_TRUE (relay->WaitForCommand ("configuration", 1, 5s));
    ASSERT_TRUE (client.Open (relay->Url(), EConnectionRole::client, "s2", "pw"));
    ASSERT_TRUE (client.WaitForState (kSessionConnected));
    EXPECT_EQ (client.rtc.GetRole(), EConnectionRole::client);
    // No message loop runs during this wait, so the configuration has to reach the callback
    // without one.
    ASSERT_TRUE (testkit::waitUntil ([&] { return client.engine.get (client.engine.configs).size() == 1; }, 5s));
    const auto config = client.engine.get (client.engine.configs)[0];
    EXPECT_EQ (config.type, EStreamType::opus256);
    EXPECT_EQ (config.rate, 48000.0);
    EXPECT_EQ (config.channels, 2u);
    EXPECT_EQ (config.blockSize, 256u);
    EXPECT_EQ (config.latency, 1000u);
    ASSERT_TRUE (testkit::waitUntil ([&] { return owner.rtc.GetClientsCount() == 1; }, 5s));

    std::vector<uint8_t> main (30, 0);
    main[0] = 1, main[1] = 24, main[2] = 1, main[3] = 1, main[4] = 1, main[29] = 0x5A;
    ASSERT_TRUE (owner.rtc.GetTransport()->Send (main));
    ASSERT_TRUE (testkit::waitUntil ([&] { return client.engine.get (client.engine.binaries).size() == 1; }, 5s));
    // The owner's packet must arrive byte for byte, including the marker in its last byte.
    EXPECT_EQ (client.engine.get (client.engine.binaries)[0], main);

    std::vector<uint8_t> talk = main;
    // Byte 3 is all that differs from the owner's packet.
    talk[3] = 2;
    ASSERT_TRUE (client.rtc.GetTransport()->Send (talk));
    ASSERT_TRUE (testkit::waitUntil ([&] { return owner.engine.get (owner.engine.binaries).size() == 1; }, 5s));
    const auto got = owner.engine.get (owner.engine.binaries)[0];
    // Assembles the four bytes as a little-endian number: 2, 0, 0, 0 gives 2. The top byte is cast
    // first because shifting it as a signed int could overflow. The client sent zeros here and the
    // relay numbers from 2 by default, so a value of at least 2 shows that the relay filled the
    // field in.
    const uint32_t bus = got[20] | (got[21] << 8) | (got[22] << 16) | (static_cast<uint32_t> (got[23]) << 24);
    EXPECT_GE (bus, 2u);

    // The client leaves first: if the owner went first, the client's session would end with reason
    // 2 and the fall of the owner's client count could not be observed.
    client.rtc.Disconnect();
    ASSERT_TRUE (client.WaitForState (kSessionNone));
    ASSERT_TRUE (testkit::waitUntil ([&] { return owner.rtc.GetClientsCount() == 0; }, 5s));
    owner.rtc.Disconnect();
    ASSERT_TRUE (owner.WaitForState (kSessionNone));
}

// Provokes each reason from 2 to 6 with a second participant, on a new relay per case so that no
// session carries over. Each case departs from a normal client join in just one respect.
TEST (CMyRtc, DisconnectReasonsReachTheCallback)
{
    struct Case
    {
        const char* name;
        int reason;
    };
    for (const auto c : { Case { "owner left", 2 }, Case { "wrong password", 3 }, Case { "unknown id", 4 },
                          Case { "duplicate owner", 5 }, Case { "connection failed", 6 } })
    {
        auto relay = makeRelay();
        Participant first, second;
        // For reason 6 nobody needs to own the session, since the second participant never reaches
        // the relay.
        if (c.reason != 6)
        {
            ASSERT_TRUE (first.Open (relay->Url(), EConnectionRole::owner, "s3", "pw")) << c.name;
            ASSERT_TRUE (first.WaitForState (kSessionConnected)) << c.name;
        }
        // For reason 3, for example, these lines give a client with id "s3", password "bad" and
        // the relay's own URL; only the password is off.
        const auto role = c.reason == 5 ? EConnectionRole::owner : EConnectionRole::client;
        const std::string id = c.reason == 4 ? "nope" : "s3";
        const std::string password = c.reason == 3 ? "bad" : "pw";
        const auto url = c.reason == 6 ? "wss://127.0.0.1:" + std::to_string (RefusedPort()) + "/" : relay->Url();
        ASSERT_TRUE (second.Open (url, role, id, password)) << c.name;
        // The client must have joined before the owner leaves, otherwise the reason would be a
        // different one.
        if (c.reason == 2)
        {
            ASSERT_TRUE (second.WaitForState (kSessionConnected)) << c.name;
            first.rtc.Disconnect();
        }
        // Searches the recorded reports rather than the current reason: for reasons 2 to 5 the
        // value is back to 0 once the session has ended, as checked below. The reason may come
        // with either of the two ending states.
        ASSERT_TRUE (testkit::runMessageLoopUntil ([&] {
            for (const auto& s : second.engine.get (second.engine.states))
                if ((s.first == kSessionNone || s.first == kSessionDisconnecting) && s.second == c.reason)
                    return true;
            return false;
        }, 5s)) << c.name;
        ASSERT_TRUE (second.WaitForState (kSessionNone)) << c.name;
        // Only the failed connection keeps its reason after the end; the others read 0.
        EXPECT_EQ (second.rtc.GetDisconnectReason(), c.reason == 6 ? 6 : 0) << c.name;
        // Called for participants without a session too, where Disconnect does nothing because the
        // role is none.
        first.rtc.Disconnect();
        second.rtc.Disconnect();
        ASSERT_TRUE (first.WaitForState (kSessionNone)) << c.name;
    }
}

TEST (CMyRtc, UnhandledAndOddMessages)
{
    auto relay = makeRelay();
    Participant owner;
    ASSERT_TRUE (owner.Open (relay->Url(), EConnectionRole::owner, "s4", "pw"));
    ASSERT_TRUE (owner.WaitForState (kSessionConnected));
    const std::string prefix = "Received    <---- Unhandled message: ";
    struct Case
    {
        const char* text;
        const char* report; // part of the report; null: no line at all
    };
    // The first four texts must each produce one report, whether they fail to parse, lack a
    // command or have one of the wrong type. The last two are well formed, and their unmatched
    // commands must pass silently.
    const Case cases[] = {
        { "not json", "parse_error" },
        { "{}", "message with no command" },
        { "[1,2]", "message with no command" },
        { "{\"command\":5}", "type must be string" },
        { "{\"command\":\"mystery\"}", nullptr },
        { "{\"command\":\"STATUS\"}", nullptr },
    };
    for (const auto& c : cases)
    {
        // Both counts are taken before the text goes out, so the checks below see only what this
        // case adds.
        const auto before = owner.engine.countLogs (1, prefix);
        const auto chats = owner.engine.get (owner.engine.chats).size();
        relay->InjectText (c.text);
        // Messages are handled in order: once the marker arrived, the case was handled.
        relay->InjectText ("{\"command\":\"chat\",\"text\":\"marker\"}");
        ASSERT_TRUE (testkit::waitUntil ([&] { return owner.engine.get (owner.engine.chats).size() == chats + 1; }, 5s)) << c.text;
        EXPECT_EQ (owner.engine.countLogs (1, prefix), before + (c.report != nullptr ? 1 : 0)) << c.text;
        if (c.report != nullptr)
        {
            const auto logs = owner.engine.get (owner.engine.logs);
            EXPECT_NE (logs.back().second.find (prefix), std::string::npos);
            // Looking at the last line relies on the chat marker leaving no log line of its own
            // behind the report.
            EXPECT_NE (logs.back().second.find (c.report), std::string::npos) << logs.back().second;
        }
    }
    // Log lines carry the thread as a pointer and the endpoint name.
    const auto logs = owner.engine.get (owner.engine.logs);
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
    EXPECT_EQ (logs.front().second.rfind ("[0x", 0), 0u) << logs.front().second;
    EXPECT_NE (logs.front().second.find ("][alice] "), std::string::npos);

    // Fields of the wrong type count as absent; zero configurations are logged but not used.
    relay->InjectText ("{\"command\":\"configuration\",\"audioConfig\":{\"audioType\":\"PCM32\",\"sampleRate\":48000,\"channelCount\":0,\"blockSize\":64,\"latency\":5}}");
    // This one differs from the configuration before it only in its channel count, 2 instead of 0.
    // Both are logged, but only this one reaches the callback, hence 2 log lines and 1 recorded
    // configuration below.
    relay->InjectText ("{\"command\":\"configuration\",\"audioConfig\":{\"audioType\":\"PCM32\",\"sampleRate\":48000,\"channelCount\":2,\"blockSize\":64,\"latency\":5}}");
    relay->InjectText ("{\"command\":\"status\",\"active\":false,\"role\":\"boss\",\"clientsCount\":7}");
    // The reason is a string instead of a number, so it counts as absent, just as in the next
    // message, and neither ends the session.
    relay->InjectText ("{\"command\":\"disconnect\",\"disconnectReason\":\"4\"}");
    relay->InjectText ("{\"command\":\"disconnect\"}");
    relay->InjectText ("{\"command\":\"chat\",\"text\":\"end\"}");
    ASSERT_TRUE (testkit::waitUntil ([&] {
        const auto chats = owner.engine.get (owner.engine.chats);
        return ! chats.empty() && chats.back() == "end";
    }, 5s));
    EXPECT_EQ (owner.engine.countLogs (8, "OnAudioConfiguration"), 2u);
    const auto configs = owner.engine.get (owner.engine.configs);
    ASSERT_EQ (configs.size(), 1u);
    // Type names are matched with their case: "PCM32" is not recognised and becomes none, yet the
    // configuration is still delivered.
    EXPECT_EQ (configs[0].type, EStreamType::none);
    EXPECT_EQ (owner.rtc.PeekState(), kSessionConnected);
    // The status message took effect: the unknown role "boss" became none and the client count 7
    // was adopted. Its "active" value of false did not change the session state.
    EXPECT_EQ (owner.rtc.GetRole(), EConnectionRole::none);
    EXPECT_EQ (owner.rtc.GetClientsCount(), 7u);
    // Gives the message loop time to act on a disconnect, had one been queued, before the state is
    // read again.
    testkit::runMessageLoopFor (50ms);
    EXPECT_EQ (owner.rtc.GetState(), kSessionConnected); // no disconnect for reason 0
    owner.rtc.SetCallback (nullptr);
}

// Checks the handover of a transport that is still shutting down: it is counted as parked until it
// has ended, and then the count returns to zero.
TEST (CMyRtc, GetStateParksTheTransportUntilItsThreadEnds)
{
    auto relay = makeRelay();
    Participant owner;
    ASSERT_TRUE (owner.Open (relay->Url(), EConnectionRole::owner, "s5", "pw"));
    ASSERT_TRUE (owner.WaitForState (kSessionConnected));
    owner.rtc.Disconnect();
    const int after = owner.rtc.PeekState();
    // Either state is right, because the end may already have been reached by the time it is read.
    EXPECT_TRUE (after == kSessionDisconnecting || after == kSessionNone);
    if (after == kSessionDisconnecting)
    {
        EXPECT_GE (CMyRtc::GetParkedTransportCount(), 1u);
    }
    ASSERT_TRUE (owner.WaitForState (kSessionNone));
    // The count is static and so shared by the sessions of the whole process; zero also requires
    // that earlier tests have left no transport behind.
    EXPECT_EQ (CMyRtc::GetParkedTransportCount(), 0u);
    int noneReports = 0;
    for (const auto& s : owner.engine.get (owner.engine.states))
        noneReports += s.first == kSessionNone;
    // WaitForState polls GetState repeatedly, and the end must still be reported just once.
    EXPECT_EQ (noneReports, 1);
    // A detached transport reports nothing more.
    EXPECT_EQ (owner.transport->callback.load(), nullptr);
}

TEST (CMyRtc, LeaveEndsWithinSecondsWhateverTheRelayDoes)
{
    // The relay keeps TCP open and silent after the client's close (as a relay that went away
    // or a dropped network does): the session must not wait for it.
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*arrange) (RelayStandIn&);
    };
    const Case cases[] = {
        { "relay leaves the close unanswered", [] (RelayStandIn& r) { r.SetLoopHeld (true); } },
        { "relay closes first as it reads disconnect, then holds", [] (RelayStandIn& r) { r.CloseOnNextMessage (4001, "", true); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto relay = makeRelay();
        Participant owner;
        ASSERT_TRUE (owner.Open (relay->Url(), EConnectionRole::owner, "s8", "pw"));
        ASSERT_TRUE (owner.WaitForState (kSessionConnected));
        ASSERT_TRUE (relay->WaitForCommand ("configuration", 1, 5s)); // nothing else on its way
        // The configuration has arrived by now, so the next message the relay reads is the
        // disconnect. Were it still on its way, CloseOnNextMessage would close on that instead and
        // test another sequence.
        c.arrange (*relay);
        const auto old = owner.transport;
        // Taken before Disconnect, so `took` includes the pause inside it, while the 4 s limit
        // starts only after Disconnect has returned. `took` serves the failure message alone.
        const auto left = std::chrono::steady_clock::now();
        owner.rtc.Disconnect(); // its 300 ms pause included
        // Both conditions matter: the session must report its end, and the transport itself must
        // have stopped while the relay is still held.
        const bool ended = testkit::runMessageLoopUntil ([&] { return owner.rtc.GetState() == kSessionNone && ! old->IsRunning(); }, 4s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - left);
        // EXPECT rather than ASSERT: after a failure the case goes on, so the relay's loop is
        // still released below.
        EXPECT_TRUE (ended) << "still " << CMyRtc::StateText (owner.rtc.PeekState()) << ", transport running "
                            << old->IsRunning() << " after " << took.count() << " ms";
        // The next session starts at once, and connects once the relay goes on.
        EXPECT_TRUE (owner.Open (relay->Url(), EConnectionRole::owner, "s8", "pw"));
        relay->SetLoopHeld (false);
        EXPECT_TRUE (owner.WaitForState (kSessionConnected));
        owner.rtc.Disconnect();
        EXPECT_TRUE (owner.WaitForState (kSessionNone));
    }
}

TEST (CMyRtc, MissedPongEndsTheSession)
{
    auto relay = makeRelay();
    Participant owner;
    // Set before the connection opens, so that even the first ping goes unanswered.
    relay->SetDropPongs (true);
    ASSERT_TRUE (owner.Open (relay->Url(), EConnectionRole::owner, "s6", "pw", TestOptions (100, 50)));
    // This relies on the state having left kSessionNone when Open returns; otherwise the wait
    // would end at once, and the history check below would fail.
    ASSERT_TRUE (owner.WaitForState (kSessionNone, 5s));
    bool connectedOnce = false;
    // kSessionPending is enough as proof of a connection, because the missed pong may end the
    // session before it reaches kSessionConnected.
    for (const auto& s : owner.engine.get (owner.engine.states))
        connectedOnce = connectedOnce || s.first == kSessionPending;
    EXPECT_TRUE (connectedOnce);
    // The end is reported once, and as a failed connection.
    int noneReports = 0, failedReports = 0;
    for (const auto& s : owner.engine.get (owner.engine.states))
    {
        noneReports += s.first == kSessionNone;
        // Counts reason 6 in any state, as it can accompany the disconnecting report as well as
        // the final one; hence at least 1 rather than exactly 1.
        failedReports += s.second == 6;
    }
    EXPECT_EQ (noneReports, 1);
    EXPECT_GE (failedReports, 1);
}

// A URL that cannot be used fails inside Open itself. The report is expected as soon as Open
// returns, with no wait and no message loop in between.
TEST (CMyRtc, InitFailureSetsReasonSixAndReturnsFalse)
{
    Participant p;
    EXPECT_FALSE (p.Open ("::bad url::", EConnectionRole::owner, "s7", "pw"));
    const auto states = p.engine.get (p.engine.states);
    ASSERT_FALSE (states.empty());
    // The cast yields a pair of two ints, the type the recorder stores.
    EXPECT_EQ (states.back(), std::make_pair (static_cast<int> (kSessionNone), 6));
    EXPECT_EQ (p.rtc.GetState(), kSessionNone);
}

// Covers a name that is known and one that has no match, which gives none instead of an error.
TEST (CMyRtc, StreamTypeNames)
{
    EXPECT_EQ (toStreamType ("opus256"), EStreamType::opus256);
    EXPECT_EQ (toStreamType (""), EStreamType::none);
}
