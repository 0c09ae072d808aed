#pragma once
#include "CMyWebSocket.h"
#include "CRenderPath.h"
#include "CTaviskProcess.h"
#include "PacketTap.h"
#include "RelayTestbed.h"
#include "StateLog.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <testkit/TempDir.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

// A processor-like host around one engine, as the streaming plug-in's processor drives it:
// prepareToPlay (Prepare), processBlock through the render helper under a callback lock that
// SuspendProcessing takes (RenderBlock), on the caller's thread or on a paced audio thread of
// its own. The engine's connections go to a relay test bed; a PacketTap sees every packet the
// engine receives and a StateLog every state report. Tests and benchmarks on the message thread.
class SessionHost : public CProcessHost
{
public:
    // What prepareToPlay is given.
    struct Layout
    {
        double sampleRate = 48000.0;
        int blockSize = 480;
        int mainChannels = 2;
        int sideChainChannels = 0;
    };
    // How long each rendered block is, apart from the prepared maximum: the maximum itself
    // (fixed 0), a fixed length, or a seeded random sequence in [randomMin, randomMax], as hosts
    // render at automation points, loop ends and in their own buffer sizes. Clamped to the maximum.
    struct RenderLengths
    {
        int fixed = 0;
        int randomMin = 0;
        int randomMax = 0;
        uint32_t seed = 1;
    };
    // Fills the host block (all input channels) before it is rendered; position in samples.
    using Source = std::function<void (juce::AudioBuffer<float>& block, int64_t position)>;
    // Sees the rendered host block and the talkback mix of that block.
    using Sink = std::function<void (const juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& talkbackMix,
                                     int64_t position)>;

    // An engine named `name` whose connections follow `bed`'s settings over transports with
    // `options`, prepared with the default layout.
    SessionHost (const std::string& name, const RelayTestbed& bed, const CMyWebSocket::Options& options);
    // The same with the bed's own transport options.
    SessionHost (const std::string& name, const RelayTestbed& bed);
    // Stops the audio thread, ends the session (bounded) and releases the engine.
    ~SessionHost() override;
    SessionHost (const SessionHost&) = delete;
    SessionHost& operator= (const SessionHost&) = delete;

    // ---- CProcessHost ----
    void SuspendProcessing (bool suspend) override;
    int GetMainInputChannels() const override { return m_mainInputs.load(); }

    // prepareToPlay: the wanted rate, block size and channels, then the engine's ResetBuffers.
    void Prepare (const Layout& layout);
    // Lengths of the blocks Render and the audio thread render from now on (restarts the sequence).
    void SetRenderLengths (const RenderLengths& lengths);
    // processBlock: one block through the render helper at `position`; false (block cleared)
    // while processing is suspended.
    bool RenderBlock (juce::AudioBuffer<float>& block, int64_t position, bool playing = true);
    // Renders `blocks` blocks on the calling thread, continuing the host position (never while
    // the audio thread runs: both use the host's one block). Each block has the next render length.
    void Render (int blocks, const Source& source, const Sink& sink);
    // Samples rendered since Prepare (the host position of the next block).
    int64_t GetRenderedSamples() const { return m_rendered; }
    // Renders on an audio thread of its own, each block paced by its own length, until StopAudio.
    void StartAudio (Source source, Sink sink);
    // Stops the audio thread (waits for it).
    void StopAudio();

    // Opens a session as owner from `link` (empty: the looked-up hub) with `password`.
    bool OpenAsOwner (const std::string& password, const std::string& link = "");
    // Joins session `sessionId` through an invitation link with `password`.
    bool JoinAsClient (const std::string& sessionId, const std::string& password);
    // Pumps the message loop until the session's state is `state`.
    bool WaitForState (int state, std::chrono::milliseconds timeout = std::chrono::seconds (5));
    // Opens `owner`'s session and joins `client` to it; true once both are connected, the owner
    // counts the client and the client has applied the owner's configuration.
    static bool StartSession (SessionHost& owner, SessionHost& client, const std::string& password = "pw");

    // The engine.
    CTaviskProcess& Engine() { return *m_engine; }
    // What the engine received.
    PacketTap& Tap() { return *m_tap; }
    // State reports the engine gave its listeners.
    StateLog& States() { return m_states; }
    // Times processing was suspended.
    int GetSuspendCount() const { return m_suspends.load(); }
    // The prepared layout.
    const Layout& GetLayout() const { return m_layout; }
    // The block period of the prepared layout.
    std::chrono::nanoseconds BlockPeriod() const;

private:
    testkit::TempDir m_dir { "tavisk-session-host" };
    Layout m_layout;
    std::atomic<int> m_mainInputs { 0 };
    std::mutex m_callbackLock;
    bool m_suspended = false;
    std::atomic<int> m_suspends { 0 };
    CRenderPath m_render;
    juce::AudioBuffer<float> m_block;
    int64_t m_rendered = 0;
    RenderLengths m_lengths;
    std::mt19937 m_lengthRandom;
    // Length of the next block, from the render lengths.
    int NextRenderLength();
    StateLog m_states;
    std::unique_ptr<PacketTap> m_tap;
    std::unique_ptr<CTaviskProcess> m_engine;
    std::thread m_audio;
    std::atomic<bool> m_audioRunning { false };
};
