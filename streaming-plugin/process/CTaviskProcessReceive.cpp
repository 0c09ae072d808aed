// Receive path of the engine: packets to buses (receive thread), buses to host blocks (audio thread).
#include "CTaviskProcess.h"

#include "LogText.h"
#include "PcmConversion.h"
#include "PeerInputLimits.h"

#include <algorithm>
#include <cmath>

namespace
{
// Talkback kept per peer: 2.5 s of audio at the local rate.
constexpr double kTalkbackRingSeconds = 2.5;
// Keys of received talkback buses lie at or above this (TalkbackBusKey).
constexpr uint64_t kFirstTalkbackKey = CTaviskProcess::TalkbackBusKey (0);
} // namespace

uint32_t CTaviskProcess::LocalRate (uint32_t fallback) const
{
    // The rings hold audio at the local rate once it is known; before that, as it arrives.
    const auto local = static_cast<uint32_t> (std::max (0.0, wanted.sampleRate.get()));
    return local != 0 ? local : fallback;
}

std::shared_ptr<CBus> CTaviskProcess::GetBus (uint64_t busId)
{
    std::lock_guard<std::recursive_mutex> lock (m_busLock);
    auto& bus = m_busMap[busId];
    if (bus == nullptr)
        bus = std::make_shared<CBus>();
    return bus;
}

void CTaviskProcess::SnapshotTalkbackBuses (std::vector<std::shared_ptr<CBus>>& out)
{
    out.clear();
    std::lock_guard<std::recursive_mutex> lock (m_busLock);
    for (const auto& [busId, bus] : m_busMap)
        if (busId >= kFirstTalkbackKey && bus != nullptr)
            out.push_back (bus);
}

void CTaviskProcess::RetireBus (std::shared_ptr<CBus> bus)
{
    if (bus == nullptr)
        return;
    std::lock_guard<std::mutex> lock (m_retiredLock);
    m_retiredBuses.push_back (std::move (bus));
}

void CTaviskProcess::ReleaseRetiredBuses()
{
    // Out of the map, a retired bus can be taken by nobody new: once the list holds its only
    // reference, no render holds it. The buses are destroyed after the lock is let go.
    std::vector<std::shared_ptr<CBus>> released;
    std::lock_guard<std::mutex> lock (m_retiredLock);
    for (auto& bus : m_retiredBuses)
        if (bus.use_count() == 1)
            released.push_back (std::move (bus));
    if (! released.empty())
        m_retiredBuses.erase (std::remove (m_retiredBuses.begin(), m_retiredBuses.end(), nullptr), m_retiredBuses.end());
}

void CTaviskProcess::InitMainBus()
{
    std::lock_guard<std::recursive_mutex> lock (m_busLock);
    for (auto& entry : m_busMap)
        RetireBus (std::move (entry.second));
    m_busMap.clear();
    m_extraBusRefusalLogged = false;
    auto bus = GetBus (kMainBusId);
    const unsigned block = static_cast<unsigned> (std::max (0, m_remote.blockSize.get()));
    const double rate = m_remote.sampleRate;
    if (block != 0 && rate > 0)
    {
        // Counted in samples at the local rate (the ring holds resampled audio), whatever the
        // lengths of the packets: the owner's host may render far less than it announced, and
        // Opus arrives in frames of its own. The start threshold always fits with 2 s to spare.
        const double local = LocalRate (static_cast<uint32_t> (rate));
        const double latency = std::max (0, m_remote.latencyMs.get());
        const auto samples = static_cast<size_t> (std::ceil (local * (latency + std::max (latency, 2000.0)) / 1000.0));
        const int channels = std::max (0, m_remote.mainChannels.get());
        bus->receiveRing.InitSamples (samples, static_cast<size_t> (channels), false);
        mainPlaybackThreshold = static_cast<uint32_t> (std::ceil (latency * wanted.sampleRate.get() / 1000.0));
        bus->opus.InitDecoder (48000, channels);
        const int prepared = std::max ({ wanted.blockSize.get(), m_current.blockSize.get(), 0 });
        bus->popScratch.setSize (channels, prepared, false, false, true);
    }

    bus->resampler.Close();
    const int inputs = MainInputChannels();
    if (inputs > 0)
        bus->resampler.Init (inputs);
}

