/*
 * Makes JUCE typefaces from font files embedded in the program, so the GUI does not depend on
 * fonts installed on the machine. Each Create call builds a new typeface, and the size functions
 * give the embedded files' lengths in bytes.
 */
#include "tavisk_gui/GuiFonts.h"

#include "TaviskFonts.h"

namespace GuiFonts
{
juce::Typeface::Ptr CreateInter()       { return juce::Typeface::createSystemTypefaceFor (TaviskFonts::Inter_var_ttf, (size_t) TaviskFonts::Inter_var_ttfSize); }
juce::Typeface::Ptr CreateSoraRegular() { return juce::Typeface::createSystemTypefaceFor (TaviskFonts::SoraRegular_otf, (size_t) TaviskFonts::SoraRegular_otfSize); }
juce::Typeface::Ptr CreateSoraBold()    { return juce::Typeface::createSystemTypefaceFor (TaviskFonts::SoraBold_otf, (size_t) TaviskFonts::SoraBold_otfSize); }
int InterDataSize()       { return TaviskFonts::Inter_var_ttfSize; }
int SoraRegularDataSize() { return TaviskFonts::SoraRegular_otfSize; }
int SoraBoldDataSize()    { return TaviskFonts::SoraBold_otfSize; }
}
