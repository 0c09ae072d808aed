#include "TransportTestSupport.h"

#include <testkit/Wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace
{
// A transport connected to a relay stand-in, with its recorder attached.
struct Connected
{
    explicit Connected (CMyWebSocket::Options options = TestOptions())
        : relay (TestPki::Get().good.serverCert, TestPki::Get().good.serverKey), ws (std::move (options))
    {
        ws.callback = &recorder;
        EXPECT_TRUE (ws.Init (relay.Url()));
        // Both ends must have seen the open before the relay can inject anything.
        EXPECT_TRUE (testkit::waitUntil ([&] { return ws.IsConnected() && ! recorder.States().empty() && relay.GetOpenCount() == 1; }, 5s));
    }
    ~Connected() { ws.callback = nullptr; }

    RelayStandIn relay;
    TransportRecorder recorder;
    CMyWebSocket ws;
};
} // namespace

TEST (CMyWebSocket, SendsBeforeOpenReturnFalseAndDisconnectDoesNothing)
{
    CMyWebSocket ws (TestOptions());
    TransportRecorder recorder;
    ws.callback = &recorder;
    EXPECT_FALSE (ws.Send (std::string ("hello")));
    EXPECT_FALSE (ws.Send (nlohmann::json { { "a", 1 } }));
    EXPECT_FALSE (ws.Send (std::vector<uint8_t> { 1, 2, 3 }));
    EXPECT_FALSE (ws.IsConnected());
    EXPECT_FALSE (ws.IsRunning());
    testing::internal::CaptureStderr();
    ws.Disconnect (true);
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE (err.find ("[Disconnect] [03] CMyWebSocket::Disconnect(1)\n"), std::string::npos) << err;
    EXPECT_EQ (err.find ('\n'), err.size() - 1) << err;
    EXPECT_EQ (recorder.Logs(), (std::vector<std::string> { "Disconnect" }));
}

TEST (CMyWebSocket, MalformedUrlFailsInit)
{
    CMyWebSocket ws (TestOptions());
    EXPECT_FALSE (ws.Init ("not a url"));
    EXPECT_FALSE (ws.IsRunning());
}

TEST (CMyWebSocket, FailuresBeforeOpenReportFailed)
{
    const auto& pki = TestPki::Get();
    struct Case
    {
        const char* name;
        std::string cert, key;
        bool refuseUpgrade;
        bool refusedPort;
    };
    const Case cases[] = {
        { "refused port", pki.good.serverCert, pki.good.serverKey, false, true },
        { "untrusted certificate", pki.untrusted.serverCert, pki.untrusted.serverKey, false, false },
        { "wrong host name", pki.wrongHost.serverCert, pki.wrongHost.serverKey, false, false },
        { "refused upgrade", pki.good.serverCert, pki.good.serverKey, true, false },
    };
    for (const auto& c : cases)
    {
        RelayStandIn relay (c.cert, c.key);
        relay.SetRefuseUpgrade (c.refuseUpgrade);
        auto options = TestOptions();
        if (c.name == std::string ("untrusted certificate") || c.name == std::string ("wrong host name"))
            options.caFile = c.name == std::string ("wrong host name") ? pki.wrongHost.caCert : pki.good.caCert;
        TransportRecorder recorder; // outlives the transport, whose thread reports to it
        CMyWebSocket ws (options);
        ws.callback = &recorder;
        const auto url = c.refusedPort ? "wss://127.0.0.1:" + std::to_string (RefusedPort()) + "/" : relay.Url();
        ASSERT_TRUE (ws.Init (url)) << c.name;
        // The state comes first, then the log line, both from the transport's thread.
        ASSERT_TRUE (testkit::waitUntil ([&] { return ! recorder.Logs().empty() && recorder.Logs().back() == "WebSocket error"; }, 5s))
            << c.name;
        ASSERT_FALSE (recorder.States().empty()) << c.name;
        EXPECT_EQ (recorder.States().front(), std::make_pair (false, true)) << c.name;
        EXPECT_FALSE (ws.IsConnected()) << c.name;
        EXPECT_EQ (relay.GetOpenCount(), 0) << c.name;
        ws.callback = nullptr;
    }
}

