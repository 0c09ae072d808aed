#pragma once
#include "StreamTypes.h"

#include <atomic>

// A value read by the audio thread while the message thread may write it: relaxed atomic access
// behind plain value syntax, so a configuration record can still be copied and compared.
template <typename T>
class RelaxedValue
{
public:
    RelaxedValue (T v = T()) : m_value (v) {}
    RelaxedValue (const RelaxedValue& other) : m_value (other.get()) {}
    RelaxedValue& operator= (const RelaxedValue& other) { m_value.store (other.get(), std::memory_order_relaxed); return *this; }
    RelaxedValue& operator= (T v) { m_value.store (v, std::memory_order_relaxed); return *this; }
    operator T() const { return get(); }
    // The value.
    T get() const { return m_value.load (std::memory_order_relaxed); }

private:
    std::atomic<T> m_value;
};

// One audio configuration of the engine (wanted, current or remote), compared field by field.
struct CAudioConfig
{
    RelaxedValue<EStreamType> streamType { EStreamType::none };       // format of the main programme
    RelaxedValue<EStreamType> talkbackStreamType { EStreamType::opus128 }; // format of talkback
    RelaxedValue<double> sampleRate { 0.0 };                          // Hz
    RelaxedValue<int> mainChannels { 0 };                             // channels of the main programme
    RelaxedValue<int> sideChainChannels { 0 };                        // channels of the talkback side chain
    RelaxedValue<int> blockSize { 0 };                                // samples per host block
    RelaxedValue<int> latencyMs { 1000 };                             // playback latency in milliseconds

    bool operator== (const CAudioConfig& o) const
    {
        return streamType.get() == o.streamType.get() && talkbackStreamType.get() == o.talkbackStreamType.get()
            && sampleRate.get() == o.sampleRate.get() && mainChannels.get() == o.mainChannels.get()
            && sideChainChannels.get() == o.sideChainChannels.get() && blockSize.get() == o.blockSize.get()
            && latencyMs.get() == o.latencyMs.get();
    }
    bool operator!= (const CAudioConfig& o) const { return ! (*this == o); }
};
