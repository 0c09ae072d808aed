#include "tavisk_gui/Artwork.h"

#include "TaviskArtwork.h"

namespace Artwork
{

std::unique_ptr<juce::Drawable> CreateDrawable (const char* resourceName)
{
    int size = 0;
    const char* data = TaviskArtwork::getNamedResource (resourceName, size);
    return data != nullptr ? juce::Drawable::createFromImageData (data, (size_t) size) : nullptr;
}

juce::Image LoadImage (const char* resourceName)
{
    int size = 0;
    const char* data = TaviskArtwork::getNamedResource (resourceName, size);
    return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
}

} // namespace Artwork
