#pragma once
// Which bus layouts the link plug-in offers its host, by product and by its first buses.
#include <juce_audio_basics/juce_audio_basics.h>

// True when the plug-in serving product `application` accepts `mainInput` on input bus 0 and
// `mainOutput` on output bus 0 (an empty set stands for a missing bus). Loddin takes mono or
// stereo on both sides; the other products take equal named layouts of 1 to 16 channels, and
// discrete layouts only from 14 channels on.
bool isLinkBusLayoutAccepted (int application,
                              const juce::AudioChannelSet& mainInput,
                              const juce::AudioChannelSet& mainOutput);
