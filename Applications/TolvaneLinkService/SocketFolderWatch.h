#pragma once
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Tells the service when the sockets it serves can no longer be reached: when a socket path no
// longer holds the file the service bound there (the folder was removed, or a newer service
// took the path), or when the socket folder the link would choose now is another one (the
// user's runtime folder appeared or went). It only looks (lstat): it creates nothing.
class SocketFolderWatch
{
public:
    // Watches the files now at `boundSockets` and the folder `boundFolder`, which
    // `currentFolder` gives anew at every check.
    SocketFolderWatch (std::string boundFolder, const std::vector<std::string>& boundSockets,
                       std::function<std::string()> currentFolder);

    // Why the service no longer serves its clients, or an empty text while it does.
    std::string check() const;

private:
    struct BoundSocket
    {
        std::string path;
        bool present = false;
        dev_t device = 0;
        ino_t inode = 0;
    };

    std::string folder;
    std::vector<BoundSocket> sockets;
    std::function<std::string()> chooseFolder;
};
