#include "CheckedSharedObject.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::link {

namespace {

std::string octal (mode_t mode)
{
    char text[8];
    std::snprintf (text, sizeof text, "%04o", static_cast<unsigned> (mode & 07777));
    return text;
}

SharedObjectId idOf (const struct stat& st)
{
    return { st.st_dev, st.st_ino, st.st_uid, st.st_mode, st.st_size, true };
}

} // namespace

CheckedSharedObject::CheckedSharedObject (const std::string& name)
{
    const int fd = ::shm_open (("/" + name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
    {
        const int error = errno;
        if (error == ENOENT)
            return;
        m_state = State::Refused;
        m_reason = name + " cannot be opened: " + std::strerror (error);
        return;
    }
    const auto why = judge (fd, m_id);
    if (! why.empty())
    {
        ::close (fd);
        m_state = State::Refused;
        m_reason = name + " " + why;
        return;
    }
    m_fd = fd;
    m_state = State::Ours;
}

CheckedSharedObject::~CheckedSharedObject()
{
    if (m_fd >= 0)
        ::close (m_fd);
}

int CheckedSharedObject::release() noexcept
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

std::string CheckedSharedObject::judge (int fd, SharedObjectId& id)
{
    id = {};
    struct stat st {};
    if (fd < 0 || ::fstat (fd, &st) != 0)
        return "cannot be examined";
    id = idOf (st);
    return judge (id);
}

std::string CheckedSharedObject::judge (const SharedObjectId& id)
{
    if (! id.valid)
        return "cannot be examined";
    if (! S_ISREG (id.mode))
        return "is not a shared-memory object";
    if (id.owner != ::geteuid())
        return "belongs to user " + std::to_string (id.owner);
    if ((id.mode & 077) != 0)
        return "is open to other users (mode " + octal (id.mode) + ")";
    return {};
}

SharedObjectId CheckedSharedObject::idOfName (const std::string& name)
{
    SharedObjectId id;
    const int fd = ::shm_open (("/" + name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return id;
    struct stat st {};
    if (::fstat (fd, &st) == 0)
        id = idOf (st);
    ::close (fd);
    return id;
}

} // namespace tolvane::link
