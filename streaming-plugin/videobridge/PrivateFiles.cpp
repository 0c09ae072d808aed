#include "PrivateFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace privatefiles {

FifoResult createPrivateFifo (const std::string& path)
{
    // mkfifo never follows or replaces what is already there: an existing name, even a FIFO of
    // ours, may belong to another live pipe, so it is left alone.
    if (::mkfifo (path.c_str(), 0600) != 0)
        return errno == EEXIST ? FifoResult::taken : FifoResult::failed;

    struct stat info {};
    const bool ours = ::lstat (path.c_str(), &info) == 0 && S_ISFIFO (info.st_mode)
                      && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
    if (! ours)
        return FifoResult::taken;
    return FifoResult::created;
}

bool writePrivateFile (const std::string& path, const std::string& content)
{
    const auto slash = path.find_last_of ('/');
    const std::string folder = slash == std::string::npos ? std::string (".") : path.substr (0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr (slash + 1);

    std::string pattern = folder + (folder.back() == '/' ? "" : "/") + "." + name + ".XXXXXX";
    std::vector<char> temp (pattern.begin(), pattern.end());
    temp.push_back ('\0');

    const int fd = ::mkstemp (temp.data());   // mode 0600, never an existing file
    if (fd < 0)
        return false;

    bool ok = true;
    std::size_t done = 0;
    while (ok && done < content.size())
    {
        const auto n = ::write (fd, content.data() + done, content.size() - done);
        if (n > 0)
            done += (std::size_t) n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            ok = false;
    }
    ok = (::close (fd) == 0) && ok;
    ok = ok && ::rename (temp.data(), path.c_str()) == 0;

    if (! ok)
        ::unlink (temp.data());
    return ok;
}

} // namespace privatefiles
