#include "processor/LinkProcessHelper.h"

#include "ProcessHelper.h"

#include <chrono>
#include <thread>

bool LinkProcessHelper::checkIfProcessIsRuning (const std::string& name, int seconds)
{
    if (seconds > 0)
    {
        for (int round = 0; round < 3; ++round)
        {
            sleepSeconds (seconds);
            if (round < 2 && isProcessRunning (name))
                break;
        }
    }
    return isProcessRunning (name);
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
    args.push_back (nullptr);
    return ProcessHelper::startProcess (args.data());
}

void PosixLinkProcessHelper::sleepSeconds (int seconds)
{
    std::this_thread::sleep_for (std::chrono::seconds (seconds));
}
