/*
 * Spawns programs with posix_spawn and keeps their process ids in a list until waitpid reports
 * them gone. launch adds an id after a successful spawn; reapFinished has to be called now and
 * then, since nothing here waits for a child. One mutex guards the list for callers on different
 * threads.
 */
#include "AppLauncher.h"

#include <algorithm>
#include <csignal>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace applauncher {
namespace {

// Programs started by any bridge of this process, until they are reaped.
std::mutex s_childrenMutex;
std::vector<pid_t> s_children;

} // namespace

pid_t launch (const std::vector<std::string>& argv)
{
    if (argv.empty() || argv.front().empty())
        return -1;

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);

    // The host's descriptors (our FIFOs among them) are not the application's business.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    // The signal mask and ignored signals survive exec; the empty mask and default SIGPIPE keep
    // the host's choices for these from reaching the program.
    sigset_t noSignals, defaults;
    sigemptyset (&noSignals);
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGPIPE);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // posix_spawn returns the error number itself and does not search PATH, so argv[0] has to be a
    // path.
    const int error = ::posix_spawn (&pid, args.front(), &actions, &attributes, args.data(), environ);

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    if (error != 0)
        return -1;

    const std::lock_guard<std::mutex> lock (s_childrenMutex);
    s_children.push_back (pid);
    return pid;
}

void reapFinished()
{
    const std::lock_guard<std::mutex> lock (s_childrenMutex);
    s_children.erase (std::remove_if (s_children.begin(), s_children.end(), [] (pid_t pid)
    {
        int status = 0;
        // With WNOHANG, 0 means still running, and the id stays listed.
        const pid_t r = ::waitpid (pid, &status, WNOHANG);
        return r == pid || r < 0;   // ended, or reaped by someone else already
    }), s_children.end());
}

} // namespace applauncher
