#pragma once
// Where the link plug-in finds the maker's files, and the start of the link service.
#include "processor/LinkProcessHelper.h"

#include <chrono>
#include <string>

// The service's process name.
inline const char* const linkServiceName = "TolvaneLinkService";
// The link library's file name.
inline const char* const linkLibraryFileName = "libTolvaneLinkAPI.so";
// Environment variable that, when set to an absolute path, replaces the maker's folder (tests).
inline const char* const linkMakerDirVariable = "TOLVANE_LINK_MAKER_DIR";

// The maker's folder: $TOLVANE_LINK_MAKER_DIR when set to an absolute path, else the build's.
std::string linkMakerFolder();

// How the start went.
enum class LinkServiceStart
{
    alreadyRunning, // nothing was spawned
    started,        // spawned and found running
    notFound,       // spawned, still not running after the waits ("Failed to start ...")
    spawnFailed,    // could not be spawned: no wait, nothing printed
    heldBack        // not running, but a start came to nothing a short while ago: no start, no wait
};

// After a start that came to nothing, no blocking start for this long (a service that cannot
// serve ends at once, and every new instance would wait in vain).
constexpr std::chrono::milliseconds linkServiceHoldBack { 30000 };

// Starts the service at `servicePath` unless a process of that name runs, then waits for it
// `waitSeconds` at a time, at most three times.
LinkServiceStart startLinkServiceIfNeeded (LinkProcessHelper& helper, const std::string& servicePath, int waitSeconds = 2);
