/*
 * Runs a program as a child with its standard streams on pipes and gathers what it prints while
 * the caller waits. start() spawns it, and isRunning() is the one place that reaps it and records
 * the exit status, so waiting, killing and destruction go through that method. The output pipes
 * are non-blocking, and the waits and reads empty them into two growing buffers, so a child with
 * much to say does not stall on a full pipe.
 */
#include "testkit/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testkit {

namespace {
// A child that exits before reading its input must fail the write, not kill the test.
const bool sigpipeIgnored = [] { std::signal (SIGPIPE, SIG_IGN); return true; }();

// Resets the descriptor to -1, so closing twice does nothing and cannot hit a number the system
// has since given to another file.
void closeFd (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

// Stops at end of file and on an error alike, including the EAGAIN of an empty non-blocking pipe.
// On a blocking descriptor it would wait for the writer instead.
void readAvailable (int fd, std::string& into)
{
    if (fd < 0)
        return;
    char buffer[4096];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n <= 0)
            return;
        into.append (buffer, static_cast<size_t> (n));
    }
}
} // namespace

ChildProcess::~ChildProcess()
{
    if (childPid > 0 && isRunning())
    {
        ::kill (childPid, SIGKILL);
        // Reaps the killed child so that no zombie stays behind, with a limit so that a destructor
        // cannot hang.
        waitForExit (std::chrono::seconds (5));
    }
    closeFd (outFd);
    closeFd (errFd);
    closeFd (inFd);
}

// argv[0] must be a path, since posix_spawn does not search PATH. Each env entry has the form
// NAME=value and replaces an inherited variable of that name.
bool ChildProcess::start (const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    int outPipe[2], errPipe[2], inPipe[2];
    if (argv.empty() || ::pipe2 (outPipe, O_CLOEXEC) != 0)
        return false;
    // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold the write
    // end of its own input and never see end of file.
    if (::pipe2 (errPipe, O_CLOEXEC) != 0 || ::pipe2 (inPipe, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The copies made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 stay open in the
    // new program.
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, errPipe[1], 2);
    posix_spawn_file_actions_adddup2 (&actions, inPipe[0], 0);

    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
        envStrings.emplace_back (*e);
    for (auto& extra : env)
    {
        // The '=' stays in the name so that only whole names match: "GREETING=hi" gives
        // "GREETING=", which leaves GREETING2=x alone.
        const auto name = extra.substr (0, extra.find ('=') + 1);
        for (auto it = envStrings.begin(); it != envStrings.end();)
            it = (it->compare (0, name.size(), name) == 0) ? envStrings.erase (it) : it + 1;
        envStrings.push_back (extra);
    }
    std::vector<char*> envp;
    // The pointers are taken once the list is final, because adding or erasing entries would move
    // the strings.
    for (auto& e : envStrings)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    const int rc = ::posix_spawn (&childPid, args[0], &actions, nullptr, args.data(), envp.data());
    // The parent must drop the child's ends: an open outPipe[1] would hide end of file, and an
    // open inPipe[0] would let writes to a dead child succeed.
    posix_spawn_file_actions_destroy (&actions);
    ::close (outPipe[1]);
    ::close (errPipe[1]);
    ::close (inPipe[0]);
    outFd = outPipe[0];
    errFd = errPipe[0];
    inFd = inPipe[1];
    ::fcntl (outFd, F_SETFL, O_NONBLOCK);
    ::fcntl (errFd, F_SETFL, O_NONBLOCK);
    if (rc != 0)
    {
        // The members already hold the pipes, so the destructor closes them. With no valid pid,
        // the other methods neither wait nor signal.
        childPid = -1;
        return false;
    }
    return true;
}

bool ChildProcess::isRunning()
{
    if (childPid <= 0 || exitStatus >= 0)
        return false;
    int status = 0;
    const auto r = ::waitpid (childPid, &status, WNOHANG);
    if (r == childPid)
    {
        // Signals map to 128 plus their number, so SIGKILL (9) gives 137. Both cases are
        // non-negative, which marks the child as reaped and leaves -1 for a timeout.
        exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        return false;
    }
    return r == 0;
}

// Returns -1 on timeout and leaves the child running, so the caller can wait again or kill it.
int ChildProcess::waitForExit (std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (isRunning())
    {
        drain();
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    // Collects what the child wrote between the last drain and its exit.
    drain();
    return exitStatus;
}

void ChildProcess::kill (int signal)
{
    // isRunning() comes first because a reaped child's pid may already belong to another process.
    if (childPid > 0 && isRunning())
        ::kill (childPid, signal);
}

void ChildProcess::drain()
{
    readAvailable (outFd, out);
    readAvailable (errFd, err);
}

std::string ChildProcess::readOutput()
{
    drain();
    return out;
}

std::string ChildProcess::readError()
{
    drain();
    return err;
}

bool ChildProcess::waitForOutput (const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        drain();
        if (out.find (text) != std::string::npos)
            return true;
        if (! isRunning() || std::chrono::steady_clock::now() >= deadline)
        {
            // The child may have written the text and exited since the drain above, so look once
            // more.
            drain();
            return out.find (text) != std::string::npos;
        }
        // Wakes early on new output, and otherwise after 5 ms to check the exit and the deadline
        // again.
        pollfd p { outFd, POLLIN, 0 };
        ::poll (&p, 1, 5);
    }
}

bool ChildProcess::writeInput (const std::string& text)
{
    if (inFd < 0)
        return false;
    size_t done = 0;
    while (done < text.size())
    {
        // A pipe may take only part of the text, so the loop goes on from the first unwritten
        // byte.
        const auto n = ::write (inFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t> (n);
    }
    return true;
}

// Gives the child end of file on its input; writeInput() returns false from then on.
void ChildProcess::closeInput()
{
    closeFd (inFd);
}

std::string programPath (const std::string& name)
{
    return std::string (TOLVANE_BINARY_DIR_FOR_TESTS) + "/bin/" + name;
}

} // namespace testkit
