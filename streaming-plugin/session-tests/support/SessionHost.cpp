/*
 * Drives one engine as an audio host would, with blocks rendered on the caller's thread or on a
 * paced thread. The constructor wires settings, transport factory, listener and tap before it
 * prepares the default layout; the destructor stops the audio before it disconnects and frees the
 * engine. RenderBlock, SuspendProcessing and Prepare share the callback lock, so no block overlaps
 * a suspension or a layout change. Render advances the host position by each block's length, and
 * the audio thread takes its pace from that position.
 */
#include "SessionHost.h"

#include <testkit/JuceTestSupport.h>

#include <algorithm>

using namespace std::chrono_literals;

SessionHost::SessionHost (const std::string& name, const RelayTestbed& bed) : SessionHost (name, bed, bed.TransportOptions()) {}

SessionHost::SessionHost (const std::string& name, const RelayTestbed& bed, const CMyWebSocket::Options& options)
{
    VideoBridgeSettings video;
    video.folder = m_dir.path() + "/";
    video.infoFile = m_dir.file ("info");
    video.launchCommand = { "/bin/true" };
    m_engine = std::make_unique<CTaviskProcess> (this, video);
    m_engine->name = name;
    m_engine->SetConnectionSettings (bed.Settings());
    // Captured by value, since the factory may run after the constructor's argument is gone.
    m_engine->SetTransportFactory ([options] { return std::make_shared<CMyWebSocket> (options); });
    m_engine->AddListener (&m_states);
    // Set before any transport exists, so no event is missed.
    m_tap = std::make_unique<PacketTap> (*m_engine);
    m_engine->GetSession().SetCallback (m_tap.get());
    Prepare (Layout {});
}

SessionHost::~SessionHost()
{
    // Joined first, because the audio thread renders through the engine released below.
    StopAudio();
    m_engine->GetSession().Disconnect();
    // Pumps the loop so that posted disconnect work can run; after 3 s the engine is released
    // whatever the state.
    testkit::runMessageLoopUntil ([this] { return m_engine->GetSession().GetState() == kSessionNone; }, 3s);
    // The engine goes before the tap, because its session was given a raw pointer to the tap.
    m_engine.reset();
    m_tap.reset();
}

void SessionHost::SuspendProcessing (bool suspend)
{
    // As a processor does: once this returns, no render call is running or will start.
    std::lock_guard<std::mutex> lock (m_callbackLock);
    m_suspended = suspend;
    if (suspend)
        ++m_suspends;
}

void SessionHost::Prepare (const Layout& layout)
{
    // This mutex is not recursive, so nothing called below may enter SuspendProcessing or
    // RenderBlock on this thread.
    std::lock_guard<std::mutex> lock (m_callbackLock);
    m_layout = layout;
    // An atomic copy, so GetMainInputChannels can answer without the callback lock.
    m_mainInputs = layout.mainChannels;
    auto& wanted = m_engine->wanted;
    wanted.sampleRate = layout.sampleRate;
    wanted.blockSize = layout.blockSize;
    wanted.mainChannels = layout.mainChannels;
    wanted.sideChainChannels = layout.sideChainChannels;
    m_engine->ResetBuffers();
    m_engine->ForEachListener ([&] (CProcessNotificationsCallback& l) { l.prepareToPlay (layout.sampleRate, layout.blockSize); });
    m_render.Prepare (layout.blockSize);
    m_block.setSize (layout.mainChannels + layout.sideChainChannels, layout.blockSize);
    m_rendered = 0;
    // Reseeded, so the same sequence of lengths repeats after each Prepare.
    m_lengthRandom.seed (m_lengths.seed);
}

void SessionHost::SetRenderLengths (const RenderLengths& lengths)
{
    m_lengths = lengths;
    m_lengthRandom.seed (lengths.seed);
}

// A fixed length wins over the random range; with neither set, the block has the prepared maximum.
// For a block size of 480, a fixed 600 becomes 480, and a range of 100 to 700 turns each draw
// above 480 into 480. randomMin must not exceed randomMax.
int SessionHost::NextRenderLength()
{
    const int maximum = m_layout.blockSize;
    int n = maximum;
    if (m_lengths.fixed > 0)
        n = m_lengths.fixed;
    else if (m_lengths.randomMax > 0)
        n = std::uniform_int_distribution<int> (std::max (1, m_lengths.randomMin), m_lengths.randomMax) (m_lengthRandom);
    return std::clamp (n, 1, std::max (1, maximum));
}

