#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class ApplicationHostEditor;
class TaviskPluginProcessor;

// Builds what a maker host application sees for a non-zero "Mode".

// The 14 x 14 slider thumb every panel hands to its look-and-feel: one circle.
std::unique_ptr<juce::Drawable> CreatePanelThumbImage();

// A new host editor (owned by the caller) for `processor` holding the panel of `mode`: the
// Loddin column for 1 (dark) and 2 (light), the Ferrow panel for 3, the Dovrin strip otherwise.
ApplicationHostEditor* CreateApplicationHostEditor (TaviskPluginProcessor& processor, int mode);
