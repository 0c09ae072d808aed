#pragma once
#include <string>

// Asks whether a program of a given name runs for this user, and starts a program detached.
// Stateless: every question walks the process list anew. The link service and the link plug-in
// share it.
class ProcessHelper
{
public:
    virtual ~ProcessHelper() = default;

    // True when a live process of this user has a program name that begins with `name`,
    // ignoring case.
    static bool isProcessRunning (const char* name);
    // The same, ignoring the process `ignoredPid`.
    static bool isProcessRunning (const char* name, const int& ignoredPid);
    // Starts argv[0] with `argv` (null-terminated; no shell) and the caller's environment, in a
    // session of its own, holding none of the caller's descriptors: standard input from
    // /dev/null, standard output and error appended to `logFileFor` its name, or, when that
    // file is refused, to /dev/null, said once on the caller's standard error. Never left as a
    // zombie of the caller. True when it was spawned.
    static bool startProcess (const char** argv);
    // Checks after up to three waits of `seconds` whether `name` runs.
    static bool checkIfProcessIsRuning (const char* name, int seconds);

    // The user's state folder: $XDG_STATE_HOME when it is absolute, else ~/.local/state; empty
    // when there is no home folder.
    static std::string stateFolder();
    // Where a program started by `startProcess` writes: "<state folder>/Pellavo/<name>.log";
    // empty when there is no state folder.
    static std::string logFileFor (const std::string& programName);
    // Opens (creating its folders, mode 0700) the log file `path` for appending, mode 0600, and
    // returns a close-on-exec descriptor above 2, or -1 when it is not a regular file of this user
    // (then, when `problem` is given, with the reason in it).
    static int openLogFile (const std::string& path, std::string* problem = nullptr);
};
