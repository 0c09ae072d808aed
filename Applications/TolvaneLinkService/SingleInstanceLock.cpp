/*
 * Holds a non-blocking exclusive flock through an open descriptor, which stays -1 when nothing was
 * locked.
 */
#include "SingleInstanceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SingleInstanceLock::SingleInstanceLock (const std::string& path)
{
    if (path.empty())
        return;
    fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Read before close can change errno; any other error counts as not held.
        heldElsewhere = errno == EWOULDBLOCK;
        ::close (fd);
        fd = -1;
    }
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (fd >= 0)
        ::close (fd);
}
