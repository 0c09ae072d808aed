#pragma once
#include <SessionTypes.h>

#include <juce_audio_basics/juce_audio_basics.h>

// A listener of the streaming engine: told about every session state change, and given a part
// in the processor's preparation, release and render calls. Listeners override what they need.
//
// OnUpdateState may arrive on any thread (the message thread or the transport's receive thread);
// PreProcess and Process run on the host's audio thread and must neither block nor allocate.
class CProcessNotificationsCallback
{
public:
    // Listeners are not owned by whoever calls them.
    virtual ~CProcessNotificationsCallback() = default;

    // The session state changed; `connected` is true when it is now connected.
    virtual void OnUpdateState (bool connected, EServerDisconnectReason reason) = 0;

    // The host prepares to play at `sampleRate` with blocks of at most `maximumBlockSize` samples.
    virtual void prepareToPlay (double sampleRate, int maximumBlockSize)
    {
        juce::ignoreUnused (sampleRate, maximumBlockSize);
    }

    // The host released its audio resources.
    virtual void releaseResources() {}

    // Sees each host block while connected, before anything is sent; must not change its layout.
    virtual void PreProcess (juce::AudioBuffer<float>& hostBlock, int mainChannels, bool hostPlaying)
    {
        juce::ignoreUnused (hostBlock, mainChannels, hostPlaying);
    }

    // Sees each host block while connected, after the received programme and the talkback mix are in.
    virtual void Process (juce::AudioBuffer<float>& hostBlock, juce::AudioBuffer<float>& talkbackMix,
                          unsigned long mainChannels, unsigned long sideChainChannels)
    {
        juce::ignoreUnused (hostBlock, talkbackMix, mainChannels, sideChainChannels);
    }
};