void CTaviskProcess::OnRemoteAudioConfig (EStreamType type, double sampleRate, unsigned channels, unsigned blockSize,
                                          unsigned latencyMs)
{
    // Runs on the transport's event loop: nothing a peer announces may end it.
    try
    {
        ApplyRemoteAudioConfig (type, sampleRate, channels, blockSize, latencyMs);
        ReleaseRetiredBuses();
    }
    catch (const std::exception& e)
    {
        ++refusedConfigCount;
        LogText ("Error", "Remote audio configuration not applied: %s", e.what());
    }
}

void CTaviskProcess::ApplyRemoteAudioConfig (EStreamType type, double sampleRate, unsigned channels, unsigned blockSize,
                                             unsigned latencyMs)
{
    CAudioConfig incoming;
    incoming.streamType = type;
    incoming.talkbackStreamType = EStreamType::opus128;
    incoming.sampleRate = sampleRate;
    incoming.mainChannels = static_cast<int> (std::min<unsigned> (channels, 0x7fffffff));
    incoming.sideChainChannels = 0;
    incoming.blockSize = static_cast<int> (std::min<unsigned> (blockSize, 0x7fffffff));
    incoming.latencyMs = static_cast<int> (std::min<unsigned> (latencyMs, 0x7fffffff));

    if (! peer_limits::SampleRateOk (sampleRate) || ! peer_limits::ChannelsOk (channels)
        || ! peer_limits::BlockSizeOk (blockSize) || latencyMs > peer_limits::kMaxLatencyMs)
    {
        ++refusedConfigCount;
        if (! m_haveRefusedConfig || m_lastRefusedConfig != incoming)
            LogText ("Error", "Refused remote audio configuration: %.0f Hz, %u channels, block %u, latency %u ms",
                     sampleRate, channels, blockSize, latencyMs);
        m_lastRefusedConfig = incoming;
        m_haveRefusedConfig = true;
        return;
    }
    if (m_remote == incoming)
        return;
    m_remote = incoming;
    InitMainBus(); // the fresh bus 0 waits for the threshold before it plays
    mainPlaybackThreshold = static_cast<uint32_t> (std::ceil (latencyMs * wanted.sampleRate.get() / 1000.0));
}

void CTaviskProcess::RefusePacket (CBus* bus, const char* why, unsigned busId)
{
    ++refusedPacketCount;
    auto& flag = bus != nullptr ? bus->refusalLogged : m_extraBusRefusalLogged;
    if (! flag.exchange (true))
        LogText ("Error", "Refused audio packets for bus %u: %s", busId, why);
}

void CTaviskProcess::OnData (std::vector<uint8_t> bytes)
{
    // Runs on the transport's event loop: nothing a peer sends may end it.
    try
    {
        ReceivePacket (bytes);
        ReleaseRetiredBuses();
    }
    catch (const std::exception& e)
    {
        RefusePacket (nullptr, e.what(), 0);
    }
}