bool SessionHost::RenderBlock (juce::AudioBuffer<float>& block, int64_t position, bool playing)
{
    std::lock_guard<std::mutex> lock (m_callbackLock);
    if (m_suspended)
    {
        block.clear();
        return false;
    }
    const int inputs = m_layout.mainChannels + m_layout.sideChainChannels;
    // Side-chain channels count as inputs: 2 main and 1 side-chain channel give { 2, 3, 3 }.
    const CRenderPath::Layout layout { m_layout.mainChannels, inputs, inputs };
    const CRenderPath::PlayHead playHead { true, position, playing, false };
    m_render.Render (*m_engine, block, layout, playHead, CRenderPath::SessionView::Of (m_engine->GetSession()));
    return true;
}

void SessionHost::Render (int blocks, const Source& source, const Sink& sink)
{
    const int channels = m_layout.mainChannels + m_layout.sideChainChannels;
    for (int b = 0; b < blocks; ++b)
    {
        // The host's buffer keeps its prepared allocation; only its length changes.
        m_block.setSize (channels, NextRenderLength(), false, false, true);
        if (source)
            source (m_block, m_rendered);
        RenderBlock (m_block, m_rendered);
        if (sink)
            sink (m_block, m_render.GetTalkbackMix(), m_rendered);
        // Suspended blocks count too, so position and pacing go on while processing is off.
        m_rendered += m_block.getNumSamples();
    }
}

std::chrono::nanoseconds SessionHost::BlockPeriod() const
{
    // 480 samples at 48000 Hz give 10,000,000 ns.
    return std::chrono::nanoseconds (static_cast<int64_t> (1e9 * m_layout.blockSize / m_layout.sampleRate));
}

void SessionHost::StartAudio (Source source, Sink sink)
{
    // Assigning to a std::thread that is still joinable would terminate the program.
    StopAudio();
    m_audioRunning = true;
    m_audio = std::thread ([this, source = std::move (source), sink = std::move (sink)] {
        const auto maximumPeriod = BlockPeriod();
        auto next = std::chrono::steady_clock::now();
        while (m_audioRunning)
        {
            const int64_t before = m_rendered;
            Render (1, source, sink);
            // Paced by what was rendered, as a host's clock is.
            const auto period = std::chrono::nanoseconds (
                static_cast<int64_t> (1e9 * static_cast<double> (m_rendered - before) / m_layout.sampleRate));
            // A block of 240 samples at 48000 Hz moves the deadline by 5 ms, even if the maximum
            // period is 10 ms.
            next += period;
            const auto now = std::chrono::steady_clock::now();
            // A smaller delay, up to 100 ms for 480 samples at 48 kHz, is made up by sleeps that
            // return at once.
            if (now > next + 10 * maximumPeriod)
                next = now; // far behind (a slow machine): start counting again
            std::this_thread::sleep_until (next);
        }
    });
}

void SessionHost::StopAudio()
{
    // The flag is read only between blocks, so the join may wait for one block and its sleep.
    m_audioRunning = false;
    if (m_audio.joinable())
        m_audio.join();
}

bool SessionHost::OpenAsOwner (const std::string& password, const std::string& link)
{
    m_engine->ownerPassword = password;
    return m_engine->Connect (link, EConnectionRole::owner, false);
}

bool SessionHost::JoinAsClient (const std::string& sessionId, const std::string& password)
{
    m_engine->clientPassword = password;
    return m_engine->Connect (RelayTestbed::InvitationLink (sessionId), EConnectionRole::client, false);
}

bool SessionHost::WaitForState (int state, std::chrono::milliseconds timeout)
{
    return testkit::runMessageLoopUntil ([&] { return m_engine->GetSession().GetState() == state; }, timeout);
}

bool SessionHost::StartSession (SessionHost& owner, SessionHost& client, const std::string& password)
{
    if (! owner.OpenAsOwner (password) || ! owner.WaitForState (kSessionConnected))
        return false;
    // The owner is connected by now, so its id can go into the client's invitation link.
    if (! client.JoinAsClient (owner.Engine().id.toStdString(), password) || ! client.WaitForState (kSessionConnected))
        return false;
    // Wants exactly one client, so an owner that already has another times out here.
    return testkit::runMessageLoopUntil ([&] {
        return owner.Engine().GetSession().GetClientsCount() == 1 && client.Tap().GetConfigCount() >= 1;
    }, 5s);
}
