/*
 * Checks for and starts programs while limiting how often either happens. startUnlessRunning and
 * the held-back window share state under startLock, whereas checkIfProcessIsRuning takes no lock
 * and may block its caller. The Posix class supplies the actual look, start and sleep.
 */
#include "processor/LinkProcessHelper.h"

#include "ProcessHelper.h"

#include <algorithm>
#include <chrono>
#include <thread>

bool LinkProcessHelper::checkIfProcessIsRuning (const std::string& name, int seconds)
{
    if (seconds > 0)
    {
        for (int round = 0; round < 3; ++round)
        {
            sleepSeconds (seconds);
            // The third round skips the check because the return below makes it. With seconds at
            // 2, an absent program costs 6 seconds of sleep.
            if (round < 2 && isProcessRunning (name))
                break;
        }
    }
    return isProcessRunning (name);
}

bool LinkProcessHelper::startUnlessRunning (const std::string& name, const std::vector<std::string>& argv,
                                            std::chrono::milliseconds grace, std::chrono::milliseconds lookEvery)
{
    // Held through the look and the start, so two threads cannot both find the program absent and
    // start it twice.
    const std::lock_guard<std::mutex> guard (startLock);
    const auto now = std::chrono::steady_clock::now();
    // A lookEvery of 200 ms is raised to one second. A refused call leaves lastLook alone, so
    // frequent callers cannot postpone the next look forever.
    if (lastLook && now - *lastLook < std::max<std::chrono::milliseconds> (lookEvery, std::chrono::seconds (1)))
        return false;
    lastLook = now;
    if ((lastStart && now - *lastStart < grace) || isProcessRunning (name))
        return false;
    if (! startProcess (argv))
        return false;
    // Set only after a successful start; a failed one opens no grace period and may be retried at
    // the next look.
    lastStart = now;
    return true;
}

void LinkProcessHelper::noteStartCameToNothing (std::chrono::milliseconds window)
{
    const std::lock_guard<std::mutex> guard (startLock);
    heldBackUntil = std::chrono::steady_clock::now() + window;
}

bool LinkProcessHelper::isStartHeldBack()
{
    const std::lock_guard<std::mutex> guard (startLock);
    return heldBackUntil && std::chrono::steady_clock::now() < *heldBackUntil;
}

std::shared_ptr<LinkProcessHelper> PosixLinkProcessHelper::shared()
{
    static const auto helper = std::make_shared<PosixLinkProcessHelper>();
    return helper;
}

bool PosixLinkProcessHelper::isProcessRunning (const std::string& name)
{
    // The plug-in never looks for "any process".
    return ! name.empty() && ProcessHelper::isProcessRunning (name.c_str());
}

bool PosixLinkProcessHelper::startProcess (const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty())
        return false;
    std::vector<const char*> args;
    for (const auto& a : argv)
        args.push_back (a.c_str());
    // The array ends with a null pointer, and its entries borrow the strings of argv, which
    // outlive this call.
    args.push_back (nullptr);
    return ProcessHelper::startProcess (args.data());
}

void PosixLinkProcessHelper::sleepSeconds (int seconds)
{
    std::this_thread::sleep_for (std::chrono::seconds (seconds));
}
