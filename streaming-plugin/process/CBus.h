#pragma once
#include "CAudioBuffers.h"
#include "CMyOpus.h"
#include "CResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

// One source of audio: its receive ring (decoded blocks waiting for playback), its Opus encoder
// (the local main or talkback send) and decoder, and its resampler. Shared by whoever uses it;
// the engine's map may let it go while a render still holds it, and then keeps it in its retired
// list until nobody does.
//
// Destruction order (reverse of declaration): scratch, resampler, Opus, receive ring.
class CBus
{
public:
    CBus() = default;
    CBus (const CBus&) = delete;
    CBus& operator= (const CBus&) = delete;

    // Decoded, resampled blocks; producer the receive thread, consumer the audio thread.
    CAudioBuffers receiveRing;
    // Encoder of this source (send worker) and decoder of this source (receive thread).
    CMyOpus opus;
    // Converter from the sender's rate to the local rate; receive thread only.
    CResampler resampler;

    // Audio-thread scratch: the planar block a pop reads into.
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
