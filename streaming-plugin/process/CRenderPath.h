#pragma once
#include "CTaviskProcess.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

// What the render path does with the engine on every host block while the session is connected:
// play-head to the engine, listeners, main and talkback sends, playback of the received main
// programme, the talkback mix, and the local monitor, talkback and side-chain gains. The
// streaming processor calls Render from its processBlock; the engine's tests drive it directly.
// Audio thread only; Prepare before rendering.
class CRenderPath
{
public:
    // The session as the render path sees it, read once per block.
    struct SessionView
    {
        int state = 0;                              // ESessionState
        EConnectionRole role = EConnectionRole::none;
        uint32_t clientsCount = 0;
        bool transportConnected = false;            // a current transport reports connected
        // Reads the session without side effects; asks the transport only for a client.
        static SessionView Of (CMyRtc& session);
    };
    // The host's play head for this block.
    struct PlayHead
    {
        bool valid = false;          // the host gave a position
        int64_t positionSamples = 0; // timeline position in samples
        bool playing = false;
        bool recording = false;
    };
    // Channel counts of the processor for this block.
    struct Layout
    {
        int mainChannels = 0; // channels of input bus 0
        int totalInputs = 0;
        int totalOutputs = 0;
    };

    // Reserves the scratch for blocks of up to `maximumBlockSize` samples.
    void Prepare (int maximumBlockSize);
    // Runs one block through the engine (in place); leaves it untouched unless connected.
    void Render (CTaviskProcess& engine, juce::AudioBuffer<float>& block, const Layout& layout,
                 const PlayHead& playHead, const SessionView& session);
    // The talkback mix of the last block (two channels, or empty when no talkback arrived).
    const juce::AudioBuffer<float>& GetTalkbackMix() const { return m_talkbackMix; }

protected:
    // Plays the received main programme into `block` once bus 0 has filled to its threshold.
    // `afterMainBusFetched` runs between taking bus 0 and asking whether it plays: Render runs
    // nothing there; a test build can change the engine in that window.
    template <typename AfterMainBusFetched>
    void PlayMainProgramme (CTaviskProcess& engine, juce::AudioBuffer<float>& block, int mainChannels,
                            AfterMainBusFetched&& afterMainBusFetched)
    {
        const auto main = engine.GetBus (CTaviskProcess::kMainBusId);
        afterMainBusFetched();
        // The started flag is the bus's own: a bus that replaced this one meanwhile waits for
        // its threshold whatever this one holds.
        if (! main->playbackStarted && main->receiveRing.GetAvailable() >= engine.mainPlaybackThreshold.load())
            main->playbackStarted = true;
        if (main->playbackStarted)
            if (! engine.PopAndSetBuffer (*main, block, mainChannels, true) && engine.packetReceived)
                ++engine.underrunCount;
    }

private:
    juce::AudioBuffer<float> m_talkbackMix;
    std::vector<std::shared_ptr<CBus>> m_snapshot;
};
