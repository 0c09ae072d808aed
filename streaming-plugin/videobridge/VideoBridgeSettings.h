#pragma once
#include <TolvaneBuildConfig.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where the bridge makes its pipes and info file, and what it launches. The defaults are what the
// companion application relies on; tests give each bridge a private folder instead.
struct VideoBridgeSettings
{
    // Folder of the FIFO pair.
    std::string folder = "/tmp/";
    // The file from which the application learns the pipes' base name.
    std::string infoFile = "/tmp/tkinfo";
    // The application's program and its arguments (started directly, never through a shell).
    std::vector<std::string> launchCommand { TOLVANE_MAKER_DIR "/Tavisk/Tavisk" };
    // Each of the three pauses of a relaunch, in milliseconds.
    int relaunchStepMs = 1000;
    // Source of the number in the base name; empty means the system's millisecond counter.
    std::function<uint32_t()> millisecondCounter;
};
