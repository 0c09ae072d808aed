/*
 * Works in place on one host block, and the order of its stages is the contract. The sends read
 * the block while it still holds the host's input, then the received main programme is played into
 * it and the talkback buses are mixed into a buffer of their own. Listeners see both before the
 * local, talkback and side-chain gains shape what the host hears. The talkback mix and the bus
 * snapshot are members so their memory is reused from block to block.
 */
#include "CRenderPath.h"

#include "PeerInputLimits.h"

#include <algorithm>

CRenderPath::SessionView CRenderPath::SessionView::Of (CMyRtc& session)
{
    SessionView v;
    v.state = session.PeekState();
    v.role = session.GetRole();
    v.clientsCount = session.GetClientsCount();
    // Only a connected client's talkback send asks the transport.
    if (v.state == kSessionConnected && v.role == EConnectionRole::client)
        if (auto transport = session.GetTransport())
            v.transportConnected = transport->IsConnected();
    return v;
}

void CRenderPath::Prepare (int maximumBlockSize)
{
    // The first call allocates the full size. The second drops to zero channels but, asked to
    // avoid reallocating, keeps that memory, so Render can go back to two channels without
    // allocating as long as the block is no longer than maximumBlockSize.
    m_talkbackMix.setSize (2, std::max (0, maximumBlockSize));
    m_talkbackMix.setSize (0, 0, false, false, true);
    m_snapshot.reserve (peer_limits::kMaxTalkbackBuses + 2);
}

void CRenderPath::Render (CTaviskProcess& engine, juce::AudioBuffer<float>& block, const Layout& layout,
                          const PlayHead& playHead, const SessionView& session)
{
    if (session.state != kSessionConnected)
        return;
    const juce::ScopedNoDenormals noDenormals;

    const int mainChannels = layout.mainChannels;
    const int sideChannels = engine.wanted.sideChainChannels;
    const int n = block.getNumSamples();
    const int blockChannels = block.getNumChannels();

    engine.hostPosition = playHead.valid ? playHead.positionSamples : 0;
    engine.hostPlaying = playHead.valid && playHead.playing;
    engine.hostRecording = playHead.valid && playHead.recording;
    const bool playing = engine.hostPlaying;

    engine.ForEachListener ([&] (CProcessNotificationsCallback& l) { l.PreProcess (block, mainChannels, playing); });

    // Outputs without a matching input may hold leftover data: with 2 inputs and 4 outputs,
    // channels 2 and 3 are cleared.
    if (layout.totalOutputs > layout.totalInputs && ! block.hasBeenCleared())
        for (int c = layout.totalInputs; c < std::min (layout.totalOutputs, blockChannels); ++c)
            block.clear (c, 0, n);

    // Must stay ahead of PlayMainProgramme, which writes received audio into the same block.
    if (layout.totalOutputs > 0 && session.role == EConnectionRole::owner && session.clientsCount != 0)
        engine.ProcessAndSend (block, ESourceType::main);

    if (engine.talkbackSendEnabled && engine.muteGainTalkbackSend.load() > 0.0f && layout.totalInputs > mainChannels)
    {
        const bool send = (session.role == EConnectionRole::client && session.transportConnected)
                       || (session.role == EConnectionRole::owner && session.clientsCount != 0);
        if (send)
            engine.ProcessAndSend (block, ESourceType::talkback);
    }

    PlayMainProgramme (engine, block, mainChannels, [] {});

    if (engine.talkbackReceived)
    {
        m_talkbackMix.setSize (2, n, false, false, true);
        m_talkbackMix.clear();
        engine.SnapshotTalkbackBuses (m_snapshot);
        for (auto& bus : m_snapshot)
            engine.PopAndSetBuffer (*bus, m_talkbackMix, 2, false);
        // Drops the shared references, so a bus the map has let go is not kept alive until the
        // next block; the vector keeps its capacity.
        m_snapshot.clear();
    }
    else
    {
        m_talkbackMix.setSize (0, 0, false, false, true);
    }

    engine.ForEachListener ([&] (CProcessNotificationsCallback& l) {
        l.Process (block, m_talkbackMix, static_cast<unsigned long> (mainChannels), static_cast<unsigned long> (sideChannels));
    });

    const bool microphone = engine.GetVideoBridge().microphoneActive;
    if (engine.muteLocal || engine.muteGainLocal.load() != 1.0f || microphone)
    {
        // Scales only the main channels, before talkback and side chain are added, so neither is
        // turned down with them. A local gain of 0.5 with the microphone active during playback
        // gives 0.1.
        float gain = engine.muteLocal ? 0.0f : engine.muteGainLocal.load();
        if (microphone && playing)
            gain *= 0.2f;
        if (! block.hasBeenCleared())
            for (int c = 0; c < std::min (mainChannels, blockChannels); ++c)
                block.applyGain (c, 0, n, gain);
    }

    const float talkbackGain = engine.muteGainIncomingTalkback;
    if (! engine.muteIncomingTalkback && talkbackGain != 0.0f && m_talkbackMix.getNumChannels() > 0
        && m_talkbackMix.getNumSamples() > 0 && ! m_talkbackMix.hasBeenCleared())
        for (int c = 0; c < std::min (blockChannels, 2); ++c)
            block.addFrom (c, 0, m_talkbackMix, c, 0, n, talkbackGain); // a clear block takes a copy

    const float sideGain = engine.muteGainSidechainMix;
    if (! engine.muteSidechainMix && sideGain != 0.0f && sideChannels > 0 && mainChannels + sideChannels <= blockChannels
        && n > 0 && ! block.hasBeenCleared())
    {
        // A single side channel goes to both outputs at half gain: a side gain of 0.8 adds 0.4 to
        // each. With two main and two side channels, outputs 0 and 1 take channels 2 and 3 at full
        // side gain.
        const float gain = (sideChannels == 1 && blockChannels >= 2) ? sideGain * 0.5f : sideGain;
        for (int c = 0; c < std::min (blockChannels, 2); ++c)
        {
            const int src = mainChannels + (c < sideChannels ? c : 0);
            block.addFrom (c, 0, block, src, 0, n, gain);
        }
    }
}
