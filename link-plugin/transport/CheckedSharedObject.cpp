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
    // Never waits: the name may hold a FIFO, whose open waits for its other end otherwise.
    const int fd = ::shm_open (("/" + name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC, 0);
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
    if (examineName (name, id) != Look::Named)
        return {};
    return id;
}

CheckedSharedObject::Look CheckedSharedObject::examineName (const std::string& name, SharedObjectId& id)
{
    // Only a want of descriptors or memory, or a signal, says nothing about the name; any other
    // failure (nothing there, a link, another user's private object) means ours is not there.
    const auto failed = [] (int error) {
        return error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR ? Look::CannotLook : Look::NotNamed;
    };
    id = {};
    // Never waits (a FIFO's open for reading waits for a writer otherwise) nor follows a link.
    const int fd = ::shm_open (("/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0)
        return failed (errno);
    struct stat st {};
    const bool examined = ::fstat (fd, &st) == 0;
    const int error = errno;
    ::close (fd);
    if (! examined)
        return failed (error);
    if (! S_ISREG (st.st_mode))
        return Look::NotNamed;   // a FIFO, a folder ...: never a shared-memory object of ours
    id = idOf (st);
    return Look::Named;
}

bool CheckedSharedObject::stillNames (const std::string& name, const SharedObjectId& id)
{
    SharedObjectId named;
    switch (examineName (name, named))
    {
        case Look::Named:      return named.sameObject (id);
        case Look::NotNamed:   return false;
        case Look::CannotLook: return true;
    }
    return true;
}

} // namespace tolvane::link
