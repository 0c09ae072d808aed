/*
 * Finds running programs by walking /proc, starts programs detached from the caller, and prepares
 * the log files they write to. A search reads a process's owner, state and name from small text
 * files, and a process that vanishes meanwhile is skipped. A start opens input and output first,
 * falls back to /dev/null when no log can be had, and then spawns through a short-lived child. No
 * search result is kept between calls; the only lasting state is the reporter of refused logs.
 */
#include "ProcessHelper.h"
#include "OnceReporter.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Reads until the end instead of asking for a size, since files in /proc report a size of 0. A
// file that cannot be opened gives an empty string. The limit is tested before appending, so at
// most 65536 + 4096 bytes come back.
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
    // Searching from the back copes with a name like "a) b": in "42 (a) b) S 1" the last ')' is
    // followed by a space and then the state S. Text that is missing or too short counts as a
    // zombie, so a process that has just gone is not reported as running.
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// The real user of a process, from its status; false when it cannot be read.
bool realUserOf (const std::string& pidText, uid_t& uid)
{
    const auto status = readSmallFile ("/proc/" + pidText + "/status");
    // The newline ties the match to the start of a line. The 5 added below skips "\nUid:", strtoul
    // skips the tab, and the first of the numbers on the line is the real user.
    const auto at = status.find ("\nUid:");
    if (at == std::string::npos)
        return false;
    char* end = nullptr;
    const auto value = std::strtoul (status.c_str() + at + 5, &end, 10);
    if (end == status.c_str() + at + 5)
        return false;
    uid = static_cast<uid_t> (value);
    return true;
}

// The full program name: the kernel's short name is cut at 15 bytes.
std::string programName (const std::string& pidText)
{
    const auto commandLine = readSmallFile ("/proc/" + pidText + "/cmdline");
    if (! commandLine.empty())
    {
        // Arguments are separated by zero bytes, so going through c_str() keeps just the first:
        // "/usr/bin/foo", zero, "--x" gives "foo".
        const auto first = std::string (commandLine.c_str());
        if (! first.empty())
            return baseName (first);
    }
    char target[4096];
    // readlink writes no terminating zero, so the path is built from the returned length.
    const auto n = ::readlink (("/proc/" + pidText + "/exe").c_str(), target, sizeof (target) - 1);
    if (n > 0)
    {
        std::string path (target, static_cast<size_t> (n));
        // Linux adds this suffix to the link when the program file was removed or replaced while
        // running.
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare (path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize (path.size() - deleted.size());
        return baseName (path);
    }
    auto shortName = readSmallFile ("/proc/" + pidText + "/comm");
    while (! shortName.empty() && shortName.back() == '\n')
        shortName.pop_back();
    return shortName;
}

std::string lowerCase (std::string text)
{
    // tolower is undefined for negative values, which a plain char above 127 can have, hence the
    // unsigned cast.
    for (auto& c : text)
        c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    return text;
}

// Only this user's processes count: another user's program of the same name must not stop ours
// from starting.
bool findProcess (const char* name, int ignoredPid, bool ignore)
{
    if (name == nullptr)
        return false;
    const auto wanted = lowerCase (name);
    const auto self = ::getuid();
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
        // Keeps only names that are a positive number throughout, so entries such as "self" are
        // passed over.
        if (end == entry->d_name || *end != '\0' || pid <= 0 || (ignore && pid == ignoredPid))
            continue;
        const std::string pidText = entry->d_name;
        uid_t owner = 0;
        if (! realUserOf (pidText, owner) || owner != self || isZombie (pidText))
            continue;
        const auto program = programName (pidText);
        if (program.empty())
            continue;
        // A prefix match: "dov" finds "DOVRIN", but "dovrin2" does not. The caller's own process
        // counts too unless its pid is the ignored one.
        found = lowerCase (program).compare (0, wanted.size(), wanted) == 0 && program.size() >= wanted.size();
    }
    ::closedir (folder);
    return found;
}

