#pragma once
#include "EngineTestSupport.h"
#include "TaviskPluginProcessor.h"

#include <testkit/TempDir.h>

#include <memory>

// A processor whose companion bridge lives in a private folder and launches nothing real.
struct ProcessorRig
{
    // `hostCode` empty: detected from this program's name (a plain host).
    explicit ProcessorRig (std::optional<int> hostCode = std::nullopt);
    ~ProcessorRig();

    // Connects the session through a recording transport and answers as the relay would, in
    // `role` with `clients` listeners; returns the transport, or null when it did not connect.
    std::shared_ptr<RecordingTransport> Connect (EConnectionRole role, int clients);
    // Sets "Mode" to `mode`, telling the host and the listeners.
    void SetMode (int mode);

    testkit::TempDir dir { "tavisk-processor" };
    std::unique_ptr<TaviskPluginProcessor> processor;
};

// A play head that reports a fixed position.
class FixedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};
