/*
 * Plays the relay for one connection at a time. Drive queues a transport and wakes Run, which
 * takes it out and lets DriveOne report the connection, send status and configuration, stream
 * packets and act out the ending chosen by the session's index. The session is reached through the
 * transport's callback pointer, and a null pointer means it has detached, which also ends the
 * streaming. One mutex guards the queue and the stop flag, while the counters and the busy flag
 * are atomics that can be read without it.
 */
#include "SessionDriver.h"

#include <CStreamPacket.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>

namespace
{
using namespace std::chrono_literals;

constexpr int kFrames = 480;        // 10 ms at 48 kHz per packet
constexpr uint32_t kRate = 48000;
constexpr uint32_t kTalkbackBus = 7; // the bus id the relay gave one talking client

// A pcm32 packet of planar floats: a quiet ramp on every channel.
std::vector<uint8_t> MakeAudioPacket (ESourceType source, int channels, uint32_t busId, int64_t position)
{
    // Two channels make 960 floats, or 3840 payload bytes: channel 0 in the first 480, channel 1
    // in the next.
    std::vector<float> samples (static_cast<size_t> (channels * kFrames));
    // The modulo restarts the ramp for each channel; it climbs from 0 to just under 0.25.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.25f * static_cast<float> (i % kFrames) / kFrames;
    CStreamPacket packet (EStreamType::pcm32);
    packet.Create (samples.size() * sizeof (float));
    packet.SetSource (source);
    packet.SetChannels (static_cast<uint8_t> (channels));
    packet.SetSampleRate (kRate);
    packet.SetBusId (busId);
    packet.SetPosition (position);
    std::memcpy (packet.GetPayloadData(), samples.data(), samples.size() * sizeof (float));
    return packet.TakeData();
}

// Delivers one event to the session attached to `transport`, when one still is.
template <typename Fn>
void Deliver (JobTransport& transport, Fn&& fn)
{
    // Loaded once, so the null test and the call use the same pointer value.
    if (auto* callback = transport.callback.load())
        fn (*callback);
}

bool Attached (const JobTransport& transport) { return transport.callback.load() != nullptr; }
} // namespace

// m_thread is the last member declared, so the mutex, queue and flags exist before Run touches
// them.
SessionDriver::SessionDriver() : m_thread ([this] { Run(); })
{
}

SessionDriver::~SessionDriver()
{
    {
        // Set under the mutex so that Run cannot miss the wake-up between testing its condition
        // and going to sleep.
        std::lock_guard<std::mutex> lock (m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SessionDriver::Drive (std::shared_ptr<JobTransport> transport)
{
    {
        std::lock_guard<std::mutex> lock (m_mutex);
        m_queue.push_back (std::move (transport));
        // Raised under the same lock as the push; Run recomputes it under that lock too, so a
        // connection queued while another finishes keeps the driver busy.
        m_busy = true;
    }
    m_wake.notify_all();
}

void SessionDriver::Run()
{
    for (int index = 0;; ++index)
    {
        std::shared_ptr<JobTransport> transport;
        {
            std::unique_lock<std::mutex> lock (m_mutex);
            m_wake.wait (lock, [this] { return m_stop || ! m_queue.empty(); });
            // Stopping wins over connections still in the queue; they are not driven.
            if (m_stop)
                return;
            transport = std::move (m_queue.front());
            m_queue.pop_front();
        }
        // Runs without the mutex: DriveOne takes it in stopping(), and Drive must be able to queue
        // meanwhile.
        DriveOne (*transport, index);
        transport->Finish();
        std::lock_guard<std::mutex> lock (m_mutex);
        m_busy = ! m_queue.empty();
    }
}

void SessionDriver::DriveOne (JobTransport& transport, int index)
{
    auto stopping = [this] {
        std::lock_guard<std::mutex> lock (m_mutex);
        return m_stop;
    };

    transport.SetOpen (true);
    Deliver (transport, [] (CMyTransportLayerCallback& c) { c.OnConnectionState (true, false); });
    const nlohmann::json status { { "command", "status" },
                                  { "active", true },
                                  { "clientsCount", 1 + index % 3 },
                                  { "role", transport.IsOwner() ? "owner" : "client" } };
    Deliver (transport, [&] (CMyTransportLayerCallback& c) { c.OnData (status.dump()); });
    ++m_connected;
    const nlohmann::json config { { "command", "configuration" },
                                  { "audioConfig",
                                    { { "audioType", "pcm32" },
                                      { "sampleRate", kRate },
                                      { "channelCount", 2 },
                                      { "latency", 20 },
                                      { "blockSize", kFrames } } } };
    Deliver (transport, [&] (CMyTransportLayerCallback& c) { c.OnData (config.dump()); });

    // Streams for a while (the message thread may end the session any time meanwhile).
    const auto streamUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds (60 + 40 * (index % 4));
    for (int64_t position = 0; Attached (transport) && ! stopping() && std::chrono::steady_clock::now() < streamUntil;
         position += kFrames)
    {
        auto main = MakeAudioPacket (ESourceType::main, 2, 0, position);
        Deliver (transport, [&] (CMyTransportLayerCallback& c) { c.OnData (std::move (main)); });
        auto talkback = MakeAudioPacket (ESourceType::talkback, 2, kTalkbackBus, position);
        Deliver (transport, [&] (CMyTransportLayerCallback& c) { c.OnData (std::move (talkback)); });
        m_packets += 2;
        // Each round carries 10 ms of audio but waits 5 ms, so packets can arrive at up to about
        // twice real time.
        std::this_thread::sleep_for (5ms);
    }

    switch (EndingOf (index))
    {
        case Ending::connectionLost:
            // Closed before the report, so the session already finds IsConnected() false inside
            // the callback.
            transport.SetOpen (false);
            Deliver (transport, [] (CMyTransportLayerCallback& c) { c.OnConnectionState (false, true); });
            return;
        case Ending::ownerLeft:
            Deliver (transport, [] (CMyTransportLayerCallback& c) {
                c.OnData (R"({"command":"disconnect","disconnectReason":2})");
            });
            break;
        case Ending::userDisconnects:
            break;
    }
    // The session detaches from the transport once the message thread has ended it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (Attached (transport) && ! stopping() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (2ms);
}
