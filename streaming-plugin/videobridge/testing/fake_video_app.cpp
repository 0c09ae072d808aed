// Stands in for the companion video application in tests. Started by the bridge, it records its
// launch, and with --serve follows the protocol: it opens the pipe pair named by the info file,
// reports its connection, and records every command until "disconnect" or the time limit.
//
//   fake_video_app --info <file> --record <file> [--folder <dir>] [--serve <ms>]
//
// Record lines: "launch <base> <pid>", "inherited <open descriptors beyond 0-2>",
// "recv <command>", "exit <reason>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string recordPath;

void record (const std::string& line)
{
    const int fd = ::open (recordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    [[maybe_unused]] const auto n = ::write (fd, text.data(), text.size());   // one append per line
    ::close (fd);
}

int inheritedDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir ("/proc/self/fd"))
    {
        while (const dirent* entry = ::readdir (dir))
        {
            const int fd = std::atoi (entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != ::dirfd (dir))
                ++count;
        }
        ::closedir (dir);
    }
    return count;
}

} // namespace

int main (int argc, char** argv)
{
    const int inherited = inheritedDescriptors();   // before this program opens anything
    std::string info, folder;
    long serveMs = 0;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--info") info = value;
        else if (key == "--record") recordPath = value;
        else if (key == "--folder") folder = value;
        else if (key == "--serve") serveMs = std::strtol (value.c_str(), nullptr, 10);
    }
    if (info.empty() || recordPath.empty())
        return 2;
    if (folder.empty())
        folder = info.substr (0, info.find_last_of ('/'));

    std::ifstream in (info, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string base = content.str();
    record ("inherited " + std::to_string (inherited));
    record ("launch " + base + " " + std::to_string (::getpid()));
    if (serveMs <= 0 || base.empty())
        return 0;

    const std::string path = folder + "/" + base;
    const int fromPlugin = ::open ((path + "_out").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const int toPlugin = ::open ((path + "_in").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fromPlugin < 0 || toPlugin < 0)
    {
        record ("exit no-pipes");
        return 1;
    }
    const char hello[] = "{\"command\":\"connection\",\"connected\":true}";
    [[maybe_unused]] const auto n = ::write (toPlugin, hello, sizeof (hello));   // with its NUL

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (serveMs);
    std::string partial;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline)
    {
        pollfd pfd { fromPlugin, POLLIN, 0 };
        if (::poll (&pfd, 1, 20) <= 0)
            continue;
        const auto got = ::read (fromPlugin, buffer, sizeof (buffer));
        for (ssize_t i = 0; i < got; ++i)
        {
            if (buffer[i] != '\0')
            {
                partial.push_back (buffer[i]);
                continue;
            }
            record ("recv " + partial);
            if (partial == "{\"command\":\"disconnect\"}")
            {
                record ("exit disconnect");
                return 0;
            }
            partial.clear();
        }
    }
    record ("exit timeout");
    return 0;
}
