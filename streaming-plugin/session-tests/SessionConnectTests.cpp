// The engine's Connect as the screens call it: the link forms reach the relay stand-in, the
// engine keeps what the set-up decided, and the audio path is rebuilt with rendering suspended.
#include <testkit/JuceTestSupport.h>
#include "SessionHost.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST (EngineConnect, StartAndJoinFillTheEngineAndSuspendAroundTheRebuild)
{
    RelayTestbed bed;
    SessionHost owner ("owner", bed), client ("client", bed);
    const auto relayUrl = "wss://127.0.0.1:" + std::to_string (bed.Relay().Port());

    ASSERT_TRUE (owner.OpenAsOwner ("pw"));
    auto& o = owner.Engine();
    EXPECT_EQ (owner.GetSuspendCount(), 1);
    EXPECT_EQ (o.serverUrl.toStdString(), relayUrl);
    EXPECT_EQ (o.hub, "127");
    EXPECT_EQ (o.hubLookupCache, "127");
    EXPECT_EQ (o.id.length(), 32);
    EXPECT_TRUE (o.GetCurrentConfig() == o.wanted);
    // Not idle: every further attempt is refused and changes nothing.
    EXPECT_FALSE (o.Connect ("", EConnectionRole::owner, false));
    EXPECT_FALSE (o.Connect ("west-1", EConnectionRole::owner, false));
    EXPECT_EQ (owner.GetSuspendCount(), 1);
    EXPECT_EQ (o.serverUrl.toStdString(), relayUrl);
    ASSERT_TRUE (owner.WaitForState (kSessionConnected));

    // A client: the link must be an invitation; the id it names is kept apart from its own.
    ASSERT_TRUE (client.JoinAsClient (o.id.toStdString(), "pw"));
    EXPECT_EQ (client.GetSuspendCount(), 1);
    EXPECT_EQ (client.Engine().clientId, o.id);
    EXPECT_TRUE (client.Engine().id.isEmpty());
    EXPECT_FALSE (client.Engine().Connect ("", EConnectionRole::client, false)); // not idle
    ASSERT_TRUE (client.WaitForState (kSessionConnected));
    ASSERT_FALSE (o.recentList.empty()); // recorded once connected
    EXPECT_EQ (o.recentList.front().sessionId, o.id);

    // The engine's relay port is the one the address is built with.
    o.relayPort = 4433;
    EXPECT_EQ (o.GetHubServerUrl ("west-1"), "wss://west-1.0.0.1:4433");
    EXPECT_EQ (bed.HubServer().Paths().size(), 1u); // the owner looked up once; the invitation carried its hub
}