void CTaviskProcess::ReceivePacket (std::vector<uint8_t>& bytes)
{
    packetReceived = true;
    CStreamPacket packet;
    if (! packet.Apply (bytes) || ! packet.IsValid())
        return;

    const bool main = packet.GetSource() == static_cast<uint8_t> (ESourceType::main);
    if (main)
    {
        remoteHostPosition = packet.GetPosition();
        remoteFlags = packet.GetFlags();
    }
    else
    {
        talkbackReceived = true;
    }

    const uint32_t relayId = main ? 0u : packet.GetBusId();
    const uint64_t busId = main ? uint64_t { kMainBusId } : TalkbackBusKey (relayId);

    const uint32_t rate = packet.GetSampleRate();
    const unsigned channels = packet.GetChannels();
    std::shared_ptr<CBus> bus;
    {
        std::lock_guard<std::recursive_mutex> lock (m_busLock);
        auto it = m_busMap.find (busId);
        if (it != m_busMap.end())
            bus = it->second;
    }
    if (! peer_limits::SampleRateOk (rate) || ! peer_limits::ChannelsOk (channels))
    {
        RefusePacket (bus.get(), "sample rate or channel count out of range", relayId);
        return;
    }

    if (main && bus == nullptr)
    {
        bus = GetBus (busId);
    }
    else if (! main && (bus == nullptr || bus->receiveRing.GetCapacity() == 0 || bus->receiveRing.GetChannels() != channels))
    {
        // A new talkback source, or one that changed its channel count: a bus made whole for it
        // goes into the map. The audio thread keeps the bus it took for its current block; no
        // ring or decoder it may be reading is touched.
        auto fresh = MakeTalkbackBus (rate, channels);
        std::lock_guard<std::recursive_mutex> lock (m_busLock);
        if (bus == nullptr)
        {
            size_t talkbackBuses = 0;
            for (const auto& entry : m_busMap)
                talkbackBuses += entry.first >= kFirstTalkbackKey;
            if (talkbackBuses >= peer_limits::kMaxTalkbackBuses)
            {
                RefusePacket (nullptr, "too many talkback sources", relayId);
                return;
            }
        }
        auto& entry = m_busMap[busId];
        RetireBus (std::move (entry));
        entry = fresh;
        bus = fresh;
    }

    auto& block = bus->decodeScratch;
    if (! DecodePayload (packet, busId, *bus, block) || block.getNumSamples() == 0)
        return; // empty blocks carry nothing to queue
    if (ResampleIfNeeded (*bus, rate, block))
    {
        const auto& out = bus->resampledScratch;
        const auto resampledChannels = static_cast<size_t> (bus->resampler.GetChannels());
        bus->receiveRing.WriteInterleaved (out.data(), out.size() / resampledChannels, resampledChannels);
    }
    else
    {
        bus->receiveRing.Write (block);
    }
}

std::shared_ptr<CBus> CTaviskProcess::MakeTalkbackBus (uint32_t packetRate, unsigned channels) const
{
    auto bus = std::make_shared<CBus>();
    const auto capacity = static_cast<size_t> (std::ceil (LocalRate (packetRate) * kTalkbackRingSeconds));
    bus->receiveRing.InitSamples (capacity, channels, false);
    bus->opus.InitDecoder (48000, static_cast<int> (channels));
    const int prepared = std::max ({ wanted.blockSize.get(), m_current.blockSize.get(), 0 });
    bus->popScratch.setSize (static_cast<int> (channels), prepared, false, false, true);
    bus->resampler.Init (static_cast<int> (channels));
    return bus;
}

bool CTaviskProcess::DecodePayload (const CStreamPacket& packet, uint64_t busId, CBus& bus,
                                    juce::AudioBuffer<float>& block)
{
    const int channels = packet.GetChannels();
    const uint8_t* payload = packet.GetPayloadData();
    const size_t size = payload != nullptr ? packet.GetPayloadSize() : 0;
    const auto type = packet.GetStreamType();

    auto decodePcm = [&] (size_t width, void (*read) (const uint8_t*, size_t, float*)) {
        const size_t frames = size / (static_cast<size_t> (channels) * width);
        if (frames == 0)
            return false;
        block.setSize (channels, static_cast<int> (frames), false, false, true);
        for (int c = 0; c < channels; ++c)
            read (payload + static_cast<size_t> (c) * frames * width, frames, block.getWritePointer (c));
        return true;
    };

    switch (type)
    {
        case EStreamType::pcm32:
        case EStreamType::integrity:
            return decodePcm (4, pcm::ReadPcm32);
        case EStreamType::pcm16:
            return decodePcm (2, pcm::ReadPcm16);
        case EStreamType::pcm24:
            return decodePcm (3, pcm::ReadPcm24);
        case EStreamType::opus512:
        case EStreamType::opus256:
        case EStreamType::opus128:
        {
            std::shared_ptr<CBus> current;
            {
                std::lock_guard<std::recursive_mutex> lock (m_busLock);
                auto it = m_busMap.find (busId);
                if (it != m_busMap.end())
                    current = it->second;
            }
            if (current.get() != &bus || bus.opus.GetDecoderSampleRate() == 0)
                return false;
            // The decoder was made for the announced channel count; another count is not ours to decode.
            if (bus.opus.GetDecoderChannels() != channels)
            {
                RefusePacket (&bus, "Opus channel count differs from the decoder's", static_cast<unsigned> (busId & 0xffffffffu));
                return false;
            }
            return bus.opus.Decode (payload, size, block) > 0;
        }
        default:
            return false; // "speed" and unknown types carry no audio
    }
}