TEST (CMyWebSocket, TextAndBinaryRoundTrip)
{
    Connected c;
    ASSERT_FALSE (c.recorder.States().empty());
    EXPECT_EQ (c.recorder.States().front(), std::make_pair (true, false));
    EXPECT_TRUE (c.ws.Send (std::string ("{\"command\":\"chat\"}")));
    EXPECT_TRUE (c.ws.Send (std::vector<uint8_t> { 0, 1, 2, 255 }));
    ASSERT_TRUE (testkit::waitUntil ([&] { return c.relay.GetReceived().size() == 2; }, 5s));
    const auto received = c.relay.GetReceived();
    EXPECT_FALSE (received[0].binary);
    EXPECT_EQ (received[0].data, "{\"command\":\"chat\"}");
    EXPECT_TRUE (received[1].binary);
    EXPECT_EQ (received[1].data, std::string ("\0\1\2\xff", 4));

    c.relay.InjectText ("from relay");
    c.relay.InjectBinary (std::string ("\x05\x00\x07", 3));
    ASSERT_TRUE (testkit::waitUntil ([&] { return c.recorder.Texts().size() == 1 && c.recorder.Binaries().size() == 1; }, 5s));
    EXPECT_EQ (c.recorder.Texts()[0], "from relay");
    EXPECT_EQ (c.recorder.Binaries()[0], (std::vector<uint8_t> { 5, 0, 7 }));
}

TEST (CMyWebSocket, DisconnectClosesWithCode1000AndEndsTheDriver)
{
    Connected c;
    EXPECT_TRUE (c.ws.IsRunning());
    c.ws.Disconnect (true);
    EXPECT_FALSE (c.ws.IsRunning());
    ASSERT_TRUE (testkit::waitUntil ([&] { return ! c.relay.GetCloseCodes().empty(); }, 5s));
    EXPECT_EQ (c.relay.GetCloseCodes()[0], 1000);
    EXPECT_FALSE (c.ws.IsConnected());
}

TEST (CMyWebSocket, DisconnectWhileTheRelayClosesWithALongReason)
{
    // The relay closes as soon as it reads the message, so its close frame reaches the driver
    // thread while this thread disconnects. The reason is longer than any string keeps inline:
    // a close made on the wrong thread would write it past a buffer sized for the empty one.
    // When the two closes cross, each side takes the other's close for its answer and the
    // relay leaves TCP open: the driver thread must still end within seconds of the disconnect.
    RelayStandIn relay (TestPki::Get().good.serverCert, TestPki::Get().good.serverKey);
    relay.SetKeepPayloads (false);
    const std::string reason = "the relay closed this session for maintenance";
    constexpr int kRounds = 200;
    constexpr auto kBound = 4s;
    struct Ending
    {
        std::unique_ptr<CMyWebSocket> ws;
        std::chrono::steady_clock::time_point disconnected;
    };
    std::vector<Ending> ending; // disconnected, driver thread not yet ended
    std::vector<long> late;     // milliseconds each late transport took (or has taken so far)
    const auto sweep = [&] {
        const auto now = std::chrono::steady_clock::now();
        ending.erase (std::remove_if (ending.begin(), ending.end(), [&] (const Ending& e) {
            const bool ended = ! e.ws->IsRunning();
            if (ended && now - e.disconnected > kBound)
                late.push_back (static_cast<long> (std::chrono::duration_cast<std::chrono::milliseconds> (now - e.disconnected).count()));
            return ended;
        }), ending.end());
    };
    testing::internal::CaptureStderr(); // a dozen log lines a round
    for (int round = 0; round < kRounds; ++round)
    {
        auto ws = std::make_unique<CMyWebSocket> (TestOptions());
        ASSERT_TRUE (ws->Init (relay.Url())) << round;
        ASSERT_TRUE (testkit::waitUntil ([&] { return ws->IsConnected(); }, 5s)) << round;
        relay.CloseOnNextMessage (4001, reason);
        const auto received = relay.GetReceivedCount();
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE (ws->Send (std::string ("{\"command\":\"disconnect\"}"))) << round;
        while (relay.GetReceivedCount() == received && std::chrono::steady_clock::now() - sent < 2s)
            ;
        // Each round disconnects a little later after the relay closed, from at once to about a
        // millisecond (the close frame's way back takes longer under the sanitizers).
        const auto at = std::chrono::steady_clock::now() + std::chrono::microseconds ((round % 20) * (round % 20) * 5 / 2);
        while (std::chrono::steady_clock::now() < at)
            ;
        ws->Disconnect (false); // as the session does
        ending.push_back ({ std::move (ws), std::chrono::steady_clock::now() });
        sweep();
    }
    const auto lastDisconnect = std::chrono::steady_clock::now();
    while (! ending.empty() && std::chrono::steady_clock::now() - lastDisconnect < kBound + 1s)
    {
        std::this_thread::sleep_for (10ms);
        sweep();
    }
    const auto stillRunning = ending.size();
    for (auto& e : ending)
        e.ws->ForceClose (2000); // only so that a failing run ends
    ending.clear();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE (late.empty() && stillRunning == 0)
        << late.size() << " driver threads ended late (ms: " << testing::PrintToString (late) << "), "
        << stillRunning << " still running " << std::chrono::duration_cast<std::chrono::milliseconds> (kBound + 1s).count()
        << " ms after the last disconnect";
    // Every connection closed with this side's 1000 or with the relay's own code sent back.
    ASSERT_TRUE (testkit::waitUntil ([&] { return relay.GetCloseCodes().size() == static_cast<size_t> (kRounds); }, 10s));
    for (const auto code : relay.GetCloseCodes())
        EXPECT_TRUE (code == 1000 || code == 4001) << code;
}

