// Send path of the engine: host blocks to stream packets to the transport (audio thread).
#include "CTaviskProcess.h"

#include "PcmConversion.h"

#include <algorithm>
#include <cstring>

namespace
{
// Largest packet one Opus stream can make for one frame, plus its self-delimiting length bytes.
constexpr int kMaxBytesPerStream = 1275 + 2;

// Payload bytes one multistream frame may take: what the bit rate spends in the frame's duration,
// plus room for the length bytes in front of every stream but the last. A tighter cap would
// leave the last streams of the frame without bytes at high rates. Auto and maximum rates
// (not positive) get the largest packet every stream can make.
int OpusPacketCapacity (int bitrate, int frameSamples, int channels)
{
    const int streams = std::max (1, channels);
    const int largest = kMaxBytesPerStream * streams;
    if (bitrate <= 0)
        return largest;
    constexpr int64_t kEncoderRate = 48000;
    const int64_t spent = (static_cast<int64_t> (bitrate) * frameSamples + 8 * kEncoderRate - 1) / (8 * kEncoderRate);
    return static_cast<int> (std::min<int64_t> (largest, spent + 2 * streams));
}
} // namespace

CStreamPacket CTaviskProcess::GetPacketToSend (size_t payloadSize, int channels, EStreamType type) const
{
    CStreamPacket packet (type);
    packet.Create (payloadSize);
    packet.SetSampleRate (static_cast<uint32_t> (wanted.sampleRate.get()));
    packet.SetChannels (static_cast<uint8_t> (channels));
    packet.SetSource (ESourceType::main);
    packet.SetPosition (hostPosition.load (std::memory_order_relaxed));
    uint8_t flags = 0;
    if (hostPlaying.load (std::memory_order_relaxed))
        flags |= kFlagHostPlaying;
    if (hostRecording.load (std::memory_order_relaxed))
        flags |= kFlagHostRecording;
    if (muteStream.load (std::memory_order_relaxed))
        flags |= kFlagSenderMuted;
    packet.SetFlags (flags);
    return packet;
}

void CTaviskProcess::CopyBufferIntoBinary (const juce::AudioBuffer<float>& buffer, int firstChannel, int channels,
                                           CPacket& target, bool interleaved, float gain) const
{
    const int n = buffer.getNumSamples();
    auto packet = GetPacketToSend (static_cast<size_t> (channels) * static_cast<size_t> (n) * 4, channels, EStreamType::pcm32);
    auto bytes = packet.TakeData();
    target.Apply (bytes);
    target.SetStreamType (EStreamType::pcm32);
    auto* out = reinterpret_cast<float*> (target.GetPayloadData());
    if (out == nullptr)
        return;
    for (int c = 0; c < channels; ++c)
    {
        const float* in = buffer.getReadPointer (firstChannel + c);
        if (interleaved)
            for (int i = 0; i < n; ++i)
                out[static_cast<size_t> (i) * static_cast<size_t> (channels) + static_cast<size_t> (c)] = in[i] * gain;
        else
            pcm::WritePcm32 (in, static_cast<size_t> (n), gain,
                             reinterpret_cast<uint8_t*> (out + static_cast<size_t> (c) * static_cast<size_t> (n)));
    }
}