bool CTaviskProcess::ResampleIfNeeded (CBus& bus, uint32_t packetRate, const juce::AudioBuffer<float>& block)
{
    const auto local = static_cast<uint32_t> (wanted.sampleRate.get());
    if (packetRate == local || packetRate == 0 || local == 0 || ! bus.resampler.IsValid())
        return false;
    const int channels = bus.resampler.GetChannels();
    const int frames = block.getNumSamples();
    if (frames == 0)
        return false;
    // The converter's channels: the block's common ones, silence for the rest. Every input frame
    // is consumed, however short the packet, so nothing is lost or repeated between packets.
    auto& in = bus.interleavedScratch;
    in.resize (static_cast<size_t> (channels) * static_cast<size_t> (frames));
    for (int c = 0; c < channels; ++c)
    {
        const float* src = c < block.getNumChannels() ? block.getReadPointer (c) : nullptr;
        for (int i = 0; i < frames; ++i)
            in[static_cast<size_t> (i) * static_cast<size_t> (channels) + static_cast<size_t> (c)] = src != nullptr ? src[i] : 0.0f;
    }
    const double ratio = static_cast<double> (local) / static_cast<double> (packetRate);
    // On failure the block stays at the packet's rate.
    return bus.resampler.Process (in.data(), static_cast<size_t> (frames), ratio, bus.resampledScratch);
}

bool CTaviskProcess::PopAndSetBuffer (CBus& bus, juce::AudioBuffer<float>& output, int channels, bool replace)
{
    auto& ring = bus.receiveRing;
    const int n = output.getNumSamples();
    // Hosts may render shorter blocks than prepared: take what this block needs. A longer block
    // than prepared has no scratch ready and takes nothing.
    if (n <= 0 || n > m_current.blockSize.get())
        return false;
    if (ring.IsEmpty() || ring.GetAvailable() < static_cast<size_t> (n))
        return false;
    const int ringChannels = static_cast<int> (ring.GetChannels());
    auto& block = bus.popScratch;
    block.setSize (ringChannels, n, false, false, true);
    if (! ring.Read (block, static_cast<size_t> (n)))
        return false;

    const int outChannels = std::min (channels, output.getNumChannels());
    auto put = [&] (int dest, int src, float gain) {
        if (replace)
            output.copyFromWithRamp (dest, 0, block.getReadPointer (src), n, gain, gain);
        else
            output.addFrom (dest, 0, block, src, 0, n, gain);
    };
    if (ringChannels == 1 && channels == 2)
    {
        for (int i = 0; i < outChannels; ++i)
            put (i, 0, 0.5f);
        return true;
    }
    for (int i = 0; i < outChannels; ++i)
    {
        if (i < ringChannels)
            put (i, i, 1.0f);
        else if (replace)
            output.clear (i, 0, n);
    }
    return true;
}

void CTaviskProcess::CopyBinaryIntoAudioBuffer (const CPacket& packet, juce::AudioBuffer<float>& target, int channels,
                                                bool interleaved)
{
    const uint8_t* payload = packet.GetPayloadData();
    const size_t size = payload != nullptr ? packet.GetPayloadSize() : 0;
    const size_t frames = channels > 0 ? size / (static_cast<size_t> (channels) * 4) : 0;
    if (target.getNumChannels() != channels || target.getNumSamples() != static_cast<int> (frames))
        target.setSize (std::max (0, channels), static_cast<int> (frames));
    const auto* in = reinterpret_cast<const float*> (payload);
    for (int c = 0; c < channels && frames > 0; ++c)
    {
        float* out = target.getWritePointer (c);
        for (size_t i = 0; i < frames; ++i)
            out[i] = interleaved ? in[i * static_cast<size_t> (channels) + static_cast<size_t> (c)]
                                 : in[static_cast<size_t> (c) * frames + i];
    }
}
