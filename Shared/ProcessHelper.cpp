#include "ProcessHelper.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string readSmallFile (const std::string& path)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n <= 0 || text.size() > 65536)
            break;
        text.append (buffer, static_cast<size_t> (n));
    }
    ::close (fd);
    return text;
}

std::string baseName (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

bool isZombie (const std::string& pidText)
{
    // The state follows the name in parentheses, which may itself hold ") ".
    const auto stat = readSmallFile ("/proc/" + pidText + "/stat");
    const auto close = stat.rfind (')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// The full program name: the kernel's short name is cut at 15 bytes.
std::string programName (const std::string& pidText)
{
    const auto commandLine = readSmallFile ("/proc/" + pidText + "/cmdline");
    if (! commandLine.empty())
    {
        const auto first = std::string (commandLine.c_str());
        if (! first.empty())
            return baseName (first);
    }
    char target[4096];
    const auto n = ::readlink (("/proc/" + pidText + "/exe").c_str(), target, sizeof (target) - 1);
    if (n > 0)
        return baseName (std::string (target, static_cast<size_t> (n)));
    auto shortName = readSmallFile ("/proc/" + pidText + "/comm");
    while (! shortName.empty() && shortName.back() == '\n')
        shortName.pop_back();
    return shortName;
}

std::string lowerCase (std::string text)
{
    for (auto& c : text)
        c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    return text;
}

bool findProcess (const char* name, int ignoredPid, bool ignore)
{
    if (name == nullptr)
        return false;
    const auto wanted = lowerCase (name);
    DIR* folder = ::opendir ("/proc");
    if (folder == nullptr)
        return false;
    bool found = false;
    while (! found)
    {
        const dirent* entry = ::readdir (folder);
        if (entry == nullptr)
            break;
        char* end = nullptr;
        const long pid = std::strtol (entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0 || (ignore && pid == ignoredPid))
            continue;
        const std::string pidText = entry->d_name;
        if (isZombie (pidText))
            continue;
        const auto program = programName (pidText);
        if (program.empty())
            continue;
        found = lowerCase (program).compare (0, wanted.size(), wanted) == 0 && program.size() >= wanted.size();
    }
    ::closedir (folder);
    return found;
}

} // namespace

bool ProcessHelper::isProcessRunning (const char* name)
{
    return findProcess (name, 0, false);
}

bool ProcessHelper::isProcessRunning (const char* name, const int& ignoredPid)
{
    return findProcess (name, ignoredPid, true);
}

bool ProcessHelper::startProcess (const char** argv)
{
    if (argv == nullptr || argv[0] == nullptr)
        return false;
    // A short-lived middle child spawns the program and exits at once; we reap it, so the
    // program is adopted by init and never stays a zombie of ours.
    const pid_t middle = ::fork();
    if (middle < 0)
        return false;
    if (middle == 0)
    {
        ::setsid();
        char* const emptyEnvironment[] = { nullptr };
        pid_t program = 0;
        const int result = ::posix_spawn (&program, argv[0], nullptr, nullptr, const_cast<char* const*> (argv), emptyEnvironment);
        ::_exit (result == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid (middle, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

bool ProcessHelper::checkIfProcessIsRuning (const char* name, int seconds)
{
    if (seconds <= 0)
        return isProcessRunning (name);
    const auto wait = [seconds] { std::this_thread::sleep_for (std::chrono::seconds (seconds)); };
    wait();
    if (! isProcessRunning (name))
    {
        wait();
        if (! isProcessRunning (name))
            wait();
    }
    return isProcessRunning (name);
}
