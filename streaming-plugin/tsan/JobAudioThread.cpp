/*
 * Feeds an AudioProcessor a 440 Hz sine from a thread of its own. Start launches Run, which fills
 * a block, processes it under the callback lock, advances the position and sleeps 1 ms; Stop
 * raises a flag that Run checks once per block, then joins. The play head stays registered from
 * construction to destruction, and getPosition reports the start of the block in hand. The
 * counters are atomic so that other threads can read them while Run counts.
 */
#include "JobAudioThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>

JobAudioThread::JobAudioThread (juce::AudioProcessor& processor, double sampleRate, int blockSize)
    : m_processor (processor), m_sampleRate (sampleRate), m_blockSize (blockSize)
{
    m_processor.setPlayHead (this);
}

JobAudioThread::~JobAudioThread()
{
    Stop();
    m_processor.setPlayHead (nullptr);
}

void JobAudioThread::Start()
{
    m_stop = false;
    m_thread = std::thread ([this] { Run(); });
}

void JobAudioThread::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void JobAudioThread::Automate()
{
    const auto& parameters = m_processor.getParameters();
    if (parameters.isEmpty())
        return;
    // Walks the parameter through its range in quarters, as a wrapper delivers host automation.
    auto* parameter = parameters.getFirst();
    // Steps 0 to 4 give 0, 0.25, 0.5, 0.75 and 1; step 5 starts again at 0.
    const float value = static_cast<float> (m_automationSteps.load() % 5) / 4.0f;
    parameter->setValue (value);
    parameter->sendValueChangedMessageToListeners (value);
    ++m_automationSteps;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> JobAudioThread::getPosition() const
{
    PositionInfo info;
    info.setTimeInSamples (m_position);
    info.setIsPlaying (true);
    return info;
}

void JobAudioThread::Run()
{
    const int channels = std::max (m_processor.getTotalNumInputChannels(), m_processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (channels, m_blockSize);
    juce::MidiBuffer midi;
    // Phase per sample, about 0.0576 rad at 48000 Hz; multiplying it by the running position keeps
    // the sine continuous across blocks.
    const double step = 2.0 * juce::MathConstants<double>::pi * 440.0 / m_sampleRate;
    while (! m_stop)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < m_blockSize; ++i)
                block.setSample (c, i, 0.5f * static_cast<float> (std::sin (step * static_cast<double> (m_position + i))));
        {
            const juce::ScopedLock lock (m_processor.getCallbackLock());
            if (m_processor.isSuspended())
            {
                block.clear();
                ++m_suspended;
            }
            else
            {
                m_processor.processBlock (block, midi);
            }
        }
        m_position += m_blockSize;
        // Tested before the count goes up, so automation falls on blocks 0, 50, 100; the
        // preparation test below sees the raised count and first fires after 300 blocks.
        if (m_blocks.load() % kBlocksPerAutomationStep == 0)
            Automate();
        if (++m_blocks % kBlocksPerPreparation == 0)
        {
            m_processor.releaseResources();
            m_processor.prepareToPlay (m_sampleRate, m_blockSize);
            ++m_preparations;
        }
        // Roughly in time: a host waits for its device between blocks.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}
