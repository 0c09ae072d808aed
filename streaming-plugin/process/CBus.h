#pragma once
#include "CAudioBuffers.h"
#include "CMyOpus.h"
#include "CResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

// One source of audio: its receive ring (decoded blocks waiting for playback), its send ring
// (host blocks waiting for Opus framing), its Opus encoder and decoder, and its resampler.
// Shared by whoever uses it; the map of the engine may drop it while a user still holds it.
//
// Destruction order (reverse of declaration): scratch, resampler, Opus, send ring, receive ring.
class CBus
{
public:
    CBus() = default;
    CBus (const CBus&) = delete;
    CBus& operator= (const CBus&) = delete;

    // Decoded, resampled blocks; producer the receive thread, consumer the audio thread.
    CAudioBuffers receiveRing;
    // Host blocks waiting to be cut into Opus frames; audio thread only.
    CAudioBuffers sendRing;
    // Encoder of this source (send) and decoder of this source (receive).
    CMyOpus opus;
    // Converter from the sender's rate to the local rate; receive thread only.
    CResampler resampler;

    // Audio-thread scratch: one interleaved Opus frame, and the planar block a pop reads into.
    std::vector<float> frameScratch;
    juce::AudioBuffer<float> popScratch;
    // Receive-thread scratch: the decoded packet, and interleaved input and output of the resampler.
    juce::AudioBuffer<float> decodeScratch;
    std::vector<float> interleavedScratch, resampledScratch;

    // A refusal of this bus's packets has been logged (once per bus).
    std::atomic<bool> refusalLogged { false };
    // This bus has filled to the start threshold once and plays from then on (bus 0; set on the
    // audio thread). A bus that replaces it starts unset, so it waits for its own threshold.
    std::atomic<bool> playbackStarted { false };
};
