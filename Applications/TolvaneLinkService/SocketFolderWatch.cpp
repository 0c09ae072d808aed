#include "SocketFolderWatch.h"

#include <cerrno>
#include <sys/stat.h>

SocketFolderWatch::SocketFolderWatch (std::string boundFolder, const std::vector<std::string>& boundSockets,
                                      std::function<std::string()> currentFolder)
    : folder (std::move (boundFolder)), chooseFolder (std::move (currentFolder))
{
    for (const auto& path : boundSockets)
    {
        // One already gone is reported at the first check.
        struct stat info {};
        const bool present = ::lstat (path.c_str(), &info) == 0;
        sockets.push_back ({ path, present, info.st_dev, info.st_ino });
    }
}

std::string SocketFolderWatch::check() const
{
    for (const auto& socket : sockets)
    {
        struct stat info {};
        if (::lstat (socket.path.c_str(), &info) != 0)
        {
            // Only a path that names nothing says the socket is gone; any other failure to look
            // (no memory, a loop, a permission) proves nothing, and the next check looks again.
            if (errno == ENOENT || errno == ENOTDIR)
                return "the socket " + socket.path + " is gone";
            continue;
        }
        if (! socket.present || info.st_dev != socket.device || info.st_ino != socket.inode)
            return "the socket " + socket.path + " is no longer the one this service bound";
    }
    // Clients look for the service where the link chooses now: a service elsewhere serves none.
    const auto now = chooseFolder ? chooseFolder() : folder;
    if (now != folder)
        return "the socket folder is now " + now + " (it was " + folder + ")";
    return {};
}
