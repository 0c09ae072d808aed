/*
 * Sets translucent white as alpha-first values, so 0x66 in front means 40 percent opaque, and
 * sizes button text from the button: a height of 30 gives a 15 high font.
 */
#include "filebrowser/FileListLookAndFeel.h"

FileListLookAndFeel::FileListLookAndFeel()
{
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0x66ffffffu));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0x1affffffu));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x33ffffffu));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xccffffffu));
    setColour (juce::TextButton::textColourOnId, juce::Colour (0x1affffffu));
}

juce::Font FileListLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return juce::Font ((float) buttonHeight * 0.5f, juce::Font::plain);
}
