#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// A square picture that fills its whole 10 x 10 canvas in one colour and counts how often
// it is painted, so a test can see where and whether a look-and-feel placed it.
class SpyDrawable : public juce::Drawable
{
public:
    explicit SpyDrawable (int* paints, juce::Colour colour = juce::Colours::blue) : paintCount (paints), fill (colour) {}
    juce::Rectangle<float> getDrawableBounds() const override { return { 0.0f, 0.0f, 10.0f, 10.0f }; }
    std::unique_ptr<juce::Drawable> createCopy() const override { return std::make_unique<SpyDrawable> (paintCount, fill); }
    juce::Path getOutlineAsPath() const override { juce::Path p; p.addRectangle (getDrawableBounds()); return p; }
    void paint (juce::Graphics& g) override
    {
        ++*paintCount;
        g.setColour (fill);
        g.fillRect (getDrawableBounds());
    }

private:
    int* paintCount;
    juce::Colour fill;
};

// The box of pixels whose colour is `colour` (alpha ignored below `minAlpha`).
inline juce::Rectangle<int> boxOf (const juce::Image& img, juce::Colour colour, int minAlpha = 200)
{
    juce::Rectangle<int> box;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
        {
            const auto c = img.getPixelAt (x, y);
            if (c.getAlpha() >= minAlpha && c.withAlpha ((juce::uint8) 255) == colour.withAlpha ((juce::uint8) 255))
                box = box.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : box.getUnion ({ x, y, 1, 1 });
        }
    return box;
}
