#pragma once

// Asks whether a program of a given name runs, and starts a program detached. Stateless: every
// question walks the process list anew.
class ProcessHelper
{
public:
    virtual ~ProcessHelper() = default;

    // True when a live process's program name begins with `name`, ignoring case.
    static bool isProcessRunning (const char* name);
    // The same, ignoring the process `ignoredPid`.
    static bool isProcessRunning (const char* name, const int& ignoredPid);
    // Starts argv[0] with `argv` (null-terminated; no shell, no environment), detached and
    // never left as a zombie; true when it was spawned.
    static bool startProcess (const char** argv);
    // Checks after up to three waits of `seconds` whether `name` runs.
    static bool checkIfProcessIsRuning (const char* name, int seconds);
};
