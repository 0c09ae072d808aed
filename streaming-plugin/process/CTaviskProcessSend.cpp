// Send path of the engine: the audio thread queues host blocks with their header values; the
// "send" worker packs them (PCM) or cuts them into Opus frames and encodes them, and hands each
// packet to the transport.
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

bool IsPcmSendType (EStreamType type)
{
    return type == EStreamType::pcm32 || type == EStreamType::pcm16 || type == EStreamType::pcm24;
}

// Samples queued between two wakes of the send worker, at most.
constexpr size_t kSendWakeSamples = 32;
// Room in the send queue for two Opus frames of the longest kind the settings allow.
constexpr size_t kSendFrameRoom = 48000 * 120 / 1000;
} // namespace

CStreamPacket CTaviskProcess::GetPacketToSend (size_t payloadSize, int channels, EStreamType type) const
{
    CSendBlockInfo info;
    info.type = type;
    info.sampleRate = static_cast<uint32_t> (wanted.sampleRate.get());
    info.position = hostPosition.load (std::memory_order_relaxed);
    info.flags = static_cast<uint8_t> ((hostPlaying.load (std::memory_order_relaxed) ? kFlagHostPlaying : 0)
                                       | (hostRecording.load (std::memory_order_relaxed) ? kFlagHostRecording : 0)
                                       | (muteStream.load (std::memory_order_relaxed) ? kFlagSenderMuted : 0));
    return MakeSendPacket (payloadSize, channels, info);
}

CStreamPacket CTaviskProcess::MakeSendPacket (size_t payloadSize, int channels, const CSendBlockInfo& info) const
{
    CStreamPacket packet (info.type);
    packet.Create (payloadSize);
    packet.SetSampleRate (info.sampleRate);
    packet.SetChannels (static_cast<uint8_t> (channels));
    packet.SetSource (ESourceType::main);
    packet.SetPosition (info.position);
    packet.SetFlags (info.flags);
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
    if (channels <= 0 || first < 0 || first + channels > block.getNumChannels() || channels > 255)
        return;
    const int n = block.getNumSamples();
    if (n <= 0 || ! (IsPcmSendType (type) || IsOpusStreamType (type)))
        return; // "none", "integrity" and "speed" send nothing

    auto& s = main ? m_sendMain : m_sendTalkback;
    if (s.ring.GetChannels() != static_cast<size_t> (channels))
        return; // not prepared for this layout yet

    // The header is the block's own: the worker reads nothing that has moved on since.
    CSendBlockInfo info;
    info.type = type;
    info.samples = static_cast<uint32_t> (n);
    info.gain = gain;
    info.sampleRate = static_cast<uint32_t> (wanted.sampleRate.get());
    info.position = hostPosition.load (std::memory_order_relaxed);
    info.flags = static_cast<uint8_t> ((hostPlaying.load (std::memory_order_relaxed) ? kFlagHostPlaying : 0)
                                       | (hostRecording.load (std::memory_order_relaxed) ? kFlagHostRecording : 0)
                                       | (muteStream.load (std::memory_order_relaxed) ? kFlagSenderMuted : 0));
    if (! s.ring.Push (block, first, info) && ! WaitAndQueue (s, block, first, info))
    {
        droppedSendBlocks.fetch_add (1, std::memory_order_relaxed);
        return;
    }
    // Waking once per few samples keeps hosts that render a handful of samples per call from
    // waking the worker for every one of them.
    s.unsignalled += static_cast<size_t> (n);
    if (s.unsignalled >= kSendWakeSamples)
    {
        s.unsignalled = 0;
        m_sendWorker->Wake();
    }
}

bool CTaviskProcess::WaitAndQueue (SendSource& s, const juce::AudioBuffer<float>& block, int first,
                                   const CSendBlockInfo& info)
{
    // An offline render outruns any encoder; it has no deadline to miss, so it waits for room
    // rather than lose audio. A real-time render never waits.
    while (offlineRender.load (std::memory_order_relaxed))
    {
        const size_t before = s.ring.GetQueued();
        m_sendWorker->WaitForPass();
        if (s.ring.Push (block, first, info))
            return true;
        if (s.ring.GetQueued() >= before)
            return false; // the worker has stopped, or the block is longer than the queue
    }
    return false;
}

void CTaviskProcess::WaitForSend()
{
    m_sendWorker->WaitForPass();
}

size_t CTaviskProcess::GetPendingSendSamples (ESourceType source) const
{
    const auto& s = source == ESourceType::main ? m_sendMain : m_sendTalkback;
    return s.ring.GetQueued() + s.frameFill.load();
}