std::string homeFolder()
{
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return home;
    std::vector<char> buffer (16384);
    passwd entry {};
    passwd* found = nullptr;
    // A user without an entry also returns 0, with found left null, so both are checked. The
    // strings live in buffer, and the returned copy outlives it.
    if (::getpwuid_r (::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// Creates every missing folder of `path` with mode 0700.
void makeFolders (const std::string& path)
{
    // Starts at 1 to skip the root: "/a/b/c" creates "/a", "/a/b" and, after the loop, "/a/b/c".
    // Results are ignored because existing folders fail as well; a real failure shows when the
    // file is opened.
    for (auto slash = path.find ('/', 1); slash != std::string::npos; slash = path.find ('/', slash + 1))
        ::mkdir (path.substr (0, slash).c_str(), 0700);
    ::mkdir (path.c_str(), 0700);
}

// Output of a started program when no log file can be had.
int openNull (int flags)
{
    const int fd = ::open ("/dev/null", flags | O_CLOEXEC);
    if (fd < 0 || fd > 2)
        return fd;
    // A caller with closed standard descriptors would get one of 0 to 2 here. If output were 0,
    // copying input onto 0 in startProcess would overwrite it before it reached 1 and 2.
    const int high = ::fcntl (fd, F_DUPFD_CLOEXEC, 3);
    ::close (fd);
    return high;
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

std::string ProcessHelper::stateFolder()
{
    if (const char* state = std::getenv ("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return state;
    const auto home = homeFolder();
    return home.empty() ? std::string() : home + "/.local/state";
}

std::string ProcessHelper::logFileFor (const std::string& programName)
{
    const auto state = stateFolder();
    if (state.empty() || programName.empty())
        return {};
    return state + "/Pellavo/" + programName + ".log";
}

int ProcessHelper::openLogFile (const std::string& path, std::string* problem)
{
    const auto refuse = [problem] (const std::string& why) {
        if (problem != nullptr)
            *problem = why;
        return -1;
    };
    const auto slash = path.rfind ('/');
    if (slash == std::string::npos || slash == 0)
        return refuse ("not an absolute path");
    makeFolders (path.substr (0, slash));
    // O_NOFOLLOW makes a symbolic link as the last part of the path fail with ELOOP, and O_APPEND
    // keeps what earlier runs wrote.
    int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return refuse (errno == ELOOP ? std::string ("it is a symbolic link") : std::strerror (errno));
    struct stat info {};
    // Checks the open descriptor and not the path, so the answer concerns the very file that will
    // be written. The mode given to open applies only to a new file, so an existing 0644 log is
    // tightened to 0600 here.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid()
        || ((info.st_mode & 0777) != 0600 && ::fchmod (fd, 0600) != 0))
    {
        ::close (fd);
        return refuse ("it is not a regular file of this user");
    }
    if (fd <= 2)
    {
        // The caller runs without a standard descriptor: keep clear of 0 to 2.
        const int high = ::fcntl (fd, F_DUPFD_CLOEXEC, 3);
        ::close (fd);
        fd = high;
    }
    return fd;
}

bool ProcessHelper::startProcess (const char** argv)
{
    // argv[0] has to be a path to an executable, as PATH is not searched.
    if (argv == nullptr || argv[0] == nullptr || ::access (argv[0], X_OK) != 0)
        return false;

    // Everything is prepared before the fork: between fork and _exit the middle child only
    // spawns.
    const int input = openNull (O_RDONLY);
    const auto program = baseName (argv[0]);
    const auto log = logFileFor (program);
    std::string problem;
    int output = log.empty() ? -1 : openLogFile (log, &problem);
    if (output < 0)
    {
        // Without a state folder there is no log path and no problem text, so the output goes to
        // /dev/null without a message.
        if (! problem.empty())
        {
            // A host may start a program again and again: its refusal is said once.
            static OnceReporter refusals;
            // The reporter remembers just its last line, so two refused programs started in turn
            // are each announced again.
            refusals.report ("ProcessHelper: " + program + " cannot write its log " + log + " (" + problem + "); its output is discarded");
        }
        output = openNull (O_WRONLY);
    }
    if (input < 0 || output < 0)
    {
        // One of the two may have opened, and it must not leak.
        for (const int fd : { input, output })
            if (fd >= 0)
                ::close (fd);
        return false;
    }

    posix_spawn_file_actions_t actions;
    // The actions run in the child in the order they are added. The copies onto 0 to 2 come first,
    // because closing everything from 3 upwards also closes input and output themselves.
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawnattr_init (&attributes);
    // The program holds none of the caller's files or pipes (a host's, when a plug-in starts it).
    bool prepared = ::posix_spawn_file_actions_adddup2 (&actions, input, 0) == 0
                 && ::posix_spawn_file_actions_adddup2 (&actions, output, 1) == 0
                 && ::posix_spawn_file_actions_adddup2 (&actions, output, 2) == 0
                 && ::posix_spawn_file_actions_addclosefrom_np (&actions, 3) == 0;
    // Its own session, with no signal blocked or ignored on the caller's account.
    sigset_t none, all;
    sigemptyset (&none);
    // Blocked and ignored signals survive an exec, unlike handlers, so the empty mask and the full
    // default set are both needed to undo what the caller has set.
    sigfillset (&all);
    prepared = prepared
            && ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0
            && ::posix_spawnattr_setsigmask (&attributes, &none) == 0
            && ::posix_spawnattr_setsigdefault (&attributes, &all) == 0;

    bool started = false;
    if (prepared)
    {
        // A short-lived middle child spawns the program and exits at once; we reap it, so the
        // program is adopted by init and never stays a zombie of ours.
        const pid_t middle = ::fork();
        if (middle == 0)
        {
            pid_t program = 0;
            // posix_spawn returns an error number, with 0 for success, and the exit code carries
            // that answer to the parent. _exit avoids running the caller's exit handlers and
            // flushing its copied output buffers a second time.
            const int result = ::posix_spawn (&program, argv[0], &actions, &attributes, const_cast<char* const*> (argv), environ);
            ::_exit (result == 0 ? 0 : 1);
        }
        if (middle > 0)
        {
            int status = 0;
            // A signal handled by the caller can interrupt the wait, which then has to be repeated
            // or the child would stay unreaped.
            while (::waitpid (middle, &status, 0) < 0 && errno == EINTR)
            {
            }
            started = WIFEXITED (status) && WEXITSTATUS (status) == 0;
        }
    }
    ::posix_spawnattr_destroy (&attributes);
    ::posix_spawn_file_actions_destroy (&actions);
    ::close (input);
    ::close (output);
    return started;
}

bool ProcessHelper::checkIfProcessIsRuning (const char* name, int seconds)
{
    if (seconds <= 0)
        return isProcessRunning (name);
    const auto wait = [seconds] { std::this_thread::sleep_for (std::chrono::seconds (seconds)); };
    wait();
    // With 2 seconds the looks come after 2, 4 and 6 seconds. The result is a fresh look at the
    // end, so a program seen here but gone by then gives false.
    if (! isProcessRunning (name))
    {
        wait();
        if (! isProcessRunning (name))
            wait();
    }
    return isProcessRunning (name);
}
