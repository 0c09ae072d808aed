/*
 * Produces the test input block by block, each call carrying on where the last one stopped, so the
 * signal does not break at block boundaries. For a file, openFile() has to succeed before fill(),
 * which otherwise writes silence. m_position is the ramp's sample count or the place in the file,
 * depending on the kind.
 */
#include "SignalSource.h"

#include <cmath>

SignalSource::SignalSource (const std::string& kind, double toneHz, float amplitude, double sampleRate)
    : m_kind (kind), m_step (2.0 * juce::MathConstants<double>::pi * toneHz / sampleRate), m_amplitude (amplitude)
{
    m_formats.registerBasicFormats();
}

bool SignalSource::openFile (const std::string& path, std::string& error)
{
    m_reader.reset (m_formats.createReaderFor (juce::File (juce::String::fromUTF8 (path.c_str()))));
    // An empty file is refused because fill() takes the position modulo the length.
    if (m_reader == nullptr || m_reader->lengthInSamples <= 0)
    {
        error = "cannot read audio file " + path;
        m_reader.reset();
        return false;
    }
    return true;
}

void SignalSource::fill (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    if (m_kind == "file" && m_reader != nullptr)
    {
        // Loop the file; a mono file feeds every channel.
        int done = 0;
        // With a 1000-sample file and blocks of 512, the second call reads 488 samples, wraps, and
        // reads 24 from the start.
        while (done < n)
        {
            const auto left = m_reader->lengthInSamples - m_position;
            const int count = static_cast<int> (std::min<std::int64_t> (left, n - done));
            m_reader->read (&buffer, done, count, m_position, true, true);
            m_position = (m_position + count) % m_reader->lengthInSamples;
            done += count;
        }
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        float value = 0.0f;
        if (m_kind == "tone")
        {
            value = m_amplitude * static_cast<float> (std::sin (m_phase));
            // Wrapping keeps the phase small, so the sine stays precise on long runs.
            m_phase = std::fmod (m_phase + m_step, 2.0 * juce::MathConstants<double>::pi);
        }
        else if (m_kind == "ramp")
        {
            // The + 1 keeps the ramp above 0, which sets it apart from silence.
            value = static_cast<float> ((m_position % kRampPeriod) + 1) / static_cast<float> (kRampPeriod);
            ++m_position;
        }
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, value);
    }
}

int SignalSource::rampIndexOf (float value)
{
    if (value <= 0.0f)
        return -1;
    // Undoes the ramp: 1/32768 gives 0 and 1.0 gives 32767.
    return static_cast<int> (std::lround (value * kRampPeriod)) - 1;
}