void CTaviskProcess::PrepareSendQueues()
{
    // Half a second of host audio beside two of the largest blocks and two Opus frames: room
    // for the worker to fall behind by a scheduling hiccup without losing a block.
    const auto rate = static_cast<size_t> (std::max (0.0, m_current.sampleRate.get()));
    const auto block = static_cast<size_t> (std::max (0, m_current.blockSize.get()));
    const size_t capacity = rate / 2 + 2 * block + 2 * kSendFrameRoom;
    for (auto* s : { &m_sendMain, &m_sendTalkback })
    {
        const int channels = s == &m_sendMain ? m_current.mainChannels.get() : m_current.sideChainChannels.get();
        s->ring.Init (static_cast<size_t> (std::max (0, channels)), capacity);
        s->frameFill = 0;
        s->unsignalled = 0;
    }
}

void CTaviskProcess::SendPass()
{
    DrainSource (ESourceType::main, m_sendMain);
    DrainSource (ESourceType::talkback, m_sendTalkback);
}

void CTaviskProcess::DrainSource (ESourceType source, SendSource& s)
{
    // Held for the whole pass: a rebuild of the bus map leaves this bus alone.
    std::shared_ptr<CBus> bus;
    CSendBlockInfo info;
    size_t taken = 0;
    while (s.ring.Front (info, taken))
    {
        const size_t left = info.samples - taken;
        if (IsPcmSendType (info.type))
        {
            SendPcm (source, s, info);
            s.ring.Take (left);
            continue;
        }
        if (! IsOpusStreamType (info.type))
        {
            s.ring.Take (left);
            continue;
        }
        if (bus == nullptr)
            bus = GetBus (source == ESourceType::main ? kMainBusId : kTalkbackSendBusId);
        if (bus->opus.GetEncoder() == nullptr)
            bus->opus.InitEncoder (48000, static_cast<int> (s.ring.GetChannels()), opusBandwidth, opusApplication,
                                   opusFrameDuration, CMyOpus::BitrateIndexForStreamType (static_cast<int> (info.type)),
                                   opusComplexityOffset, opusVbr, opusDtx);
        const auto frame = static_cast<size_t> (std::max (0, bus->opus.GetEncoderFrameSize()));
        if (frame == 0)
        {
            s.ring.Take (left); // no encoder for this channel count: nothing to send
            continue;
        }
        const size_t channels = s.ring.GetChannels();
        if (s.frame.size() != frame * channels)
        {
            s.frame.assign (frame * channels, 0.0f);
            s.frameFill = 0;
        }
        const size_t fill = s.frameFill.load (std::memory_order_relaxed);
        const size_t step = std::min (frame - fill, left);
        for (size_t c = 0; c < channels; ++c)
            s.ring.Copy (c, step, s.frame.data() + fill * channels + c, channels, info.gain);
        s.ring.Take (step);
        s.frameFill = fill + step;
        if (fill + step == frame)
        {
            // The frame goes out under the header of the block that completed it.
            SendOpusFrame (source, s, *bus, info);
            s.frameFill = 0;
        }
    }
}

void CTaviskProcess::SendPcm (ESourceType source, SendSource& s, const CSendBlockInfo& info)
{
    const size_t n = info.samples;
    const size_t channels = s.ring.GetChannels();
    const size_t width = info.type == EStreamType::pcm16 ? 2 : info.type == EStreamType::pcm24 ? 3 : 4;
    auto packet = MakeSendPacket (channels * n * width, static_cast<int> (channels), info);
    uint8_t* payload = packet.GetPayloadData();
    if (payload == nullptr)
        return;
    s.scratch.resize (n * sizeof (float));
    auto* samples = reinterpret_cast<float*> (s.scratch.data());
    for (size_t c = 0; c < channels; ++c)
    {
        s.ring.Copy (c, n, samples, 1, 1.0f);
        uint8_t* out = payload + c * n * width;
        if (info.type == EStreamType::pcm16)
            pcm::WritePcm16 (samples, n, info.gain, out);
        else if (info.type == EStreamType::pcm24)
            pcm::WritePcm24 (samples, n, info.gain, out);
        else
            pcm::WritePcm32 (samples, n, info.gain, out);
    }
    SendPacket (packet, source);
}

void CTaviskProcess::SendOpusFrame (ESourceType source, SendSource& s, CBus& bus, const CSendBlockInfo& info)
{
    const int frame = bus.opus.GetEncoderFrameSize();
    const int channels = static_cast<int> (s.ring.GetChannels());
    // An encoder for another channel count than the queue would read past the frame.
    if (bus.opus.GetEncoderChannels() != channels)
        return;
    const int capacity = OpusPacketCapacity (bus.opus.GetEncoderSettings().bitrate, frame, channels);
    auto packet = MakeSendPacket (static_cast<size_t> (capacity), channels, info);
    const int bytes = bus.opus.Encode (s.frame.data(), frame, packet.GetPayloadData(), capacity);
    if (bytes <= 0)
        return; // a frame the encoder refused is dropped
    packet.Resize (packet.GetPayloadOffset() + static_cast<size_t> (bytes));
    SendPacket (packet, source);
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