TEST (CMyWebSocket, RelayCloseReportsNotFailedAndDriverKeepsRunningUntilExit)
{
    Connected c;
    c.relay.CloseAll (4001, "bye");
    ASSERT_TRUE (testkit::waitUntil ([&] { return c.recorder.States().size() == 2; }, 5s));
    EXPECT_EQ (c.recorder.States()[1], std::make_pair (false, false));
    // The close handler reports the state first, then its log line.
    EXPECT_TRUE (testkit::waitUntil ([&] { return c.recorder.Logs().back() == "WebSocket closed"; }, 5s))
        << c.recorder.Logs().back();
    std::this_thread::sleep_for (20ms);
    EXPECT_TRUE (c.ws.IsRunning()); // the worker waits for its exit
    c.ws.Disconnect (true);
    EXPECT_FALSE (c.ws.IsRunning());
}

TEST (CMyWebSocket, MissedPongRequestsDisconnectAndCloseThenReportsFailed)
{
    Connected c (TestOptions (100, 50)); // each ping restarts the library's pong deadline
    c.relay.SetDropPongs (true);
    ASSERT_TRUE (testkit::waitUntil ([&] { return c.recorder.RequestDisconnects() > 0; }, 5s));
    c.relay.CloseAll (1000, "");
    ASSERT_TRUE (testkit::waitUntil ([&] { return c.recorder.States().size() == 2; }, 5s));
    EXPECT_EQ (c.recorder.States()[1], std::make_pair (false, true));
}

TEST (CMyWebSocket, FirstPingComesAfterTheIntervalAndRelayPingsAreAnswered)
{
    testing::internal::CaptureStderr();
    {
        const auto started = std::chrono::steady_clock::now();
        Connected c (TestOptions (500, 25000));
        std::this_thread::sleep_for (200ms);
        const auto pings = c.relay.GetPingCount();
        // Nothing before the interval (judged only if this thread was not held up past it).
        if (std::chrono::steady_clock::now() - started < 500ms)
        {
            EXPECT_EQ (pings, 0);
        }
        c.relay.PingAll();
        ASSERT_TRUE (testkit::waitUntil ([&] { return c.relay.GetPongCount() == 1; }, 5s));
        ASSERT_TRUE (testkit::waitUntil ([&] { return c.relay.GetPingCount() >= 2; }, 5s)); // then every interval
        EXPECT_EQ (c.recorder.RequestDisconnects(), 0); // the relay answered each one
    }
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE (err.find ("[clientpp] on ping\n"), std::string::npos);
}

