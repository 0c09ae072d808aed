#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

// Access to the embedded artwork by resource name (e.g. "resource_Common_chevron_svg").
namespace Artwork
{
    // A new drawable of an SVG or PNG resource, or null when there is no such resource. A PNG is
    // decoded when first drawn, its pixels shared through JUCE's image cache.
    std::unique_ptr<juce::Drawable> CreateDrawable (const char* resourceName);
    // The image of a PNG resource through JUCE's image cache, or an invalid image.
    juce::Image LoadImage (const char* resourceName);
}
