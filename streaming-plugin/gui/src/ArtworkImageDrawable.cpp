/*
 * Wraps a PNG in memory as a drawable whose size is known at once and whose pixels come later.
 * create reads the width and height straight from the header, and getImage does the decoding when
 * paint or hitTest first asks. The object holds a plain pointer to the data, so those bytes must
 * outlive it and its copies.
 */
#include "ArtworkImageDrawable.h"

#include <cstring>

namespace
{

// A big-endian 32-bit value of the PNG header.
int readBigEndian (const unsigned char* p)
{
    // The casts keep a byte of 0x80 or more from being shifted into the sign bit of an int.
    return (int) (((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | (uint32_t) p[3]);
}

} // namespace

std::unique_ptr<juce::Drawable> ArtworkImageDrawable::create (const char* data, int size)
{
    // Signature, then the IHDR chunk: length 13, "IHDR", width, height.
    static const unsigned char kSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    if (data == nullptr || size < 24 || std::memcmp (data, kSignature, sizeof (kSignature)) != 0)
        return nullptr;
    const auto* header = reinterpret_cast<const unsigned char*> (data);
    const int width = readBigEndian (header + 16), height = readBigEndian (header + 20);
    // A header value with its top bit set reads as negative and is refused here along with zero.
    if (width <= 0 || height <= 0)
        return nullptr;
    return std::unique_ptr<juce::Drawable> (new ArtworkImageDrawable (data, size, width, height));
}

ArtworkImageDrawable::ArtworkImageDrawable (const char* data, int size, int width, int height)
    : m_data (data), m_size (size), m_width (width), m_height (height)
{
    setBounds (0, 0, width, height);
}

ArtworkImageDrawable::ArtworkImageDrawable (const ArtworkImageDrawable& other)
    : juce::Drawable (other),
      m_data (other.m_data), m_size (other.m_size), m_width (other.m_width), m_height (other.m_height),
      m_image (other.m_image)
{
    setBounds (other.getBounds());
}

const juce::Image& ArtworkImageDrawable::getImage()
{
    // A failed decode leaves the image invalid, so each later call tries again.
    if (! m_image.isValid())
        m_image = juce::ImageCache::getFromMemory (m_data, m_size);
    return m_image;
}

std::unique_ptr<juce::Drawable> ArtworkImageDrawable::createCopy() const
{
    return std::unique_ptr<juce::Drawable> (new ArtworkImageDrawable (*this));
}

juce::Rectangle<float> ArtworkImageDrawable::getDrawableBounds() const
{
    return { 0.0f, 0.0f, (float) m_width, (float) m_height };
}

juce::Path ArtworkImageDrawable::getOutlineAsPath() const
{
    return {};
}

bool ArtworkImageDrawable::hitTest (int x, int y)
{
    // The base test runs first, so a drawable that takes no clicks is not decoded for one.
    return juce::Drawable::hitTest (x, y) && getImage().isValid() && getImage().getPixelAt (x, y).getAlpha() >= 127;
}

void ArtworkImageDrawable::paint (juce::Graphics& g)
{
    if (getImage().isValid())
    {
        g.setOpacity (1.0f);
        g.drawImageAt (getImage(), 0, 0, false);
    }
}

std::unique_ptr<juce::AccessibilityHandler> ArtworkImageDrawable::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::image);
}
