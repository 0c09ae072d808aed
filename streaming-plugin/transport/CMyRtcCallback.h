#pragma once
#include "StreamTypes.h"

#include <cstdint>
#include <string>
#include <vector>

// What the control session reports to the engine.
class CMyRtcCallback
{
public:
    virtual ~CMyRtcCallback() = default;
    // The session state changed.
    virtual void OnUpdateState() = 0;
    // One session log line.
    virtual void OnLog (int level, std::string text) = 0;
    // One received binary message (an audio packet).
    virtual void OnData (std::vector<uint8_t> bytes) = 0;
    // One received chat text.
    virtual void OnChat (const std::string& text) = 0;
    // A usable remote audio configuration: type, sample rate, channels, block size, latency (ms).
    virtual void OnRemoteAudioConfig (EStreamType type, double sampleRate, unsigned channels,
                                      unsigned blockSize, unsigned latencyMs) = 0;
};
