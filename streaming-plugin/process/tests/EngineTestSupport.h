#pragma once
#include "CRenderPath.h"
#include "CTaviskProcess.h"

#include <nlohmann/json.hpp>
#include <testkit/TempDir.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The processor as the engine sees it: counts suspensions, fixed main input channels.
class FakeHost : public CProcessHost
{
public:
    explicit FakeHost (int inputs = 2) : mainInputs (inputs) {}
    void SuspendProcessing (bool suspend) override { (suspend ? suspends : resumes)++; }
    int GetMainInputChannels() const override { return mainInputs; }
    void OnVideoReady() override { ++readyCalls; }
    int mainInputs;
    std::atomic<int> suspends { 0 }, resumes { 0 }, readyCalls { 0 };
};

// The render path with its window between taking bus 0 and asking whether it plays opened.
class SeamedRenderPath : public CRenderPath
{
public:
    // Plays bus 0 into `block` as Render does, running `inWindow` inside that window.
    template <typename Fn>
    void PlayMainWith (CTaviskProcess& engine, juce::AudioBuffer<float>& block, Fn&& inWindow)
    {
        PlayMainProgramme (engine, block, block.getNumChannels(), inWindow);
    }
};

// A transport that is connected at once and records what is sent through it.
class RecordingTransport : public CMyTransportLayer
{
public:
    bool Init (std::string) override { return true; }
    bool Send (std::string text) override { std::lock_guard<std::mutex> l (mutex); texts.push_back (std::move (text)); return true; }
    bool Send (const nlohmann::json& message) override { return Send (message.dump()); }
    bool Send (std::vector<uint8_t> bytes) override
    {
        if (throwOnBinary)
            throw std::runtime_error ("send failed");
        std::lock_guard<std::mutex> l (mutex);
        binaries.push_back (std::move (bytes));
        return true;
    }
    bool IsConnected() const override { return true; }
    void Disconnect (bool) override { running = running && lingerOnDisconnect; }
    bool IsRunning() const override { return running; }
    bool ForceClose (int) override { running = false; return true; }
    bool Connect() override { return true; }

    // What was sent; first lets `beforeRead` drain the sender's queue.
    std::vector<std::vector<uint8_t>> Binaries()
    {
        if (beforeRead)
            beforeRead();
        std::lock_guard<std::mutex> l (mutex);
        return binaries;
    }
    std::vector<std::string> Texts() { std::lock_guard<std::mutex> l (mutex); return texts; }
    size_t CountCommands (const std::string& command);
    void ClearAll() { std::lock_guard<std::mutex> l (mutex); binaries.clear(); texts.clear(); }

    std::atomic<bool> throwOnBinary { false };
    // Run before every read of the binaries (set once, before sending starts).
    std::function<void()> beforeRead;
    std::atomic<bool> running { true };
    // Keeps running after a disconnect (a connection still closing) until `running` is cleared.
    std::atomic<bool> lingerOnDisconnect { false };

private:
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::vector<uint8_t>> binaries;
};

// An engine with its own bridge folder, prepared like a processor would prepare it.
struct EngineRig
{
    explicit EngineRig (int mainInputs = 2, int sideChain = 0);
    // prepareToPlay of the processor: rate, block size, channel counts, ResetBuffers.
    void Prepare (double rate, int blockSize, int mainChannels, int sideChain);
    // Opens a session through a recording transport in `role`; reading its binaries first waits
    // for the engine's send worker to hand over what was rendered before.
    std::shared_ptr<RecordingTransport> Open (EConnectionRole role);

    testkit::TempDir dir { "tavisk-engine" };
    FakeHost host;
    std::unique_ptr<CTaviskProcess> engine;
};

// A block of `channels` × `n` holding `value` everywhere (channel c offset by c × step).
juce::AudioBuffer<float> ConstantBlock (int channels, int n, float value, float step = 0.0f);
// A stream packet with the given fields and payload.
std::vector<uint8_t> MakePacket (EStreamType type, ESourceType source, int channels, uint32_t rate,
                                 const std::vector<uint8_t>& payload, uint32_t busId = 0);
// A pcm32 packet of `channels` × `frames` planar floats of `value`.
std::vector<uint8_t> MakePcm32 (ESourceType source, int channels, int frames, uint32_t rate, float value, uint32_t busId = 0);
// Streams `seconds` of 44.1 kHz pcm32 packets into a 48 kHz engine rendering 512-sample blocks
// in step with the data, and checks that playback starts, never underruns and does not drift.
void RunDriftSimulation (double seconds);

// Points the engine's connections at 127.0.0.1 without leaving the machine: its hub lookup reads a
// file in `folder` naming hub "127" under the domain "0.0.1", and each connection gets a new
// recording transport. Returns how many transports were made (counted as they are).
std::shared_ptr<std::atomic<int>> ServeOffline (CTaviskProcess& engine, const std::string& folder);
