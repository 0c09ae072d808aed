#pragma once
#include "guikit/CustomButton.h"

// A custom button that flips its on/off state on every click.
class CCustomToggleButton : public CCustomButton
{
public:
    // Builds a toggling button named `name`.
    explicit CCustomToggleButton (const juce::String& name) : CCustomButton (name, true) {}
};
