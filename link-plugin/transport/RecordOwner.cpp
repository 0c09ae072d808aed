#include "RecordOwner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tolvane::link {

namespace {

struct ProcessStat
{
    bool exists = false;          // false only when the process is certainly not there
    bool readable = false;
    char state = 0;
    long threads = 0;
    unsigned long long startTime = 0;
};

// Reads /proc/<pid>/stat without allocating: the state letter, the number of threads (field 20)
// and the start time (field 22, clock ticks since boot), counted from after the command name's
// closing parenthesis.
ProcessStat readStat (int pid) noexcept
{
    ProcessStat s;
    char path[32];
    std::snprintf (path, sizeof path, "/proc/%d/stat", pid);
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        s.exists = errno != ENOENT && errno != ESRCH;
        return s;
    }
    s.exists = true;
    char text[1024];
    const auto n = ::read (fd, text, sizeof text - 1);
    ::close (fd);
    if (n <= 0)
        return s;
    text[n] = 0;
    const char* p = std::strrchr (text, ')');
    if (p == nullptr || p[1] != ' ')
        return s;
    p += 2;
    s.state = *p;
    for (int field = 3; field < 22 && *p != 0; ++field)   // p is at field 3 (the state)
    {
        p = std::strchr (p, ' ');
        if (p == nullptr)
            return s;
        ++p;
        if (field + 1 == 20)
            s.threads = std::strtol (p, nullptr, 10);
    }
    char* end = nullptr;
    s.startTime = std::strtoull (p, &end, 10);
    s.readable = end != p;
    return s;
}

std::uint64_t wordOf (int pid, unsigned long long startTime) noexcept
{
    return (std::uint64_t (static_cast<std::uint32_t> (startTime)) << 32) | static_cast<std::uint32_t> (pid);
}

} // namespace

std::uint64_t RecordOwner::of (int pid) noexcept
{
    const auto s = readStat (pid);
    return s.readable ? wordOf (pid, s.startTime) : 0;
}

std::uint64_t RecordOwner::self() noexcept
{
    const int pid = static_cast<int> (::getpid());
    const auto word = of (pid);
    return word != 0 ? word : wordOf (pid, 0);   // without /proc: the id alone
}

bool RecordOwner::isGone (std::uint64_t owner) noexcept
{
    const auto pid = static_cast<int> (owner & 0xFFFFFFFFu);
    // No start time: its claimer could not read its own (no descriptor left at that moment),
    // so another start time here says nothing about it.
    const bool startKnown = (owner >> 32) != 0;
    if (owner == 0 || pid <= 0)
        return false;
    // Without a readable process table nobody can be judged gone.
    if (! readStat (static_cast<int> (::getpid())).readable)
        return false;
    const auto s = readStat (pid);
    if (! s.exists)
        return true;
    if (! s.readable)
        return false;
    // A zombie leader whose other threads (an audio thread) still run is alive.
    if ((s.state == 'Z' || s.state == 'X') && s.threads <= 1)
        return true;
    return startKnown && wordOf (pid, s.startTime) != owner;
}

} // namespace tolvane::link
