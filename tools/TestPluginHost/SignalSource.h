#pragma once
// The input the test host feeds its plug-in: a sine, a ramp whose every sample tells its own
// index (for latency and gap checks), silence, or an audio file played in a loop.
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>

class SignalSource
{
public:
    // The ramp's period in samples; sample n carries ((n mod period) + 1) / period.
    static constexpr int kRampPeriod = 32768;

    // A source of `kind` ("tone", "ramp", "silence" or "file").
    SignalSource (const std::string& kind, double toneHz, float amplitude, double sampleRate);
    // Opens `path` for the "file" kind; false with a reason in `error`.
    bool openFile (const std::string& path, std::string& error);
    // Fills every channel of `buffer` with the next block.
    void fill (juce::AudioBuffer<float>& buffer);
    // The ramp's sample index of `value` (exact for values the ramp makes), -1 for silence.
    static int rampIndexOf (float value);

private:
    std::string m_kind;
    double m_phase = 0.0, m_step = 0.0;
    float m_amplitude;
    std::int64_t m_position = 0;
    juce::AudioFormatManager m_formats;
    std::unique_ptr<juce::AudioFormatReader> m_reader;
};
