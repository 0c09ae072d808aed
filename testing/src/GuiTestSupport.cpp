/*
 * Helpers for pixel tests that render a component to an image without a window, save it as PNG,
 * and read or compare colours.
 */
#include "testkit/GuiTestSupport.h"

#include <cstdlib>

namespace testkit {

juce::Image snapshot (juce::Component& component, float scale)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
}

bool writePng (const juce::Image& image, const std::string& path)
{
    juce::File file (juce::String::fromUTF8 (path.c_str()));
    // FileOutputStream appends to an existing file, so an older image has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, out);
}

juce::uint32 pixelAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}

bool coloursClose (juce::Colour a, juce::Colour b, int tolerance)
{
    // The 8-bit channels are promoted to int before the subtraction, so 10 - 12 gives -2 and a
    // distance of 2, with no wrap-around.
    return std::abs (a.getRed() - b.getRed()) <= tolerance
        && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance
        && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

} // namespace testkit