void CTaviskProcess::ProcessAndSend (const juce::AudioBuffer<float>& block, ESourceType source)
{
    const bool main = source == ESourceType::main;
    // The main programme uses the type in force, which is what the configuration message
    // announced to the peers. Talkback is never announced (peers read its type from each
    // packet), so it follows the wanted type at once; its encoder keeps the bit rate it was
    // made with until the next reset recreates it.
    const EStreamType type = main ? m_current.streamType.get() : wanted.talkbackStreamType.get();
    const int channels = main ? m_current.mainChannels.get() : m_current.sideChainChannels.get();
    const int first = main ? 0 : m_current.mainChannels.get();
    const float gain = main ? (muteStream.load (std::memory_order_relaxed) ? 0.0f : 1.0f)
                            : muteGainTalkbackSend.load (std::memory_order_relaxed);

    // A block without the configured channels (a layout change not yet prepared) sends nothing.
    if (channels < 0 || first < 0 || first + channels > block.getNumChannels() || channels > 255)
        return;
    const int n = block.getNumSamples();

    switch (type)
    {
        case EStreamType::pcm32:
        {
            CStreamPacket packet;
            CopyBufferIntoBinary (block, first, channels, packet, false, gain);
            SendPacket (packet, source);
            return;
        }
        case EStreamType::pcm16:
        case EStreamType::pcm24:
        {
            const size_t width = type == EStreamType::pcm16 ? 2 : 3;
            auto packet = GetPacketToSend (static_cast<size_t> (channels) * static_cast<size_t> (n) * width, channels, type);
            uint8_t* payload = packet.GetPayloadData();
            for (int c = 0; c < channels && payload != nullptr; ++c)
            {
                uint8_t* out = payload + static_cast<size_t> (c) * static_cast<size_t> (n) * width;
                if (type == EStreamType::pcm16)
                    pcm::WritePcm16 (block.getReadPointer (first + c), static_cast<size_t> (n), gain, out);
                else
                    pcm::WritePcm24 (block.getReadPointer (first + c), static_cast<size_t> (n), gain, out);
            }
            SendPacket (packet, source);
            return;
        }
        case EStreamType::opus512:
        case EStreamType::opus256:
        case EStreamType::opus128:
            SendOpus (block, source, type, channels, first, gain);
            return;
        default:
            return; // "none", "integrity" and "speed" send nothing
    }
}

void CTaviskProcess::SendOpus (const juce::AudioBuffer<float>& block, ESourceType source, EStreamType type,
                               int channels, int first, float gain)
{
    const int n = block.getNumSamples();
    // The ring keeps the block itself, so each block needs a buffer of its own.
    juce::AudioBuffer<float> temp (channels, n);
    if (block.hasBeenCleared())
    {
        temp.clear();
    }
    else
    {
        for (int c = 0; c < channels; ++c)
            temp.copyFrom (c, 0, block, first + c, 0, n);
        if (gain != 1.0f)
            temp.applyGain (gain);
    }

    // Held for the whole call: a rebuild of the bus map leaves this bus alone.
    const auto bus = GetBus (source == ESourceType::main ? kMainBusId : kTalkbackSendBusId);
    if (bus->sendRing.GetChannels() == 0 || bus->sendRing.GetSlotCount() == 0)
        bus->sendRing.Init (kSendRingSlots, static_cast<size_t> (channels), false, true);
    if (bus->opus.GetEncoder() == nullptr)
        bus->opus.InitEncoder (48000, channels, opusBandwidth, opusApplication, opusFrameDuration,
                               CMyOpus::BitrateIndexForStreamType (static_cast<int> (type)), opusComplexityOffset,
                               opusVbr, opusDtx);
    bus->sendRing.Push (std::move (temp));

    const int frame = bus->opus.GetEncoderFrameSize();
    const size_t ringChannels = bus->sendRing.GetChannels();
    if (frame <= 0)
        return;
    auto& scratch = bus->frameScratch;
    const size_t needed = static_cast<size_t> (frame) * ringChannels;
    if (scratch.size() < needed)
        scratch.resize (needed);

    while (! bus->sendRing.IsEmpty() && bus->sendRing.GetAvailable() >= static_cast<size_t> (frame))
    {
        if (! bus->sendRing.Read (scratch.data(), static_cast<size_t> (frame)))
            break;
        // An encoder for another channel count than the ring would read past the frame.
        if (static_cast<size_t> (bus->opus.GetEncoderChannels()) != ringChannels)
            continue;
        const int capacity = OpusPacketCapacity (bus->opus.GetEncoderSettings().bitrate, frame, channels);
        auto packet = GetPacketToSend (static_cast<size_t> (capacity), channels, type);
        const int bytes = bus->opus.Encode (scratch.data(), frame, packet.GetPayloadData(), capacity);
        if (bytes <= 0)
            continue; // a frame the encoder refused is dropped
        packet.Resize (packet.GetPayloadOffset() + static_cast<size_t> (bytes));
        SendPacket (packet, source);
    }
}

void CTaviskProcess::SendPacket (CStreamPacket& packet, ESourceType source)
{
    packet.SetSource (source);
    auto transport = m_session->GetTransport();
    if (transport == nullptr)
        return; // not connected yet: the packet is dropped
    try
    {
        transport->Send (packet.TakeData());
    }
    catch (...)
    {
        // A failed send loses this packet only.
    }
}
