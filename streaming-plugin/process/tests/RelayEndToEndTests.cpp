// Two engines through the relay stand-in on 127.0.0.1 over TLS: the owner's rendered main
// programme reaches the client's host block.
#include "CMyWebSocket.h"
#include "EngineTestSupport.h"
#include "RelayStandIn.h"
#include "TestCertificates.h"

#include <testkit/JuceTestSupport.h>
#include <testkit/Wait.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace
{
struct Pki
{
    testkit::TempDir dir { "tavisk-engine-pki" };
    TestCertificates::Files files = TestCertificates::Make (dir.path(), "relay", { "localhost" }, { "127.0.0.1" });
};

std::shared_ptr<CMyWebSocket> Transport (const Pki& pki)
{
    CMyWebSocket::Options o;
    o.useSystemTrustStore = false;
    o.caFile = pki.files.caCert;
    return std::make_shared<CMyWebSocket> (o);
}
} // namespace

TEST (EngineOverRelay, OwnerMainProgrammeIsPlayedByTheClient)
{
    Pki pki;
    RelayStandIn relay (pki.files.serverCert, pki.files.serverKey);

    EngineRig owner, client;
    owner.engine->wanted.streamType = EStreamType::opus512;
    owner.engine->wanted.latencyMs = 100;
    owner.Prepare (48000, 480, 2, 0);
    client.Prepare (48000, 480, 2, 0);
    owner.engine->id = "e2e-session";
    owner.engine->sessionName = "Rehearsal";
    owner.engine->ownerPassword = "pw";
    client.engine->clientId = "e2e-session";
    client.engine->clientPassword = "pw";

    ASSERT_TRUE (owner.engine->ConnectTransport (Transport (pki), relay.Url(), EConnectionRole::owner, false));
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return owner.engine->GetSession().GetState() == kSessionConnected; }, 5s));
    ASSERT_TRUE (client.engine->ConnectTransport (Transport (pki), relay.Url(), EConnectionRole::client, false));
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return client.engine->GetSession().GetState() == kSessionConnected; }, 5s));
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return owner.engine->GetSession().GetClientsCount() == 1; }, 5s));
    // The owner's configuration reaches the client when it joins.
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return client.engine->mainPlaybackThreshold.load() == 4800; }, 5s));
    ASSERT_FALSE (owner.engine->recentList.empty());
    EXPECT_EQ (owner.engine->recentList.front().sessionName, "Rehearsal");

    CRenderPath ownerRender, clientRender;
    ownerRender.Prepare (480);
    clientRender.Prepare (480);
    const CRenderPath::Layout layout { 2, 2, 2 };
    juce::AudioBuffer<float> block (2, 480);
    for (int b = 0; b < 40; ++b)
    {
        for (int i = 0; i < 480; ++i)
        {
            const float s = 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * static_cast<float> (b * 480 + i) / 48000.0f);
            block.setSample (0, i, s);
            block.setSample (1, i, s);
        }
        ownerRender.Render (*owner.engine, block, layout, { true, b * 480, true, false },
                            CRenderPath::SessionView::Of (owner.engine->GetSession()));
    }
    auto bus = client.engine->GetBus (0);
    ASSERT_TRUE (testkit::waitUntil ([&] { return bus->receiveRing.GetAvailable() >= 480u * 30; }, 5s));
    EXPECT_EQ (client.engine->remoteFlags.load() & kFlagHostPlaying, kFlagHostPlaying);

    float peak = 0;
    for (int b = 0; b < 25; ++b)
    {
        block.clear();
        clientRender.Render (*client.engine, block, layout, {}, CRenderPath::SessionView::Of (client.engine->GetSession()));
        if (b > 12)
            peak = std::max (peak, block.getMagnitude (0, 0, 480));
    }
    EXPECT_TRUE (client.engine->MainPlaybackStarted());
    EXPECT_GT (peak, 0.3f);
    EXPECT_EQ (client.engine->underrunCount.load(), 0);

    client.engine->GetSession().Disconnect();
    owner.engine->GetSession().Disconnect();
    testkit::runMessageLoopUntil ([&] {
        return client.engine->GetSession().GetState() == kSessionNone && owner.engine->GetSession().GetState() == kSessionNone;
    }, 5s);
}
