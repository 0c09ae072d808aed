/*
 * Builds the engines, audio blocks and packets the engine tests share, and runs a whole
 * receive-and-render simulation. EngineRig ties an engine to its own folder and fake host; Prepare
 * puts a layout in force and Open adds a recording transport whose reads first drain the send
 * worker. The packet makers produce bytes that can go straight into the engine's OnData, which is
 * how the drift run feeds it.
 */
#include "EngineTestSupport.h"

#include "CStreamPacket.h"

#include <gtest/gtest.h>
#include <testkit/TempDir.h>

#include <cstring>

size_t RecordingTransport::CountCommands (const std::string& command)
{
    std::lock_guard<std::mutex> l (mutex);
    size_t n = 0;
    for (const auto& t : texts)
    {
        // With exceptions off, text that is not JSON parses to a discarded value, which is no
        // object and counts as 0. An object without "command" compares as an empty string.
        auto j = nlohmann::json::parse (t, nullptr, false);
        n += j.is_object() && j.value ("command", std::string()) == command;
    }
    return n;
}

EngineRig::EngineRig (int mainInputs, int sideChain) : host (mainInputs)
{
    VideoBridgeSettings settings;
    settings.folder = dir.path() + "/";
    settings.infoFile = dir.path() + "/info";
    settings.launchCommand = { "/bin/true" };
    // The engine keeps using the host and the folder, and as the rig's last member it is destroyed
    // before both.
    engine = std::make_unique<CTaviskProcess> (&host, settings);
    juce::ignoreUnused (sideChain);
}

void EngineRig::Prepare (double rate, int blockSize, int mainChannels, int sideChain)
{
    engine->wanted.sampleRate = rate;
    engine->wanted.blockSize = blockSize;
    engine->wanted.mainChannels = mainChannels;
    engine->wanted.sideChainChannels = sideChain;
    // Must come last, as ResetBuffers makes current whatever `wanted` holds at that moment.
    engine->ResetBuffers();
}

std::shared_ptr<RecordingTransport> EngineRig::Open (EConnectionRole role)
{
    auto t = std::make_shared<RecordingTransport>();
    // Set before connecting because the function is not guarded by the transport's mutex. It holds
    // a plain engine pointer, so Binaries() may be called only while the rig is alive.
    t->beforeRead = [e = engine.get()] { e->WaitForSend(); };
    if (! engine->ConnectTransport (t, "wss://127.0.0.1:1/", role, false))
        return nullptr;
    return t;
}

juce::AudioBuffer<float> ConstantBlock (int channels, int n, float value, float step)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value + step * static_cast<float> (c), n);
    return b;
}

// The payload size is not checked against `channels`, so tests can build packets whose header and
// content disagree. Create comes first because it makes the room that the copy fills.
std::vector<uint8_t> MakePacket (EStreamType type, ESourceType source, int channels, uint32_t rate,
                                 const std::vector<uint8_t>& payload, uint32_t busId)
{
    CStreamPacket p (type);
    p.Create (payload.size());
    p.SetSource (source);
    p.SetChannels (static_cast<uint8_t> (channels));
    p.SetSampleRate (rate);
    p.SetBusId (busId);
    if (! payload.empty())
        std::memcpy (p.GetPayloadData(), payload.data(), payload.size());
    return p.TakeData();
}

std::vector<uint8_t> MakePcm32 (ESourceType source, int channels, int frames, uint32_t rate, float value, uint32_t busId)
{
    // Two channels of 441 frames make 882 floats, or 3528 payload bytes.
    std::vector<float> f (static_cast<size_t> (channels * frames), value);
    std::vector<uint8_t> bytes (f.size() * 4);
    std::memcpy (bytes.data(), f.data(), bytes.size());
    return MakePacket (EStreamType::pcm32, source, channels, rate, bytes, busId);
}

void RunDriftSimulation (double seconds)
{
    EngineRig rig;
    CRenderPath render;
    rig.Prepare (48000, 512, 2, 0);
    render.Prepare (512);
    rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 44100, 2, 441, 200);
    const CRenderPath::SessionView session { kSessionConnected, EConnectionRole::client, 0, true };
    const CRenderPath::Layout layout { 2, 2, 2 };
    juce::AudioBuffer<float> block (2, 512);
    // A packet holds 441 / 44100 = 10 ms, hence 100 per second; a fraction of a packet is cut off,
    // so 2.555 s gives 255.
    const long packets = static_cast<long> (seconds * 100); // 441 frames each
    long rendered = 0;
    size_t minFill = SIZE_MAX, maxFill = 0;
    const auto packet = MakePcm32 (ESourceType::main, 2, 441, 44100, 0.1f);
    for (long p = 0; p < packets; ++p)
    {
        rig.engine->OnData (packet);
        // Render every host block whose end lies before the data just received (local clock).
        const double now = static_cast<double> (p + 1) / 100.0;
        // Rendering stays one packet behind the data. Block one ends at 10.67 ms, so it waits for
        // the third packet, when the limit reaches 20 ms.
        while (static_cast<double> ((rendered + 1) * 512) / 48000.0 <= now - 0.01)
        {
            render.Render (*rig.engine, block, layout, {}, session);
            ++rendered;
            if (rig.engine->MainPlaybackStarted())
            {
                const auto fill = rig.engine->GetBus (0)->receiveRing.GetAvailable();
                minFill = std::min (minFill, fill);
                maxFill = std::max (maxFill, fill);
            }
        }
    }
    // If playback never started, the untouched extremes would pass both fill checks below, so this
    // line is what catches it.
    EXPECT_TRUE (rig.engine->MainPlaybackStarted());
    EXPECT_EQ (rig.engine->underrunCount.load(), 0);
    // The fill stays near the threshold (200 ms) the whole time: no drift.
    EXPECT_GT (minFill, 4800u);
    // 200 ms at 48 kHz is 9600 samples; the margin is two host blocks of 512.
    EXPECT_LT (maxFill, 9600u + 1024u);
}


std::shared_ptr<std::atomic<int>> ServeOffline (CTaviskProcess& engine, const std::string& folder)
{
    EXPECT_TRUE (testkit::writeFile (folder + "/hubs", "127"));
    ConnectionSettings settings;
    settings.streamSite = juce::URL (juce::File (folder)).toString (false);
    settings.relayDomain = "0.0.1";
    engine.SetConnectionSettings (settings);
    // Shared between the caller and the factory, which the engine can still run after this
    // function has returned.
    auto made = std::make_shared<std::atomic<int>> (0);
    engine.SetTransportFactory ([made] {
        ++*made;
        return std::make_shared<RecordingTransport>();
    });
    return made;
}
