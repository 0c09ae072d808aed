/*
 * Checks what one call of CRenderPath::Render does to the host's block, to the packets that leave
 * and to the engine's state. A test prepares an EngineRig and a render path for the same block
 * size, sets engine fields, feeds received audio as ready-made PCM32 packets through OnData, then
 * renders and compares samples. The session view decides whether anything happens at all and what
 * is sent; the layout tells main, side-chain and output channels apart. Listeners are registered
 * by raw pointer, so each has to be removed before it is destroyed. Two tests render on a second
 * thread while the test thread adds and removes listeners.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace
{
// The three numbers are main channels, total inputs and total outputs. With 2, 2, 2 no input is
// left for a side chain, while { 2, 3, 2 } makes channel 2 a mono one.
const CRenderPath::Layout kStereo { 2, 2, 2 };
// The transport flag defaults to true, so only the tests of the send gates have to name it.
CRenderPath::SessionView Connected (EConnectionRole role, uint32_t clients, bool transport = true)
{
    return { kSessionConnected, role, clients, transport };
}

// The counters are atomic because ListenersComeAndGoWhileRendering polls them on the test thread
// while the audio thread counts up.
class CountingListener : public CProcessNotificationsCallback
{
public:
    void OnUpdateState (bool, EServerDisconnectReason) override {}
    void PreProcess (juce::AudioBuffer<float>&, int, bool) override { ++pre; }
    void Process (juce::AudioBuffer<float>&, juce::AudioBuffer<float>&, unsigned long, unsigned long) override { ++post; }
    std::atomic<int> pre { 0 }, post { 0 };
};
} // namespace

// A pending session must make Render return before it touches the block, the listeners or the
// stored play head.
TEST (RenderPath, NotConnectedLeavesEverythingAlone)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 0);
    CRenderPath render;
    render.Prepare (64);
    CountingListener listener;
    rig.engine->AddListener (&listener);
    // A marker value: the play head below carries 5000, so a render that stored it would replace
    // the 77.
    rig.engine->hostPosition = 77;
    auto block = ConstantBlock (2, 64, 0.3f);
    // The values are a presence flag, the position, playing and recording. A default-made head
    // stands for a host that gave none.
    CRenderPath::PlayHead head { true, 5000, true, false };
    render.Render (*rig.engine, block, kStereo, head, { kSessionPending, EConnectionRole::owner, 1, true });
    EXPECT_EQ (block.getSample (1, 63), 0.3f);
    EXPECT_EQ (listener.pre.load(), 0);
    EXPECT_EQ (rig.engine->hostPosition.load(), 77);
    rig.engine->RemoveListener (&listener);
}

// Counts the packets of one block for each role. The connection is opened as owner every time, so
// the role under test comes from the session view alone.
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
        // With PCM on both sides a 64-frame block gives one packet per source at once. Opus would
        // collect 960 samples first, and the count would say nothing about the gates.
        rig.engine->wanted.streamType = EStreamType::pcm32;
        rig.engine->wanted.talkbackStreamType = EStreamType::pcm32;
        rig.Prepare (48000, 64, 2, 1);
        auto t = rig.Open (EConnectionRole::owner);
        ASSERT_NE (t, nullptr);
        rig.engine->talkbackSendEnabled = true;
        CRenderPath render;
        render.Prepare (64);
        auto block = ConstantBlock (3, 64, 0.1f);
        // Three inputs with two main channels leave channel 2 as the side chain, which the
        // talkback is taken from.
        render.Render (*rig.engine, block, { 2, 3, 2 }, {}, Connected (c.role, c.clients, c.transport));
        EXPECT_EQ (t->Binaries().size(), c.packets) << static_cast<int> (c.role) << " " << c.clients;
    }
}

// Received main audio replaces the host's signal, but only once enough is queued, and talkback is
// added on top of it.
TEST (RenderPath, PlaysMainAfterThresholdAndMixesTalkback)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 0);
    // The last argument is a delay of 2 ms, and 2 × 48 frames per millisecond give the 96.
    rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, 64, 2); // threshold 96 frames
    CRenderPath render;
    render.Prepare (64);
    // 64 queued frames are fewer than 96, so the first render must leave them in the queue.
    rig.engine->OnData (MakePcm32 (ESourceType::main, 2, 64, 48000, 0.5f));
    auto block = ConstantBlock (2, 64, 0.1f);
    render.Render (*rig.engine, block, kStereo, {}, Connected (EConnectionRole::client, 0));
    EXPECT_EQ (block.getSample (0, 0), 0.1f); // below the threshold: the host's own signal
    // The frames left untouched by the first render count too: 64 + 64 = 128, which passes 96.
    rig.engine->OnData (MakePcm32 (ESourceType::main, 2, 64, 48000, 0.5f));
    rig.engine->OnData (MakePcm32 (ESourceType::talkback, 1, 64, 48000, 0.2f, 4));
    // The block still holds 0.1 from the first render. Replacing gives 0.5 + 0.2 × 0.5 = 0.6,
    // while adding the main audio to the host's signal would give 0.7.
    render.Render (*rig.engine, block, kStereo, {}, Connected (EConnectionRole::client, 0));
    // main replaced, mono talkback at half level into both channels
    EXPECT_FLOAT_EQ (block.getSample (0, 10), 0.5f + 0.1f);
    EXPECT_FLOAT_EQ (block.getSample (1, 10), 0.5f + 0.1f);
    EXPECT_EQ (render.GetTalkbackMix().getNumChannels(), 2);
}

// The local gain and the ducking multiply: 1.0 × 0.5 × 0.2 = 0.1. Ducking needs both an active
// microphone and a playing host, which is why the first render passes a play head with playing
// set.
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
    // Without a play head there is no ducking, so the exact zero comes from the mute alone,
    // whatever the gain is.
    render.Render (*rig.engine, block, kStereo, {}, Connected (EConnectionRole::client, 0));
    EXPECT_EQ (block.getSample (1, 5), 0.0f);
}

// A mono side chain goes to both main channels at half level: 0.4 × 0.5 = 0.2 on each side.
TEST (RenderPath, MonoSideChainMonitorAddsHalfToEachChannel)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 1);
    // The side chain is added to the local output only while this is false.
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

// Registers and removes listeners while another thread keeps rendering. Every listener of the loop
// is destroyed right after RemoveListener returns, so a later call from the audio thread would
// reach a dead object.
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
        // Gives the audio thread a chance to render with the listener registered; it need not
        // happen in every round.
        std::this_thread::yield();
        rig.engine->RemoveListener (listener.get());
    }
    CountingListener kept;
    rig.engine->AddListener (&kept);
    // Three finished Process calls give the check at the end its lower limit: at least two of
    // those blocks must have called PreProcess as well.
    while (kept.post.load() < 3)
        std::this_thread::yield();
    stop = true;
    // The thread uses the rig, the render path and the flag by reference, so it has to end before
    // they go out of scope.
    audio.join();
    rig.engine->RemoveListener (&kept);
    EXPECT_GE (kept.pre.load(), 2); // added mid-block it may miss one PreProcess, never more
}

namespace
{
// Main and talkback packets that one block sent, told apart by the header's source byte.
struct SentCounts
{
    size_t main = 0, talkback = 0;
};
// Source byte 1 counts as main and any other value as talkback. A packet too short to hold that
// byte is left out of both counts.
SentCounts CountSent (RecordingTransport& t)
{
    SentCounts n;
    for (const auto& b : t.Binaries())
        if (b.size() > StreamPacketHeader::kSourceOffset)
            (b[StreamPacketHeader::kSourceOffset] == 1 ? n.main : n.talkback)++;
    return n;
}

// Compares bits instead of values, so a zero that changed its sign or a denormal flushed to zero
// counts as a difference. The sizes are compared first, because memcmp reads the same length from
// both buffers.
bool SameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * static_cast<size_t> (a.getNumSamples())) != 0)
            return false;
    return true;
}

// Records what the listeners see and whether denormals are flushed while they run.
class ProbeListener : public CProcessNotificationsCallback
{
public:
    void OnUpdateState (bool, EServerDisconnectReason) override {}
    // Reads the block before received audio, gains and talkback are applied, so preSample is the
    // host's own signal.
    void PreProcess (juce::AudioBuffer<float>& block, int, bool playing) override
    {
        preFlushes = juce::FloatVectorOperations::areDenormalsDisabled();
        preSample = block.getSample (0, 0);
        prePlaying = playing;
        ++pre;
    }
    // Runs before the local gain and the talkback reach the block, so postSample shows the level
    // that the gain table expects to be unchanged.
    void Process (juce::AudioBuffer<float>& block, juce::AudioBuffer<float>& talkback, unsigned long, unsigned long side) override
    {
        postFlushes = juce::FloatVectorOperations::areDenormalsDisabled();
        postSample = block.getSample (0, 0);
        talkbackChannels = talkback.getNumChannels();
        sideChannels = side;
        ++post;
    }
    // Plain fields are enough here, since the tests with this listener render on the test thread.
    // The -1 start values tell a listener that was not called from one that saw zero channels or
    // silence.
    int pre = 0, post = 0, talkbackChannels = -1;
    bool preFlushes = false, postFlushes = false, prePlaying = false;
    float preSample = -1.0f, postSample = -1.0f;
    unsigned long sideChannels = 0;
};
} // namespace

// Arms everything that could alter the block: queued main audio, a local mute, an open side-chain
// monitor and more outputs than main channels. The block can then stay the same only if Render
// leaves before all of these steps.
TEST (RenderPath, EveryStateButConnectedLeavesTheBlockBitIdentical)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 1);
    // With a delay of 0 the packet queued next could be played at once, so a render that took it
    // would show in the block and in the ring.
    rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, 64, 0);
    rig.engine->OnData (MakePcm32 (ESourceType::main, 2, 64, 48000, 0.5f));
    rig.engine->muteLocal = true;
    rig.engine->muteSidechainMix = false;
    rig.engine->hostPlaying = true;
    rig.engine->hostPosition = 99;
    CRenderPath render;
    render.Prepare (64);
    ProbeListener listener;
    rig.engine->AddListener (&listener);
    for (int state : { kSessionNone, kSessionConnecting, kSessionPending, kSessionDisconnecting })
    {
        auto block = ConstantBlock (4, 64, 0.25f, 0.125f);
        block.setSample (0, 7, 1.0e-39f); // a denormal survives too
        // The copy owns its samples, so it keeps the state from before the render.
        const auto before = block;
        // The play head has position 5000 and is stopped, against the stored 99 and playing, so
        // storing either value would be noticed.
        render.Render (*rig.engine, block, { 2, 3, 4 }, { true, 5000, false, true }, { state, EConnectionRole::client, 1, true });
        EXPECT_TRUE (SameSamples (block, before)) << state;
    }
    EXPECT_EQ (listener.pre + listener.post, 0);
    EXPECT_EQ (rig.engine->hostPosition.load(), 99);
    EXPECT_TRUE (rig.engine->hostPlaying.load());
    EXPECT_EQ (rig.engine->GetBus (0)->receiveRing.GetAvailable(), 64u); // nothing popped
    rig.engine->RemoveListener (&listener);
}

// Main audio needs the owner role, at least one client and at least one output. Talkback needs its
// switch on, a gain above zero and a side chain, and then a client count for the owner or a
// working transport for a client. An admin sends neither.
TEST (RenderPath, SendGatesTable)
{
    struct Case
    {
        const char* name;
        EConnectionRole role;
        uint32_t clients;
        bool transport;
        bool talkbackOn;
        // The gain is a gate as well as a factor: 1.0e-6 still sends a packet, while 0 and -0.5
        // send none.
        float talkbackGain;
        // Total inputs minus the two main channels give the side chain: 3 leaves one channel and 2
        // leaves none.
        int totalInputs, totalOutputs;
        size_t main, talkback;
    };
    const Case cases[] = {
        { "owner, listeners", EConnectionRole::owner, 2, true, true, 1.0f, 3, 2, 1, 1 },
        { "owner, nobody listens", EConnectionRole::owner, 0, true, true, 1.0f, 3, 2, 0, 0 },
        { "owner, no outputs", EConnectionRole::owner, 1, true, true, 1.0f, 3, 0, 0, 1 },
        { "client, transport up", EConnectionRole::client, 0, true, true, 1.0f, 3, 2, 0, 1 },
        { "client with clients count", EConnectionRole::client, 3, true, true, 1.0f, 3, 2, 0, 1 },
        { "client, transport down", EConnectionRole::client, 0, false, true, 1.0f, 3, 2, 0, 0 },
        { "talkback gain exactly 0", EConnectionRole::client, 0, true, true, 0.0f, 3, 2, 0, 0 },
        { "talkback gain negative", EConnectionRole::owner, 1, true, true, -0.5f, 3, 2, 1, 0 },
        { "talkback gain tiny", EConnectionRole::client, 0, true, true, 1.0e-6f, 3, 2, 0, 1 },
        { "talkback switched off", EConnectionRole::owner, 1, true, false, 1.0f, 3, 2, 1, 0 },
        { "no side chain", EConnectionRole::owner, 1, true, true, 1.0f, 2, 2, 1, 0 },
        { "admin", EConnectionRole::admin, 1, true, true, 1.0f, 3, 2, 0, 0 },
    };
    // One engine and transport for every case (closing a session takes a while).
    EngineRig rig;
    rig.engine->wanted.streamType = EStreamType::pcm32;
    rig.engine->wanted.talkbackStreamType = EStreamType::pcm32;
    auto t = rig.Open (EConnectionRole::owner);
    ASSERT_NE (t, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Prepares the same engine again with this row's side-chain width, while the session
        // opened above stays in use.
        rig.Prepare (48000, 64, 2, c.totalInputs - 2);
        // Drops the packets of the row before, so the counts below belong to this block only.
        t->ClearAll();
        rig.engine->talkbackSendEnabled = c.talkbackOn;
        rig.engine->muteGainTalkbackSend = c.talkbackGain;
        CRenderPath render;
        render.Prepare (64);
        auto block = ConstantBlock (3, 64, 0.1f);
        // The block has three channels in every row. In the row without a side chain only the
        // layout and the preparation say that the third one is no input.
        render.Render (*rig.engine, block, { 2, c.totalInputs, c.totalOutputs }, {}, Connected (c.role, c.clients, c.transport));
        const auto sent = CountSent (*t);
        EXPECT_EQ (sent.main, c.main);
        EXPECT_EQ (sent.talkback, c.talkback);
    }
}

// Follows the queue through five renders: 64 frames wait, 128 start playback, the next 64 empty
// the queue, a render then finds nothing, and a last packet of 64 plays at once. The threshold
// guards the start only; a shortage does not bring it back.
TEST (RenderPath, ThresholdLatchesAndAShortageKeepsTheHostSignalForOneBlock)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 0);
    rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, 64, 2); // 2 ms: 96 frames
    ASSERT_EQ (rig.engine->mainPlaybackThreshold.load(), 96u);
    CRenderPath render;
    render.Prepare (64);
    const auto session = Connected (EConnectionRole::client, 0);
    // Every call renders a fresh block of 0.1, so 0.1 coming back means the host's signal was kept
    // and any other value is received audio.
    auto renderOne = [&] {
        auto block = ConstantBlock (2, 64, 0.1f);
        render.Render (*rig.engine, block, kStereo, {}, session);
        return block.getSample (1, 32);
    };

    rig.engine->OnData (MakePcm32 (ESourceType::main, 2, 64, 48000, 0.5f));
    EXPECT_FLOAT_EQ (renderOne(), 0.1f); // 64 < 96 queued: the host's signal
    EXPECT_FALSE (rig.engine->MainPlaybackStarted());
    EXPECT_EQ (rig.engine->GetBus (0)->receiveRing.GetAvailable(), 64u); // nothing taken before the start

    rig.engine->OnData (MakePcm32 (ESourceType::main, 2, 64, 48000, 0.5f));
    EXPECT_FLOAT_EQ (renderOne(), 0.5f); // 128 >= 96: playback starts
    EXPECT_TRUE (rig.engine->MainPlaybackStarted());
    EXPECT_FLOAT_EQ (renderOne(), 0.5f); // the rest of what was queued
    EXPECT_EQ (rig.engine->underrunCount.load(), 0);

    EXPECT_FLOAT_EQ (renderOne(), 0.1f); // nothing queued: one block of the host's signal
    EXPECT_EQ (rig.engine->underrunCount.load(), 1);
    EXPECT_TRUE (rig.engine->MainPlaybackStarted()); // latched through the shortage

    rig.engine->OnData (MakePcm32 (ESourceType::main, 2, 64, 48000, 0.75f));
    EXPECT_FLOAT_EQ (renderOne(), 0.75f); // below the threshold again, yet played at once
}

TEST (RenderPath, ABusThatReplacedTheOneARenderTookWaitsForItsOwnThreshold)
{
    // A changed configuration replaces bus 0 after a render took the old one and before it asks
    // whether that one plays. The old bus, waiting or already playing, holds enough to play; the
    // new one must still wait for its threshold (96 frames) before a block of it is heard.
    for (const bool oldBusPlaying : { false, true })
    {
        SCOPED_TRACE (oldBusPlaying ? "old bus playing" : "old bus waiting");
        EngineRig rig;
        rig.Prepare (48000, 64, 2, 0);
        rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, 64, 2);
        SeamedRenderPath render;
        render.Prepare (64);
        const auto session = Connected (EConnectionRole::client, 0);
        // Both variants leave 128 frames in the old bus. Two packets are 128 at once, and three
        // are 192, of which the render below takes 64. That is above 96 either way, so the old bus
        // could play when it is replaced.
        for (int k = 0; k < (oldBusPlaying ? 3 : 2); ++k)
            rig.engine->OnData (MakePcm32 (ESourceType::main, 2, 64, 48000, 0.5f));
        if (oldBusPlaying)
        {
            auto first = ConstantBlock (2, 64, 0.1f);
            render.Render (*rig.engine, first, kStereo, {}, session);
            ASSERT_FLOAT_EQ (first.getSample (0, 0), 0.5f);
        }

        auto block = ConstantBlock (2, 64, 0.1f);
        // The callback replaces the bus in the middle of the playback step, the moment described
        // above, so the test needs no second thread to hit it.
        render.PlayMainWith (*rig.engine, block, [&] {
            // Only the announced block size changes, from 64 to 128. The delay stays 2 ms, so the
            // new bus has the same threshold of 96 frames.
            rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, 128, 2); // announced block changed
        });
        ASSERT_EQ (rig.engine->mainPlaybackThreshold.load(), 96u);

        // The value 0.75 marks audio of the new bus, apart from the old bus's 0.5 and the host's
        // 0.1.
        rig.engine->OnData (MakePcm32 (ESourceType::main, 2, 64, 48000, 0.75f));
        auto early = ConstantBlock (2, 64, 0.1f);
        render.Render (*rig.engine, early, kStereo, {}, session);
        EXPECT_FLOAT_EQ (early.getSample (0, 0), 0.1f) << "the new bus played 64 of its 96 frames";
        EXPECT_FALSE (rig.engine->MainPlaybackStarted());

        rig.engine->OnData (MakePcm32 (ESourceType::main, 2, 64, 48000, 0.75f));
        auto later = ConstantBlock (2, 64, 0.1f);
        render.Render (*rig.engine, later, kStereo, {}, session);
        EXPECT_FLOAT_EQ (later.getSample (0, 0), 0.75f); // 128 >= 96: now it plays
    }
}

// No remote configuration has arrived, so the threshold is 0 and an empty queue already meets it.
// Playback counts as started, yet with nothing to play the host's signal stays.
TEST (RenderPath, ZeroThresholdPlaysFromTheFirstBlockAndCountsNoUnderrunBeforeAnyPacket)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 0);
    CRenderPath render;
    render.Prepare (64);
    auto block = ConstantBlock (2, 64, 0.1f);
    render.Render (*rig.engine, block, kStereo, {}, Connected (EConnectionRole::client, 0));
    EXPECT_TRUE (rig.engine->MainPlaybackStarted());
    EXPECT_EQ (rig.engine->underrunCount.load(), 0); // nothing received yet: not an underrun
    EXPECT_FLOAT_EQ (block.getSample (0, 0), 0.1f);
}

// The expected factor is 0 when muted, otherwise the gain, times 0.2 if the microphone is active
// and the host plays. For the row with gain and ducking, 0.8 × 0.5 × 0.2 = 0.08.
TEST (RenderPath, LocalMonitorGainTable)
{
    struct Case
    {
        const char* name;
        bool mute;
        float gain;
        bool microphone, playing;
        float factor;
    };
    const Case cases[] = {
        { "unity", false, 1.0f, false, true, 1.0f },
        { "gain", false, 0.5f, false, false, 0.5f },
        { "muted", true, 0.5f, false, false, 0.0f },
        { "duck while playing", false, 1.0f, true, true, 0.2f },
        { "no duck when stopped", false, 1.0f, true, false, 1.0f },
        { "duck times gain", false, 0.5f, true, true, 0.1f },
        { "muted and ducked", true, 1.0f, true, true, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new engine for each row keeps one row's gain, mute or microphone state out of the
        // next.
        EngineRig rig;
        rig.Prepare (48000, 64, 2, 0);
        CRenderPath render;
        render.Prepare (64);
        ProbeListener probe;
        rig.engine->AddListener (&probe);
        rig.engine->muteLocal = c.mute;
        rig.engine->muteGainLocal = c.gain;
        rig.engine->GetVideoBridge().microphoneActive = c.microphone;
        auto block = ConstantBlock (2, 64, 0.8f);
        render.Render (*rig.engine, block, kStereo, { true, 0, c.playing, false }, Connected (EConnectionRole::client, 0));
        EXPECT_FLOAT_EQ (block.getSample (0, 3), 0.8f * c.factor);
        EXPECT_FLOAT_EQ (block.getSample (1, 63), 0.8f * c.factor);
        EXPECT_FLOAT_EQ (probe.postSample, 0.8f); // the meters see the signal before the gain
        EXPECT_EQ (probe.prePlaying, c.playing);
        rig.engine->RemoveListener (&probe);
    }
}

// Incoming talkback is scaled by its gain with the sign kept, so -0.5 × 0.4 adds -0.2. This
// differs from the sending side, where a negative gain stops the packets.
TEST (RenderPath, IncomingTalkbackGainTable)
{
    struct Case
    {
        const char* name;
        bool mute;
        float gain;
        float added;
    };
    const Case cases[] = {
        { "unity", false, 1.0f, 0.4f },
        { "half", false, 0.5f, 0.2f },
        { "negative gain still mixes", false, -0.5f, -0.2f },
        { "zero", false, 0.0f, 0.0f },
        { "negative zero", false, -0.0f, 0.0f },
        { "muted", true, 1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineRig rig;
        rig.Prepare (48000, 64, 2, 0);
        CRenderPath render;
        render.Prepare (64);
        rig.engine->muteIncomingTalkback = c.mute;
        rig.engine->muteGainIncomingTalkback = c.gain;
        rig.engine->muteLocal = true; // the talkback is still added after the local mute
        // A stereo packet avoids the half level of a mono sender, so the expected values are
        // simply 0.4 times the gain.
        rig.engine->OnData (MakePcm32 (ESourceType::talkback, 2, 64, 48000, 0.4f, 7));
        auto block = ConstantBlock (2, 64, 0.3f);
        render.Render (*rig.engine, block, kStereo, {}, Connected (EConnectionRole::client, 0));
        EXPECT_FLOAT_EQ (block.getSample (0, 1), c.added);
        EXPECT_FLOAT_EQ (block.getSample (1, 1), c.added);
    }
}

// Three renders show the states of the mix: no sender so far gives no channels, two senders give
// their sum, and known senders without new audio give a mix that still has its channels but is
// silent.
TEST (RenderPath, TalkbackMixSumsSendersAndStaysBuiltWhenNobodyDelivers)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 1, 0);
    CRenderPath render;
    render.Prepare (64);
    ProbeListener probe;
    rig.engine->AddListener (&probe);
    const CRenderPath::Layout mono { 1, 1, 1 };
    auto block = ConstantBlock (1, 64, 0.0f);
    render.Render (*rig.engine, block, mono, {}, Connected (EConnectionRole::client, 0));
    EXPECT_EQ (probe.talkbackChannels, 0); // no talkback yet: an empty mix

    // The stereo sender gives 0.25 to each side and the mono one 0.5 × 0.5 = 0.25, so both mix
    // channels reach 0.5.
    rig.engine->OnData (MakePcm32 (ESourceType::talkback, 2, 64, 48000, 0.25f, 3));
    rig.engine->OnData (MakePcm32 (ESourceType::talkback, 1, 64, 48000, 0.5f, 4));
    block = ConstantBlock (1, 64, 0.0f);
    render.Render (*rig.engine, block, mono, {}, Connected (EConnectionRole::client, 0));
    EXPECT_EQ (probe.talkbackChannels, 2);
    EXPECT_FLOAT_EQ (render.GetTalkbackMix().getSample (0, 5), 0.25f + 0.25f); // mono sender at half
    EXPECT_FLOAT_EQ (render.GetTalkbackMix().getSample (1, 5), 0.25f + 0.25f);
    EXPECT_FLOAT_EQ (block.getSample (0, 5), 0.5f); // a mono block takes talkback channel 0 only

    block = ConstantBlock (1, 64, 0.125f);
    render.Render (*rig.engine, block, mono, {}, Connected (EConnectionRole::client, 0));
    EXPECT_EQ (probe.talkbackChannels, 2);                    // still built
    // JUCE drops this mark as soon as a write pointer is taken, so it also shows that no sender
    // wrote into the mix during this render.
    EXPECT_TRUE (render.GetTalkbackMix().hasBeenCleared());    // but nobody delivered
    EXPECT_FLOAT_EQ (block.getSample (0, 5), 0.125f);          // so nothing is added
    rig.engine->RemoveListener (&probe);
}

// Only the first two side-chain channels are heard. A single one is halved into both sides, 0.1 ×
// 0.5 = 0.05, while two go left and right at full level. A negative gain inverts the signal
// instead of muting it.
TEST (RenderPath, SideChainMonitorTable)
{
    struct Case
    {
        const char* name;
        int sideChannels;
        bool muted;
        float gain;
        float left, right; // added to channels 0 and 1
    };
    // Side-chain channel k holds 0.1 × (k + 1); main channels hold 0.
    const Case cases[] = {
        { "mono into stereo at half", 1, false, 1.0f, 0.05f, 0.05f },
        { "stereo left and right", 2, false, 1.0f, 0.1f, 0.2f },
        { "third channel not monitored", 3, false, 1.0f, 0.1f, 0.2f },
        { "gain", 2, false, 0.5f, 0.05f, 0.1f },
        { "negative gain", 2, false, -1.0f, -0.1f, -0.2f },
        { "zero gain", 2, false, 0.0f, 0.0f, 0.0f },
        { "negative zero gain", 2, false, -0.0f, 0.0f, 0.0f },
        { "muted", 2, true, 1.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineRig rig;
        rig.Prepare (48000, 64, 2, c.sideChannels);
        rig.engine->muteSidechainMix = c.muted;
        rig.engine->muteGainSidechainMix = c.gain;
        CRenderPath render;
        render.Prepare (64);
        // The side chain follows directly after the two main channels, so its channel k is block
        // channel 2 + k.
        const int channels = 2 + c.sideChannels;
        juce::AudioBuffer<float> block (channels, 64);
        block.clear();
        for (int k = 0; k < c.sideChannels; ++k)
            juce::FloatVectorOperations::fill (block.getWritePointer (2 + k), 0.1f * static_cast<float> (k + 1), 64);
        render.Render (*rig.engine, block, { 2, channels, 2 }, {}, Connected (EConnectionRole::client, 0));
        EXPECT_FLOAT_EQ (block.getSample (0, 9), c.left);
        EXPECT_FLOAT_EQ (block.getSample (1, 9), c.right);
        for (int k = 0; k < c.sideChannels; ++k)
            EXPECT_FLOAT_EQ (block.getSample (2 + k, 9), 0.1f * static_cast<float> (k + 1)); // sources untouched
    }
}

// The layout has one main channel and four outputs, so channels 1 to 3 arrive with 0.7 that is not
// meant to be heard. Without clearing, channel 1 would end at 0.7 + 0.4 = 1.1; clearing after the
// mix would leave it at 0.
TEST (RenderPath, ExtraOutputsAreClearedBeforeAnythingIsMixed)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 1, 0);
    CRenderPath render;
    render.Prepare (64);
    rig.engine->OnData (MakePcm32 (ESourceType::talkback, 2, 64, 48000, 0.4f, 2));
    auto block = ConstantBlock (4, 64, 0.7f);
    render.Render (*rig.engine, block, { 1, 1, 4 }, {}, Connected (EConnectionRole::client, 0));
    // The sum of 1.1 is expected as it is: the mix does not limit the level.
    EXPECT_FLOAT_EQ (block.getSample (0, 0), 0.7f + 0.4f);
    EXPECT_FLOAT_EQ (block.getSample (1, 0), 0.4f); // cleared, then the talkback's right channel
    EXPECT_FLOAT_EQ (block.getSample (2, 0), 0.0f);
    EXPECT_FLOAT_EQ (block.getSample (3, 63), 0.0f);
}

// The listener looks at the denormal mode from inside the render, the test before and after it.
TEST (RenderPath, PlayHeadReachesTheEngineAndDenormalsAreFlushedOnlyInsideTheBlock)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 0);
    CRenderPath render;
    render.Prepare (64);
    ProbeListener probe;
    rig.engine->AddListener (&probe);
    // The mode belongs to the calling thread, so Render has to put back what it found and not
    // simply switch flushing off.
    const bool flushingBefore = juce::FloatVectorOperations::areDenormalsDisabled();
    auto block = ConstantBlock (2, 64, 0.1f);
    render.Render (*rig.engine, block, kStereo, { true, 123456789, true, true }, Connected (EConnectionRole::client, 0));
    EXPECT_TRUE (probe.preFlushes);
    EXPECT_TRUE (probe.postFlushes);
    EXPECT_EQ (juce::FloatVectorOperations::areDenormalsDisabled(), flushingBefore);
    EXPECT_EQ (rig.engine->hostPosition.load(), 123456789);
    EXPECT_TRUE (rig.engine->hostPlaying.load());
    EXPECT_TRUE (rig.engine->hostRecording.load());
    EXPECT_FLOAT_EQ (probe.preSample, 0.1f);

    // A missing play head resets position, playing and recording. Leaving the old values would
    // stamp later packets with a position the host no longer reports.
    render.Render (*rig.engine, block, kStereo, {}, Connected (EConnectionRole::client, 0)); // no play head
    EXPECT_EQ (rig.engine->hostPosition.load(), 0);
    EXPECT_FALSE (rig.engine->hostPlaying.load());
    EXPECT_FALSE (rig.engine->hostRecording.load());
    EXPECT_EQ (probe.sideChannels, 0u);
    rig.engine->RemoveListener (&probe);
}

// RemoveListener has to wait for a walk over the listeners that is under way, and no later block
// may call the removed one. The listener stays alive to the end of the test, so a late call is
// counted.
TEST (RenderPath, AListenerRemovedWhileTheAudioThreadWalksIsNeverCalledAfterwards)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 0);
    CRenderPath render;
    render.Prepare (64);

    // Holds the audio thread inside its first PreProcess until the message thread tries to remove it.
    class SlowListener : public CProcessNotificationsCallback
    {
    public:
        void OnUpdateState (bool, EServerDisconnectReason) override {}
        void PreProcess (juce::AudioBuffer<float>&, int, bool) override
        {
            // fetch_add returns the count from before, so only the first call sleeps. The 30 ms
            // leave the test thread time to call RemoveListener while the walk is still inside.
            if (calls.fetch_add (1) == 0)
            {
                inside = true;
                std::this_thread::sleep_for (std::chrono::milliseconds (30));
            }
        }
        void Process (juce::AudioBuffer<float>&, juce::AudioBuffer<float>&, unsigned long, unsigned long) override { ++calls; }
        std::atomic<int> calls { 0 };
        std::atomic<bool> inside { false };
    };
    auto listener = std::make_unique<SlowListener>();
    rig.engine->AddListener (listener.get());
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        auto block = ConstantBlock (2, 64, 0.1f);
        while (! stop)
        {
            render.Render (*rig.engine, block, kStereo, {}, Connected (EConnectionRole::client, 0));
            ++blocks;
        }
    });
    // Removing earlier could finish before the audio thread had reached the listener, and then
    // nothing would be tested.
    while (! listener->inside)
        std::this_thread::yield();
    rig.engine->RemoveListener (listener.get()); // waits for the walk in progress
    // Read after the removal, so calls from the walk that was still running are already included.
    const int callsAtRemoval = listener->calls.load();
    const int blocksAtRemoval = blocks.load();
    // Twenty more finished blocks give the audio thread plenty of chances to call the listener
    // again before the counts are compared.
    while (blocks.load() < blocksAtRemoval + 20)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_EQ (listener->calls.load(), callsAtRemoval);
}
