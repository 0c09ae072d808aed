#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

// A PNG resource as a drawable that decodes its pixels only when first painted or hit-tested,
// through JUCE's image cache. An editor builds every screen and panel as it opens, most of them
// hidden, and the backgrounds among them are megapixels each; until then only the size (from
// the PNG header) is known. Draws exactly as a juce::DrawableImage of the same picture.
class ArtworkImageDrawable final : public juce::Drawable
{
public:
    // A drawable of the PNG in `data` (static, `size` bytes), or null when it is no PNG.
    static std::unique_ptr<juce::Drawable> create (const char* data, int size);

    ArtworkImageDrawable (const ArtworkImageDrawable& other);

    // The picture, decoded on the first call (invalid if the data does not decode).
    const juce::Image& getImage();

    std::unique_ptr<juce::Drawable> createCopy() const override;
    juce::Rectangle<float> getDrawableBounds() const override;
    juce::Path getOutlineAsPath() const override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    ArtworkImageDrawable (const char* data, int size, int width, int height);

    const char* m_data;
    int m_size, m_width, m_height;
    juce::Image m_image;
};
