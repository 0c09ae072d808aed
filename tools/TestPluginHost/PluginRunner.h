#pragma once
// Runs one plug-in the way a host's audio device would: loads it, restores a state, prepares
// it and processes blocks in real time on a thread of its own, measuring input and output.
#include "HostOptions.h"
#include "SignalSource.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

class PluginRunner
{
public:
    // Levels of one report period.
    struct Levels
    {
        float inputRms = 0.0f, outputRms = 0.0f, outputPeak = 0.0f;
        std::int64_t blocks = 0;
    };

    explicit PluginRunner (const HostOptions& options);
    ~PluginRunner();

    // Loads, restores and prepares the plug-in (message thread). False with a reason in `error`,
    // also when the plug-in refuses the channel count asked for.
    bool load (std::string& error);
    // Starts processing.
    void start();
    // Stops processing and waits for the audio thread.
    void stop();
    // The levels since the last call.
    Levels takeLevels();
    // The plug-in's own state bytes, as a host stores them (what --state-file restores).
    juce::MemoryBlock componentState();
    // The plug-in's own state text (up to its first NUL; non-printable bytes as '?').
    std::string stateText();
    // The loaded plug-in.
    juce::AudioPluginInstance* instance() const noexcept { return m_instance.get(); }

private:
    void run();

    HostOptions m_options;
    std::unique_ptr<juce::AudioPluginInstance> m_instance;
    SignalSource m_source;
    std::thread m_thread;
    std::atomic<bool> m_running { false };
    std::mutex m_levelLock;
    double m_inSquares = 0.0, m_outSquares = 0.0;
    std::int64_t m_samples = 0, m_blocks = 0;
    float m_peak = 0.0f;
    std::FILE* m_record = nullptr;
};
