#pragma once
#include <chrono>
#include <string>
#include <vector>
#include <sys/types.h>

namespace testkit {

// A child program started with an argument vector (no shell), whose standard output and
// error are collected. The child is killed and reaped when this object is destroyed.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    // Starts `argv[0]` with `argv`; `env` entries ("NAME=value") are added to this process's
    // environment. Returns false when the program could not be started.
    bool start (const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    // Process id of the running child, or -1.
    pid_t pid() const { return childPid; }
    // True while the child has not been reaped.
    bool isRunning();
    // Waits until the child exits; returns its exit code, 128 + signal when killed, -1 on time-out.
    int waitForExit (std::chrono::milliseconds timeout);
    // Sends a signal to the child.
    void kill (int signal);
    // Reads what the child has written so far, without blocking.
    std::string readOutput();
    std::string readError();
    // Waits until the child's standard output contains `text`; false on time-out or exit.
    bool waitForOutput (const std::string& text, std::chrono::milliseconds timeout);
    // Writes to the child's standard input.
    bool writeInput (const std::string& text);
    // Closes the child's standard input.
    void closeInput();

private:
    void drain();

    pid_t childPid = -1;
    int exitStatus = -1;
    int outFd = -1, errFd = -1, inFd = -1;
    std::string out, err;
};

// Absolute path of a program built in this build tree (tests receive it through a define).
std::string programPath (const std::string& name);

} // namespace testkit
