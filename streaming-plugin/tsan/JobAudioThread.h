#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

// A host's audio thread for the concurrency job: renders `processor` block after block the way a
// plug-in wrapper does (under the processor's callback lock, a cleared block while it is
// suspended), with a sine on every input channel and a play head that runs with the blocks. Every
// so often it releases and prepares the processor again between two blocks, as a host does when
// its audio device restarts, and it automates the processor's first parameter, if any, the way a
// plug-in wrapper hands automation over on the audio thread.
class JobAudioThread : private juce::AudioPlayHead
{
public:
    // Renders blocks of `blockSize` samples at `sampleRate`; the processor must be prepared so.
    JobAudioThread (juce::AudioProcessor& processor, double sampleRate, int blockSize);
    // Stops rendering (if still running) and takes the play head back from the processor.
    ~JobAudioThread() override;

    // Starts the thread.
    void Start();
    // Stops the thread and waits for it.
    void Stop();
    // Blocks rendered so far, and those the processor was suspended for.
    int Blocks() const { return m_blocks.load(); }
    int SuspendedBlocks() const { return m_suspended.load(); }
    // Times the processor was released and prepared again.
    int Preparations() const { return m_preparations.load(); }

    // Automation steps sent so far.
    int AutomationSteps() const { return m_automationSteps.load(); }

    // Blocks between two preparations, and between two automation steps.
    static constexpr int kBlocksPerPreparation = 300;
    static constexpr int kBlocksPerAutomationStep = 50;

private:
    juce::Optional<PositionInfo> getPosition() const override;
    void Run();
    void Automate();

    juce::AudioProcessor& m_processor;
    const double m_sampleRate;
    const int m_blockSize;
    int64_t m_position = 0; // audio thread only
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_blocks { 0 };
    std::atomic<int> m_suspended { 0 };
    std::atomic<int> m_preparations { 0 };
    std::atomic<int> m_automationSteps { 0 };
    std::thread m_thread;
};
