#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
const CRenderPath::Layout kStereo { 2, 2, 2 };
CRenderPath::SessionView Connected (EConnectionRole role, uint32_t clients, bool transport = true)
{
    return { kSessionConnected, role, clients, transport };
}

class CountingListener : public CProcessNotificationsCallback
{
public:
    void OnUpdateState (bool, EServerDisconnectReason) override {}
    void PreProcess (juce::AudioBuffer<float>&, int, bool) override { ++pre; }
    void Process (juce::AudioBuffer<float>&, juce::AudioBuffer<float>&, unsigned long, unsigned long) override { ++post; }
    std::atomic<int> pre { 0 }, post { 0 };
};
} // namespace

TEST (RenderPath, NotConnectedLeavesEverythingAlone)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 0);
    CRenderPath render;
    render.Prepare (64);
    CountingListener listener;
    rig.engine->AddListener (&listener);
    rig.engine->hostPosition = 77;
    auto block = ConstantBlock (2, 64, 0.3f);
    CRenderPath::PlayHead head { true, 5000, true, false };
    render.Render (*rig.engine, block, kStereo, head, { kSessionPending, EConnectionRole::owner, 1, true });
    EXPECT_EQ (block.getSample (1, 63), 0.3f);
    EXPECT_EQ (listener.pre.load(), 0);
    EXPECT_EQ (rig.engine->hostPosition.load(), 77);
    rig.engine->RemoveListener (&listener);
}

TEST (RenderPath, SendGatesByRole)
{
    struct Case { EConnectionRole role; uint32_t clients; bool transport; size_t packets; };
    const Case cases[] = {
        { EConnectionRole::owner, 0, true, 0 },  // nobody listens: neither main nor talkback
        { EConnectionRole::owner, 1, true, 2 },  // main and talkback
        { EConnectionRole::client, 0, true, 1 }, // talkback only
        { EConnectionRole::client, 0, false, 0 },
    };
    for (const auto& c : cases)
    {
        EngineRig rig;
        rig.engine->wanted.streamType = EStreamType::pcm32;
        rig.engine->wanted.talkbackStreamType = EStreamType::pcm32;
        rig.Prepare (48000, 64, 2, 1);
        auto t = rig.Open (EConnectionRole::owner);
        ASSERT_NE (t, nullptr);
        rig.engine->talkbackSendEnabled = true;
        CRenderPath render;
        render.Prepare (64);
        auto block = ConstantBlock (3, 64, 0.1f);
        render.Render (*rig.engine, block, { 2, 3, 2 }, {}, Connected (c.role, c.clients, c.transport));
        EXPECT_EQ (t->Binaries().size(), c.packets) << static_cast<int> (c.role) << " " << c.clients;
    }
}

TEST (RenderPath, PlaysMainAfterThresholdAndMixesTalkback)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 0);
    rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, 64, 2); // threshold 96 frames
    CRenderPath render;
    render.Prepare (64);
    rig.engine->OnData (MakePcm32 (ESourceType::main, 2, 64, 48000, 0.5f));
    auto block = ConstantBlock (2, 64, 0.1f);
    render.Render (*rig.engine, block, kStereo, {}, Connected (EConnectionRole::client, 0));
    EXPECT_EQ (block.getSample (0, 0), 0.1f); // below the threshold: the host's own signal
    rig.engine->OnData (MakePcm32 (ESourceType::main, 2, 64, 48000, 0.5f));
    rig.engine->OnData (MakePcm32 (ESourceType::talkback, 1, 64, 48000, 0.2f, 4));
    render.Render (*rig.engine, block, kStereo, {}, Connected (EConnectionRole::client, 0));
    // main replaced, mono talkback at half level into both channels
    EXPECT_FLOAT_EQ (block.getSample (0, 10), 0.5f + 0.1f);
    EXPECT_FLOAT_EQ (block.getSample (1, 10), 0.5f + 0.1f);
    EXPECT_EQ (render.GetTalkbackMix().getNumChannels(), 2);
}

TEST (RenderPath, LocalMuteAndMicrophoneDucking)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 0);
    CRenderPath render;
    render.Prepare (64);
    auto block = ConstantBlock (2, 64, 1.0f);
    rig.engine->muteGainLocal = 0.5f;
    rig.engine->GetVideoBridge().microphoneActive = true;
    render.Render (*rig.engine, block, kStereo, { true, 0, true, false }, Connected (EConnectionRole::client, 0));
    EXPECT_FLOAT_EQ (block.getSample (0, 0), 0.1f);
    rig.engine->muteLocal = true;
    render.Render (*rig.engine, block, kStereo, {}, Connected (EConnectionRole::client, 0));
    EXPECT_EQ (block.getSample (1, 5), 0.0f);
}

TEST (RenderPath, MonoSideChainMonitorAddsHalfToEachChannel)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 1);
    rig.engine->muteSidechainMix = false;
    CRenderPath render;
    render.Prepare (64);
    auto block = ConstantBlock (3, 64, 0.0f);
    block.clear (0, 0, 64);
    juce::FloatVectorOperations::fill (block.getWritePointer (2), 0.4f, 64);
    render.Render (*rig.engine, block, { 2, 3, 2 }, {}, Connected (EConnectionRole::client, 0));
    EXPECT_FLOAT_EQ (block.getSample (0, 0), 0.2f);
    EXPECT_FLOAT_EQ (block.getSample (1, 0), 0.2f);
}

TEST (RenderPath, ListenersComeAndGoWhileRendering)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 0);
    CRenderPath render;
    render.Prepare (64);
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        auto block = ConstantBlock (2, 64, 0.1f);
        while (! stop)
            render.Render (*rig.engine, block, kStereo, {}, Connected (EConnectionRole::client, 0));
    });
    for (int i = 0; i < 300; ++i)
    {
        auto listener = std::make_unique<CountingListener>();
        rig.engine->AddListener (listener.get());
        std::this_thread::yield();
        rig.engine->RemoveListener (listener.get());
    }
    CountingListener kept;
    rig.engine->AddListener (&kept);
    while (kept.post.load() < 3)
        std::this_thread::yield();
    stop = true;
    audio.join();
    rig.engine->RemoveListener (&kept);
    EXPECT_GE (kept.pre.load(), 2); // added mid-block it may miss one PreProcess, never more
}
