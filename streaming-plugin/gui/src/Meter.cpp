/*
 * Measures one channel's RMS level and shows it as a bar. Process turns each audio block into
 * decibels and works out the level to show, which rises at once and falls along a ramp; paint
 * reads that level, and the timer asks for repaints. The two sides share the atomic fields of
 * m_level, so neither takes a lock. The gradients that paint uses depend on the component's size,
 * so they are rebuilt on each resize.
 */
#include "tavisk_gui/Meter.h"

#include <cfloat>
#include <cmath>

void CMeter::DisplayedLevel::Reset (float value)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    current.store (value, relaxed);
    target.store (value, relaxed);
    samplesLeft.store (0, relaxed);
    step.store (0.0f, relaxed);
}

CMeter::CMeter()
{
    UpdateGradients();
}

CMeter::~CMeter()
{
    stopTimer();
}

bool CMeter::ApproximatelyEqual (float a, float b)
{
    // Infinities compare exactly, since their difference would be NaN or infinite; NaN equals
    // nothing.
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;
    const float diff = std::abs (a - b);
    return diff <= FLT_MIN || diff <= FLT_EPSILON * std::max (std::abs (a), std::abs (b));
}

double CMeter::SumOfSquares (const float* data, int n)
{
    // Squares in single precision, sums in double; eight running sums keep the adds from
    // waiting on each other.
    double sums[8] = {};
    // With 20 samples, two rounds cover 16 and the loop below adds the last 4 to sums[0].
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k)
        {
            const float square = data[i + k] * data[i + k];
            sums[k] += square;
        }
    for (; i < n; ++i)
    {
        const float square = data[i] * data[i];
        sums[0] += square;
    }
    return ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}

void CMeter::Process (juce::AudioBuffer<float>& buffer)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const int channel = m_channel.load (relaxed);
    if (channel < 0 || channel >= buffer.getNumChannels())
        return;

    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    auto& lv = m_level;
    float current = lv.current.load (relaxed);
    float target = lv.target.load (relaxed);
    int samplesLeft = lv.samplesLeft.load (relaxed);
    float step = lv.step.load (relaxed);
    const int rampLength = lv.rampLength.load (relaxed);

    // The fall advances by this block's length before the new level is looked at: with 2048
    // samples left, a block of 512 leaves 1536. A block at least as long as the rest lands on the
    // target exactly, free of rounding error from the steps.
    if (n >= samplesLeft)
    {
        current = target;
        samplesLeft = 0;
    }
    else
    {
        current += step * (float) n;
        samplesLeft -= n;
    }

    // An empty, cleared or silent block counts as the floor, which also keeps log10 away from
    // zero.
    float level = kFloorDb;
    if (n > 0 && ! buffer.hasBeenCleared())
    {
        const auto rms = (float) std::sqrt (SumOfSquares (buffer.getReadPointer (channel), n) / n);
        if (rms > 0.0f)
            level = std::max (20.0f * log10f (rms), kFloorDb);
    }

    if (current > level)
    {
        // An unchanged target must not restart the ramp; otherwise steady input would stretch the
        // fall again with each block.
        if (ApproximatelyEqual (level, target))
        {
            // the running fall goes on
        }
        else if (rampLength <= 0)
        {
            current = target = level;
            samplesLeft = 0;
        }
        else
        {
            target = level;
            samplesLeft = rampLength;
            // In decibels per sample: from -6 to -30 over 48000 samples is -0.0005.
            step = (level - current) / (float) rampLength;
        }
    }
    else
    {
        current = target = level;
        samplesLeft = 0;
    }

    lv.target.store (target, relaxed);
    lv.samplesLeft.store (samplesLeft, relaxed);
    lv.step.store (step, relaxed);
    lv.current.store (current, relaxed);
}

void CMeter::UpdateGradients()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    auto make = [&] (juce::Colour c)
    {
        if (m_orientation == 1)
            return juce::ColourGradient (c.brighter (0.3f), 0.0f, 0.1f * h, c.darker (0.3f), 0.0f, 0.4f * h, false);
        return juce::ColourGradient (c.brighter (0.3f), 0.1f * w, 0.0f, c.darker (0.3f), 0.4f * w, 0.0f, false);
    };
    m_gradientLow = make (m_colourLow);
    m_gradientMiddle = make (m_colourMiddle);
    m_gradientHigh = make (m_colourHigh);
}

void CMeter::FillStretch (juce::Graphics& g, float from, float to, const juce::ColourGradient& fill, float radius) const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // Stretches of a vertical bar are measured up from the bottom, but y grows downwards: 72 to
    // 108 in a height of 120 starts at y = 12.
    const auto r = m_orientation == 1 ? juce::Rectangle<float> (from, 0.0f, to - from, h)
                                      : juce::Rectangle<float> (0.0f, h - to, w, to - from);
    g.setGradientFill (fill);
    g.fillRoundedRectangle (r, radius);
}

void CMeter::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    if (m_channel < 0)
    {
        g.setColour (m_colourInactive);
        g.fillRect (0.0f, 0.0f, w, h);
        return;
    }

    g.setColour (m_colourBackground);
    g.fillRect (0.0f, 0.0f, w, h);
    const float level = m_level.current.load (std::memory_order_relaxed);

    if (m_orientation != 0 && m_orientation != 1)
        return;

    if (m_style == 0)
    {
        g.setColour (m_colourBar);
        if (m_orientation == 0)
        {
            // The scale runs from -60 dB to 0 dB: -15 dB in a height of 120 gives 45 * 2 = 90, and
            // levels above 0 dB stop at the full height.
            const auto length = std::min (h, (level + 60.0f) * h / 60.0f);
            g.fillRect (juce::Rectangle<float> (0.0f, h - length, w, length).reduced (2.0f));
        }
        else
        {
            const auto length = std::min (w, (level + 60.0f) * w / 60.0f);
            g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, length, h).reduced (2.0f));
        }
    }
    else if (m_style == 1)
    {
        const auto span = m_orientation == 1 ? w : h;
        const auto thickness = m_orientation == 1 ? h : w;
        const auto radius = m_rounded ? thickness / 2.0f : 0.0f;
        const auto p = (level + 60.0f) * span / 60.0f;
        // The colours change at -24 dB and -6 dB. Over a span of 120 these lie at 72 and 108, so
        // -15 dB, at 90, fills the first stretch and 18 pixels of the second.
        const auto t1 = 36.0f * span / 60.0f;
        const auto t2 = 54.0f * span / 60.0f;

        if (p > 0.0f)
            FillStretch (g, 0.0f, std::min (p, t1), m_gradientLow, radius);
        if (p > t1)
            FillStretch (g, t1, t1 + std::min (p - t1, t2 - t1), m_gradientMiddle, radius);
        if (p > t2)
            FillStretch (g, t2, t2 + std::min (p - t2, span - t2), m_gradientHigh, radius);
    }
}

void CMeter::resized()
{
    UpdateGradients();
}

void CMeter::timerCallback()
{
    repaint();
}