TEST (CMyWebSocket, PasswordIsBlankedInTheLogAtAnyDepthButSentUnchanged)
{
    Connected c;
    const nlohmann::json message = { { "command", "note" }, { "password", "s3cret" },
                                     { "nested", { { "password", "deeper" }, { "list", { { { "password", "x1" } } } } } } };
    testing::internal::CaptureStderr();
    EXPECT_TRUE (c.ws.Send (message));
    c.relay.InjectText ("{\"command\":\"echo\",\"inner\":{\"password\":\"back\"}}");
    ASSERT_TRUE (testkit::waitUntil ([&] { return c.relay.GetReceived().size() == 1 && c.recorder.Texts().size() == 1; }, 5s));
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ (err.find ("s3cret"), std::string::npos) << err;
    EXPECT_EQ (err.find ("deeper"), std::string::npos) << err;
    EXPECT_EQ (err.find ("x1"), std::string::npos) << err;
    EXPECT_EQ (err.find ("back"), std::string::npos) << err;
    EXPECT_NE (err.find ("[clientpp] send({\"command\":\"note\",\"nested\":{\"list\":[{\"password\":\"\"}],\"password\":\"\"},\"password\":\"\"})"),
               std::string::npos) << err;
    EXPECT_NE (err.find ("[clientpp] on message: {\"command\":\"echo\",\"inner\":{\"password\":\"\"}}"), std::string::npos) << err;
    EXPECT_EQ (c.relay.GetReceived()[0].data, message.dump());
    EXPECT_EQ (c.recorder.Texts()[0], "{\"command\":\"echo\",\"inner\":{\"password\":\"back\"}}");
}

TEST (CMyWebSocket, AStalledHandshakeEndsWithinItsBound)
{
    // ForceClose waits at most its time-out. Disconnect finds nothing to close yet: the attempt
    // ends at once instead of at the handshake's time-out.
    for (const bool force : { true, false })
    {
        SCOPED_TRACE (force ? "ForceClose" : "Disconnect");
        StalledListener stalled;
        CMyWebSocket ws (TestOptions());
        ASSERT_TRUE (ws.Init ("wss://127.0.0.1:" + std::to_string (stalled.Port()) + "/"));
        std::this_thread::sleep_for (50ms);
        EXPECT_TRUE (ws.IsRunning());
        const auto start = std::chrono::steady_clock::now();
        if (force)
        {
            EXPECT_TRUE (ws.ForceClose (1000));
        }
        else
        {
            ws.Disconnect (false);
            EXPECT_TRUE (testkit::waitUntil ([&] { return ! ws.IsRunning(); }, 1s));
        }
        EXPECT_LT (std::chrono::steady_clock::now() - start, 1500ms);
        EXPECT_FALSE (ws.IsRunning());
    }
}

TEST (CMyWebSocket, BackPressureDropsWholePacketsOnly)
{
    auto options = TestOptions();
    options.sendQueueCapBytes = 64 * 1024;
    Connected c (options);
    // The relay's loop is held, so once the kernel's socket buffers are full the queue only grows.
    c.relay.SetLoopHeld (true);
    constexpr int kPackets = 1500;
    int accepted = 0;
    for (int i = 0; i < kPackets; ++i)
    {
        std::vector<uint8_t> packet (16 * 1024, static_cast<uint8_t> (i));
        packet[0] = static_cast<uint8_t> (i & 0xFF);
        packet[1] = static_cast<uint8_t> (i >> 8);
        if (c.ws.Send (std::move (packet)))
            ++accepted;
    }
    EXPECT_EQ (accepted + static_cast<int> (c.ws.GetDroppedBinaryCount()), kPackets);
    EXPECT_GT (c.ws.GetDroppedBinaryCount(), 0u);
    c.relay.SetLoopHeld (false);
    // Every accepted packet arrives; only a relay that stops receiving for 30 s ends the wait.
    const auto received = [&] { return static_cast<int> (c.relay.GetReceivedCount()); };
    for (int before = -1; received() != accepted && received() != before;)
    {
        before = received();
        testkit::waitUntil ([&] { return received() == accepted || received() != before; }, 30s);
    }
    ASSERT_EQ (received(), accepted);
    int previous = -1;
    for (const auto& r : c.relay.GetReceived())
    {
        ASSERT_EQ (r.data.size(), 16u * 1024u);
        const int index = static_cast<uint8_t> (r.data[0]) | (static_cast<uint8_t> (r.data[1]) << 8);
        EXPECT_GT (index, previous);
        previous = index;
        EXPECT_EQ (static_cast<uint8_t> (r.data.back()), static_cast<uint8_t> (index));
    }
}
