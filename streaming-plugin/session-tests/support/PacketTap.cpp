/*
 * Forwards each callback to the target and keeps a record of every data message for tests to
 * query. OnData parses a copy, hands the original on, then appends the record under the mutex,
 * which the query methods and Clear also take. The configuration count is a separate atomic that
 * Clear leaves as it is.
 */
#include "PacketTap.h"

#include "CStreamPacket.h"

#include <opus/opus.h>

#include <chrono>

PacketTap::PacketTap (CMyRtcCallback& target) : m_target (target)
{
    // Room for 4096 records before an append has to reallocate on the delivering thread.
    m_arrivals.reserve (4096);
}

void PacketTap::OnUpdateState()
{
    m_target.OnUpdateState();
}

void PacketTap::OnLog (int level, std::string text)
{
    m_target.OnLog (level, std::move (text));
}

namespace
{
// Samples per channel a packet carries: PCM from its size, Opus from its frame headers.
size_t PayloadSamples (const CStreamPacket& packet)
{
    const size_t channels = packet.GetChannels();
    const uint8_t* payload = packet.GetPayloadData();
    const size_t size = payload != nullptr ? packet.GetPayloadSize() : 0;
    // Zero channels would make the PCM cases below divide by zero.
    if (channels == 0 || size == 0)
        return 0;
    switch (packet.GetStreamType())
    {
        case EStreamType::pcm32:
        case EStreamType::integrity:
            // Four bytes per sample: 3840 bytes in 2 channels give 3840 / 8 = 480.
            return size / (channels * 4);
        case EStreamType::pcm24:
            return size / (channels * 3);
        case EStreamType::pcm16:
            return size / (channels * 2);
        case EStreamType::opus512:
        case EStreamType::opus256:
        case EStreamType::opus128:
        {
            // Counted in 48 kHz samples, so a 20 ms packet gives 960; a negative result is an
            // error code and becomes 0.
            const int n = opus_packet_get_nb_samples (payload, static_cast<opus_int32> (size), 48000);
            return n > 0 ? static_cast<size_t> (n) : 0;
        }
        default:
            return 0;
    }
}
} // namespace

void PacketTap::OnData (std::vector<uint8_t> bytes)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Zeroed, so a message that Apply rejects is still noted, with its time and size but source 0.
    Arrival a {};
    a.arrivedNs = std::chrono::duration_cast<std::chrono::nanoseconds> (now).count();
    a.bytes = bytes.size();
    {
        // A copy: the engine takes the bytes over.
        std::vector<uint8_t> copy (bytes);
        CStreamPacket packet;
        if (packet.Apply (copy))
        {
            a.source = packet.GetSource();
            a.streamType = static_cast<uint8_t> (packet.GetStreamType());
            a.channels = packet.GetChannels();
            a.sampleRate = packet.GetSampleRate();
            a.busId = packet.GetBusId();
            a.position = packet.GetPosition();
            a.samples = PayloadSamples (packet);
        }
    }
    // The engine has the packet before the test can see it was noted.
    m_target.OnData (std::move (bytes));
    // Taken only after forwarding, so the target's handler never runs with the mutex held.
    std::lock_guard<std::mutex> lock (m_mutex);
    m_arrivals.push_back (a);
}

void PacketTap::OnChat (const std::string& text)
{
    m_target.OnChat (text);
}

void PacketTap::OnRemoteAudioConfig (EStreamType type, double sampleRate, unsigned channels, unsigned blockSize,
                                     unsigned latencyMs)
{
    m_target.OnRemoteAudioConfig (type, sampleRate, channels, blockSize, latencyMs);
    // Counted after the call, so whoever sees the count rise knows the target's handler has
    // returned.
    ++m_configs;
}

uint64_t PacketTap::Samples (uint8_t source) const
{
    std::lock_guard<std::mutex> lock (m_mutex);
    uint64_t total = 0;
    for (const auto& a : m_arrivals)
        if (a.source == source)
            total += a.samples;
    return total;
}

std::vector<PacketTap::Arrival> PacketTap::Arrivals() const
{
    std::lock_guard<std::mutex> lock (m_mutex);
    return m_arrivals;
}

size_t PacketTap::Count (uint8_t source) const
{
    std::lock_guard<std::mutex> lock (m_mutex);
    size_t n = 0;
    for (const auto& a : m_arrivals)
        n += a.source == source;
    return n;
}

void PacketTap::Clear()
{
    std::lock_guard<std::mutex> lock (m_mutex);
    m_arrivals.clear();
}
