#pragma once

#include "CTaviskProcess.h"

#include <unistd.h>

#include <memory>
#include <string>

// An engine with its bridge in a folder private to this program (`prefix` plus the process id,
// so benchmarks running side by side stay apart), prepared for `channels` × `block` at 48 kHz.
struct EngineRig
{
    // The host side the engine asks about its main input.
    class Host : public CProcessHost
    {
    public:
        // A host whose main input has `inputs` channels.
        explicit Host (int inputs) : mainInputs (inputs) {}
        // Nothing to suspend: no host audio thread runs here.
        void SuspendProcessing (bool) override {}
        // The main input's channel count.
        int GetMainInputChannels() const override { return mainInputs; }
        // Channels of the main input.
        int mainInputs;
    };

    // Builds and prepares the engine; `sideChainChannels` adds a side chain.
    EngineRig (const std::string& prefix, EStreamType type, int channels, int block, int sideChainChannels = 0)
        : host (channels)
    {
        VideoBridgeSettings settings;
        const std::string dir = "/tmp/" + prefix + std::to_string (::getpid());
        settings.folder = dir + "/";
        settings.infoFile = dir + "/info";
        settings.launchCommand = { "/bin/true" };
        engine = std::make_unique<CTaviskProcess> (&host, settings);
        engine->wanted.streamType = type;
        engine->wanted.sampleRate = 48000.0;
        engine->wanted.blockSize = block;
        engine->wanted.mainChannels = channels;
        engine->wanted.sideChainChannels = sideChainChannels;
        engine->ResetBuffers();
    }

    // The host the engine reports to.
    Host host;
    // The engine under measurement.
    std::unique_ptr<CTaviskProcess> engine;
};
