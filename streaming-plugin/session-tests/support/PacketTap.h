#pragma once
#include "CMyRtcCallback.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Sits between a control session and its engine: passes every event on unchanged and notes the
// header of every audio packet the engine is given (which bus id the relay wrote, when it came).
class PacketTap : public CMyRtcCallback
{
public:
    // One received packet, as its header says.
    struct Arrival
    {
        int64_t arrivedNs;  // steady clock at arrival (driver thread)
        uint8_t source;     // 1 main programme, 2 talkback
        uint8_t streamType;
        uint8_t channels;
        uint32_t sampleRate;
        uint32_t busId;
        int64_t position;   // host position the sender wrote
        size_t bytes;       // whole message
        size_t samples;     // samples per channel of the payload at the sender's rate
    };

    // Passes every event on to `target` (normally the engine), which must outlive the tap's use.
    explicit PacketTap (CMyRtcCallback& target);

    void OnUpdateState() override;
    void OnLog (int level, std::string text) override;
    void OnData (std::vector<uint8_t> bytes) override;
    void OnChat (const std::string& text) override;
    void OnRemoteAudioConfig (EStreamType type, double sampleRate, unsigned channels, unsigned blockSize,
                              unsigned latencyMs) override;

    // Every packet noted so far.
    std::vector<Arrival> Arrivals() const;
    // Packets of `source` noted so far.
    size_t Count (uint8_t source) const;
    // Samples per channel (at the sender's rate) of the packets of `source` noted so far.
    uint64_t Samples (uint8_t source) const;
    // Remote configurations passed on so far.
    int GetConfigCount() const { return m_configs.load(); }
    // Forgets the packets noted so far.
    void Clear();

private:
    CMyRtcCallback& m_target;
    mutable std::mutex m_mutex;
    std::vector<Arrival> m_arrivals;
    std::atomic<int> m_configs { 0 };
};
