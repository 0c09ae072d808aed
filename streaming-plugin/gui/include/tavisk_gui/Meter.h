#pragma once
#include <atomic>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

// A level meter of one channel over -60..0 dB: a solid bar or three shaded segments. The
// level rises at once and falls along a linear ramp. Process runs on the audio thread,
// painting on the message thread; the channel and ramp length may be set while audio runs.
class CMeter : public juce::Component, public juce::Timer
{
public:
    // The displayed level in dB: a value that ramps linearly towards its target.
    struct DisplayedLevel
    {
        std::atomic<float> current { 0.0f };  // what paint shows; written by the audio thread
        // The owner may re-arm these while audio renders, hence atomics (order does not matter).
        std::atomic<float> target { 0.0f };   // where the ramp ends
        std::atomic<int> samplesLeft { 0 };   // samples until the ramp ends
        std::atomic<float> step { 0.0f };     // change per sample
        std::atomic<int> rampLength { 0 };    // samples of a full fall

        // Jumps to `value` with no ramp running.
        void Reset (float value);
    };

    CMeter();
    ~CMeter() override;

    // Measures one block of the chosen channel and moves the displayed level. Audio thread:
    // no allocation, no lock.
    void Process (juce::AudioBuffer<float>& buffer);
    // Rebuilds the segment gradients from the segment colours, orientation and size.
    void UpdateGradients();

    // Draws the background and the bar or segments.
    void paint (juce::Graphics& g) override;
    // Rebuilds the gradients for the new size.
    void resized() override;
    // Repaints the meter.
    void timerCallback() override;

    // Sum of the squares of `n` samples (each squared as float, summed as double).
    static double SumOfSquares (const float* data, int n);
    // True when `a` and `b` differ by no more than float rounding.
    static bool ApproximatelyEqual (float a, float b);

    int m_orientation = 0;     // 0 vertical (grows up), 1 horizontal (grows right)
    int m_style = 0;           // 0 solid bar, 1 three gradient segments
    std::atomic<int> m_channel { -1 };   // channel read from the block; negative: inactive
    DisplayedLevel m_level;    // the displayed level in dB
    juce::Colour m_colourBar { juce::Colours::green };           // fill of style 0
    juce::Colour m_colourBackground { juce::Colours::black };    // fill of an active meter
    juce::Colour m_colourInactive { juce::Colours::grey };       // fill of an inactive meter
    juce::Colour m_colourLow { 0xff1f7099 };                     // segment -60..-24 dB
    juce::Colour m_colourMiddle { 0xffa66337 };                  // segment -24..-6 dB
    juce::Colour m_colourHigh { 0xffbb4747 };                    // segment -6..0 dB
    juce::ColourGradient m_gradientLow, m_gradientMiddle, m_gradientHigh;   // built by UpdateGradients
    bool m_rounded = true;     // segments are rounded rectangles

    // The level that stands for silence.
    static constexpr float kFloorDb = -100.0f;

private:
    void FillStretch (juce::Graphics& g, float from, float to, const juce::ColourGradient& fill, float radius) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CMeter)
};
