#include "processor/LinkProcessHelper.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

std::string lowered (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    return text;
}

std::string baseName (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

// The executable name of process `pid`: its exe link, else its first argument.
std::string executableName (const std::string& pid)
{
    char target[PATH_MAX];
    const auto length = readlink (("/proc/" + pid + "/exe").c_str(), target, sizeof (target) - 1);
    if (length > 0)
    {
        std::string path (target, static_cast<std::size_t> (length));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare (path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize (path.size() - deleted.size());
        return baseName (path);
    }

    std::ifstream cmdline ("/proc/" + pid + "/cmdline");
    std::string first;
    std::getline (cmdline, first, '\0');
    return baseName (first);
}

} // namespace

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
    const auto wanted = lowered (name);
    if (wanted.empty())
        return false;

    DIR* proc = opendir ("/proc");
    if (proc == nullptr)
        return false;

    bool found = false;
    const auto self = getuid();
    while (auto* entry = readdir (proc))
    {
        const std::string pid = entry->d_name;
        if (pid.empty() || ! std::all_of (pid.begin(), pid.end(), [] (unsigned char c) { return std::isdigit (c); }))
            continue;

        struct stat info {};
        if (stat (("/proc/" + pid).c_str(), &info) != 0 || info.st_uid != self)
            continue;

        if (lowered (executableName (pid)).rfind (wanted, 0) == 0)
        {
            found = true;
            break;
        }
    }
    closedir (proc);
    return found;
}

bool PosixLinkProcessHelper::startProcess (const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty() || access (argv[0].c_str(), X_OK) != 0)
        return false;

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);

    // An intermediate child spawns the program in a session of its own and exits at once; the
    // program is then re-parented to init, so the host never has to reap it. Between fork and
    // _exit only async-signal-safe calls and posix_spawn run; everything is built beforehand.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init (&attributes) != 0)
        return false;
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);

    const pid_t middle = fork();
    if (middle == 0)
    {
        pid_t program = -1;
        const int result = posix_spawn (&program, args[0], nullptr, &attributes, args.data(), environ);
        _exit (result == 0 ? 0 : 1);
    }
    posix_spawnattr_destroy (&attributes);
    if (middle < 0)
        return false;

    int status = 0;
    while (waitpid (middle, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

void PosixLinkProcessHelper::sleepSeconds (int seconds)
{
    std::this_thread::sleep_for (std::chrono::seconds (seconds));
}
