#pragma once
// The command line of the test plug-in host.
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct HostOptions
{
    std::string plugin;          // --plugin: the .vst3 bundle
    std::string stateJson;       // --state-json: the plug-in's own state bytes (a NUL is appended)
    std::string stateFile;       // --state-file: the plug-in's own state bytes, as stored
    int linkRole = -2;           // --link-role send|receive|none: shorthand for a link plug-in state
    int linkSource = 0;          // --link-source: the source key with --link-role
    std::string signal = "tone"; // --signal tone|ramp|silence|file
    double toneHz = 440.0;       // --tone
    float amplitude = 0.5f;      // --amplitude
    std::string inputFile;       // --input: an audio file (implies --signal file)
    double sampleRate = 48000.0; // --rate
    int blockSize = 512;         // --block
    int channels = 2;            // --channels: input and output channel count
    double seconds = 0.0;        // --seconds: 0 runs until SIGINT/SIGTERM
    int reportMs = 1000;         // --report-ms
    long long minBlocks = 0;     // --min-blocks: with --seconds, the run also lasts until this many blocks were reported
    std::string recordRaw;       // --record-raw: output channel 0 as raw 32-bit floats
    std::string saveState;       // --save-state: the plug-in's own state bytes at the end, as stored; an empty state removes the file
    bool editor = false;         // --editor: open the plug-in's editor in a window
    bool listParameters = false; // --list-parameters: print the plug-in's parameters once loaded
    // --set-parameter NAME=VALUE (repeatable): set a parameter from its text once loaded
    std::vector<std::pair<std::string, std::string>> parameters;
    bool printEditorSize = false; // --print-editor-size: create the editor without a window, print its size
    int sidechainChannels = 0;   // --sidechain N: enable the second input bus with N channels
    bool sidechainOnly = false;  // --sidechain-only: the signal feeds the second input bus only
    double clockPhase = -1.0;    // --clock-phase: 0..1, ticks at whole periods of the monotonic
                                 // clock plus this fraction, so that hosts share one "device
                                 // clock"; negative: ticks from the start

    // The state to restore, built from --state-json, --state-file or --link-role; empty for none.
    std::string stateBytes() const;
};

// Parses argv; on error returns nothing and sets `error`.
std::optional<HostOptions> parseHostOptions (int argc, const char* const* argv, std::string& error);

// The usage text.
const char* hostUsage();
