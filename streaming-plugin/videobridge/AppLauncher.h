#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

// Starts the companion application directly from an argument vector (no shell, so nothing in a
// path or argument is interpreted), in a session of its own and without our open files, and
// reaps the programs it started once they end.
namespace applauncher {

// Starts argv[0] with `argv`; returns its process id, or -1 when it could not be started.
pid_t launch (const std::vector<std::string>& argv);

// Collects the exit status of every started program that has ended, without waiting.
void reapFinished();

} // namespace applauncher
