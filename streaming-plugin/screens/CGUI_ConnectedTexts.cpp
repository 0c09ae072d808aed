#include "CGUI_ConnectedTexts.h"

#include <cmath>

namespace CGUI_ConnectedTexts
{

juce::String Position (uint64_t seconds)
{
    return juce::String::formatted ("%02lu:%02lu:%02lu", (unsigned long) (seconds / 3600),
                                    (unsigned long) ((seconds % 3600) / 60), (unsigned long) (seconds % 60));
}

uint64_t OwnerSeconds (int64_t positionSamples, double sampleRate)
{
    if (! (sampleRate >= 1.0) || positionSamples <= 0)
        return 0;
    const auto rate = sampleRate >= 1.8e19 ? UINT64_MAX : (uint64_t) sampleRate;
    return (uint64_t) positionSamples / rate;
}

uint64_t ClientSeconds (int64_t positionSamples, double sampleRate)
{
    if (! (sampleRate >= 1.0) || positionSamples <= 0)
        return 0;
    const auto rate = (float) (sampleRate >= 1.8e19 ? 1.8e19 : std::trunc (sampleRate));
    const float seconds = (float) positionSamples / rate;
    return seconds >= 1.8e19f ? UINT64_MAX : (uint64_t) seconds;
}

juce::String SampleRate (double sampleRate)
{
    const auto whole = std::isfinite (sampleRate) && std::abs (sampleRate) < 9.0e18 ? (juce::int64) sampleRate : 0;
    return juce::String (whole) + " Hz";
}

juce::String StreamTypeName (int streamType)
{
    static const char* const names[] = { "<None>",   "PCM 32",   "PCM 16",    "PCM 24", "Opus 512",
                                         "Opus 256", "Opus 128", "Integrity", "Speed" };
    return streamType >= 0 && streamType < (int) std::size (names) ? juce::String (names[streamType]) : juce::String();
}

juce::String Latency (uint32_t latencyMs)
{
    return juce::String::formatted ("%g sec", (double) latencyMs / 1000.0);
}

} // namespace CGUI_ConnectedTexts
