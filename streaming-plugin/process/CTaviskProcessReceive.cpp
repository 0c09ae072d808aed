// Receive path of the engine: packets to buses (receive thread), buses to host blocks (audio thread).
#include "CTaviskProcess.h"

#include "LogText.h"
#include "PcmConversion.h"
#include "PeerInputLimits.h"

#include <algorithm>
#include <cmath>

namespace
{
// Samples per channel of one Opus frame as this engine sends them (20 ms at the nominal 48 kHz).
constexpr unsigned kOpusFrameSamples = 960;
} // namespace

std::shared_ptr<CBus> CTaviskProcess::GetBus (unsigned busId)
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
        if (busId != kMainBusId && bus != nullptr)
            out.push_back (bus);
}

void CTaviskProcess::InitMainBus()
{
    std::lock_guard<std::recursive_mutex> lock (m_busLock);
    m_busMap.clear();
    m_extraBusRefusalLogged = false;
    auto bus = GetBus (kMainBusId);
    const int inputs = MainInputChannels();
    if (wanted.blockSize.get() != 0)
        bus->sendRing.Init (kSendRingSlots, static_cast<size_t> (inputs), false, true);

    const unsigned block = static_cast<unsigned> (std::max (0, m_remote.blockSize.get()));
    const double rate = m_remote.sampleRate;
    if (block != 0 && rate > 0)
    {
        const double latency = std::max (0, m_remote.latencyMs.get());
        const auto samples = static_cast<uint64_t> (std::ceil (rate * (latency + std::max (latency, 2000.0)) / 1000.0));
        // Opus arrives in 960-sample frames whatever the owner's block size: count slots in frames
        // then, so the ring can reach the start threshold.
        const unsigned perSlot = IsOpusStreamType (m_remote.streamType) ? std::min (block, kOpusFrameSamples) : block;
        const int channels = std::max (0, m_remote.mainChannels.get());
        bus->receiveRing.Init (static_cast<size_t> (samples / perSlot), static_cast<size_t> (channels), false, false);
        bus->opus.InitDecoder (48000, channels);
        const int prepared = std::max ({ wanted.blockSize.get(), m_current.blockSize.get(), 0 });
        bus->popScratch.setSize (channels, prepared, false, false, true);
    }

    bus->resampler.Close();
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
        || blockSize < peer_limits::kMinBlockSize || blockSize > peer_limits::kMaxBlockSize
        || latencyMs > peer_limits::kMaxLatencyMs)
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
    InitMainBus();
    mainPlaybackThreshold = static_cast<uint32_t> (std::ceil (latencyMs * wanted.sampleRate.get() / 1000.0));
    mainPlaybackStarted = false;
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

    unsigned busId = kMainBusId;
    if (! main)
    {
        busId = packet.GetBusId();
        if (busId == kMainBusId)
            busId = kUnassignedTalkbackBusId; // never mixed into the main programme
    }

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
        RefusePacket (bus.get(), "sample rate or channel count out of range", busId);
        return;
    }

    if (main && bus == nullptr)
    {
        bus = GetBus (busId);
    }
    else if (! main && (bus == nullptr || bus->receiveRing.GetSlotCount() == 0 || bus->receiveRing.GetChannels() == 0))
    {
        // A new talkback source: its bus is made whole before the audio thread can see it.
        auto fresh = bus != nullptr ? bus : std::make_shared<CBus>();
        fresh->receiveRing.Init ((rate * 2500u) / 64000u, channels, false, false);
        fresh->opus.InitDecoder (48000, static_cast<int> (channels));
        const int prepared = std::max ({ wanted.blockSize.get(), m_current.blockSize.get(), 0 });
        fresh->popScratch.setSize (static_cast<int> (channels), prepared, false, false, true);
        if (! fresh->resampler.IsValid())
            fresh->resampler.Init (static_cast<int> (channels));
        if (bus == nullptr)
        {
            std::lock_guard<std::recursive_mutex> lock (m_busLock);
            size_t talkbackBuses = 0;
            for (const auto& entry : m_busMap)
                talkbackBuses += entry.first != kMainBusId && entry.first != kTalkbackSendBusId;
            if (talkbackBuses >= peer_limits::kMaxTalkbackBuses)
            {
                RefusePacket (nullptr, "too many talkback sources", busId);
                return;
            }
            auto& slot = m_busMap[busId];
            if (slot == nullptr)
                slot = fresh;
            bus = slot;
        }
    }

    juce::AudioBuffer<float> block;
    if (! DecodePayload (packet, busId, *bus, block))
        return;
    ResampleIfNeeded (*bus, rate, block);
    if (block.getNumSamples() == 0)
        return; // empty blocks would only take a slot
    bus->receiveRing.Push (std::move (block));
}

bool CTaviskProcess::DecodePayload (const CStreamPacket& packet, unsigned busId, CBus& bus,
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
        block.setSize (channels, static_cast<int> (frames));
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
                RefusePacket (&bus, "Opus channel count differs from the decoder's", busId);
                return false;
            }
            return bus.opus.Decode (payload, size, block) > 0;
        }
        default:
            return false; // "speed" and unknown types carry no audio
    }
}

void CTaviskProcess::ResampleIfNeeded (CBus& bus, uint32_t packetRate, juce::AudioBuffer<float>& block)
{
    const auto local = static_cast<uint32_t> (wanted.sampleRate.get());
    if (packetRate == local || packetRate == 0 || local == 0 || ! bus.resampler.IsValid())
        return;
    const int channels = bus.resampler.GetChannels();
    const int frames = block.getNumSamples();
    if (frames == 0)
        return;
    if (block.getNumChannels() != channels)
    {
        // Keep the common channels, add silent ones.
        block.setSize (channels, frames, true, true, false);
    }
    auto& in = bus.interleavedScratch;
    in.resize (static_cast<size_t> (channels) * static_cast<size_t> (frames));
    for (int c = 0; c < channels; ++c)
    {
        const float* src = block.getReadPointer (c);
        for (int i = 0; i < frames; ++i)
            in[static_cast<size_t> (i) * static_cast<size_t> (channels) + static_cast<size_t> (c)] = src[i];
    }
    const double ratio = static_cast<double> (local) / static_cast<double> (packetRate);
    auto& out = bus.resampledScratch;
    if (! bus.resampler.Process (in.data(), static_cast<size_t> (frames), ratio, out))
        return; // stays at the packet's rate
    const int produced = static_cast<int> (out.size() / static_cast<size_t> (channels));
    block.setSize (channels, produced, false, false, true);
    for (int c = 0; c < channels; ++c)
    {
        float* dst = block.getWritePointer (c);
        for (int i = 0; i < produced; ++i)
            dst[i] = out[static_cast<size_t> (i) * static_cast<size_t> (channels) + static_cast<size_t> (c)];
    }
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
