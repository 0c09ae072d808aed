#include "ServiceLog.h"

#include "ProcessHelper.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool sameFile (const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

ServiceLog::ServiceLog (const std::string& logPath, off_t capBytes) : path (logPath), cap (capBytes)
{
    struct stat output {}, file {};
    adopted = ! path.empty() && ::fstat (STDOUT_FILENO, &output) == 0 && S_ISREG (output.st_mode)
           && ::stat (path.c_str(), &file) == 0 && sameFile (output, file);
}

void ServiceLog::enforceCap()
{
    struct stat output {};
    if (! adopted || ::fstat (STDOUT_FILENO, &output) != 0 || output.st_size < cap)
        return;

    std::fflush (stdout);
    std::fflush (stderr);
    // Only our own file is moved aside; if something else moved it already, a fresh one is
    // opened all the same.
    struct stat file {};
    if (::stat (path.c_str(), &file) == 0 && sameFile (output, file))
        std::rename (path.c_str(), (path + ".1").c_str());
    const int fresh = ProcessHelper::openLogFile (path);
    if (fresh < 0)
    {
        // Without a new file the old one cannot be bounded any more: stop writing to it.
        const int sink = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
        if (sink >= 0)
        {
            ::dup2 (sink, STDOUT_FILENO);
            ::dup2 (sink, STDERR_FILENO);
            ::close (sink);
        }
        adopted = false;
        return;
    }
    // dup2 swaps each descriptor at once: a line written meanwhile lands whole in one file.
    ::dup2 (fresh, STDOUT_FILENO);
    ::dup2 (fresh, STDERR_FILENO);
    ::close (fresh);
}

void ServiceLog::writeToAll (const std::string& line)
{
    std::fflush (stdout);
    std::fprintf (stderr, "%s\n", line.c_str());
    std::fflush (stderr);
    struct stat output {}, error {};
    if (::fstat (STDOUT_FILENO, &output) != 0 || ::fstat (STDERR_FILENO, &error) != 0 || ! sameFile (output, error))
    {
        std::fprintf (stdout, "%s\n", line.c_str());
        std::fflush (stdout);
    }
}
