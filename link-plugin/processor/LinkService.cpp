/*
 * Picks the maker's folder and starts the link service, going from the quick checks to the slow
 * wait so that only a fresh spawn can hold up the caller.
 */
#include "processor/LinkService.h"

#include <TolvaneBuildConfig.h>

#include <cstdio>
#include <cstdlib>

std::string linkMakerFolder()
{
    if (const char* dir = std::getenv (linkMakerDirVariable); dir != nullptr && dir[0] == '/')
        return dir;
    return TOLVANE_MAKER_DIR;
}

LinkServiceStart startLinkServiceIfNeeded (LinkProcessHelper& helper, const std::string& servicePath, int waitSeconds)
{
    if (helper.isProcessRunning (linkServiceName))
        return LinkServiceStart::alreadyRunning;

    // Asked after the process look, so a service that has come up meanwhile is reported as running
    // even during a hold-back.
    if (helper.isStartHeldBack())
        return LinkServiceStart::heldBack;

    if (! helper.startProcess ({ servicePath }))
        return LinkServiceStart::spawnFailed;

    if (helper.checkIfProcessIsRuning (linkServiceName, waitSeconds))
        return LinkServiceStart::started;

    // Reached only when the spawn worked but the service never showed up; a failed spawn has
    // already returned without this note.
    helper.noteStartCameToNothing (linkServiceHoldBack);
    std::printf ("Failed to start %s application", linkServiceName);
    std::fflush (stdout);
    return LinkServiceStart::notFound;
}
