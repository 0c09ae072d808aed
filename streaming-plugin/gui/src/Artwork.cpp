#include "tavisk_gui/Artwork.h"

#include "ArtworkImageDrawable.h"
#include "TaviskArtwork.h"

namespace Artwork
{

std::unique_ptr<juce::Drawable> CreateDrawable (const char* resourceName)
{
    int size = 0;
    const char* data = TaviskArtwork::getNamedResource (resourceName, size);
    if (data == nullptr)
        return nullptr;
    // A PNG is decoded when first drawn, and its pixels are shared through JUCE's image cache.
    if (auto picture = ArtworkImageDrawable::create (data, size))
        return picture;
    return juce::Drawable::createFromImageData (data, (size_t) size);
}

juce::Image LoadImage (const char* resourceName)
{
    int size = 0;
    const char* data = TaviskArtwork::getNamedResource (resourceName, size);
    return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
}

} // namespace Artwork
