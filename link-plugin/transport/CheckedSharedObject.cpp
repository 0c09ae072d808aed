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
    int error = 0;
    examineName (name, id, error);
    return id;
}

bool CheckedSharedObject::examineName (const std::string& name, SharedObjectId& id, int& error)
{
    id = {};
    const int fd = ::shm_open (("/" + name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
    {
        error = errno;
        return false;
    }
    struct stat st {};
    const bool examined = ::fstat (fd, &st) == 0;
    error = examined ? 0 : errno;
    if (examined)
        id = idOf (st);
    ::close (fd);
    return examined;
}

bool CheckedSharedObject::stillNames (const std::string& name, const SharedObjectId& id)
{
    SharedObjectId named;
    int error = 0;
    if (examineName (name, named, error))
        return named.sameObject (id);
    return error != ENOENT;
}

} // namespace tolvane::link
