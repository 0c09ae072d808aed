#pragma once
#include <juce_core/juce_core.h>

#include <cstdint>

// The texts that the connected screen's displays show, as plain functions of the engine's values.
namespace CGUI_ConnectedTexts
{
    // "hh:mm:ss" of `seconds`; hours pad to two digits and grow beyond them ("100:00:00").
    juce::String Position (uint64_t seconds);
    // Whole seconds of an owner's host position at `sampleRate` (truncated); 0 below 1 Hz or
    // before the start (pre-roll).
    uint64_t OwnerSeconds (int64_t positionSamples, double sampleRate);
    // Whole seconds of the owner's position as a client computes it, in single precision; 0 below
    // 1 Hz or before the start.
    uint64_t ClientSeconds (int64_t positionSamples, double sampleRate);
    // "<rate> Hz" with the rate truncated to an integer.
    juce::String SampleRate (double sampleRate);
    // Name of a stream type value ("<None>", "PCM 32", ... "Speed"); empty outside 0..8.
    juce::String StreamTypeName (int streamType);
    // A latency in ms as seconds in printf's "%g" form, followed by " sec" ("0.25 sec", "1 sec").
    juce::String Latency (uint32_t latencyMs);
}
