#pragma once
// One name of the POSIX shared-memory folder, opened and judged before Boost is given it. The
// names of a session are predictable and the folder is open to every local user, so an object
// is the session's only when it belongs to this process's effective user and nobody else may
// read or write it; anything else is refused and never mapped.
#include <string>
#include <sys/types.h>

namespace tolvane::link {

// Identity of a shared-memory object, with what decides whether it is ours.
struct SharedObjectId
{
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    mode_t mode = 0;
    off_t size = 0;
    bool valid = false;

    // The same object (device and inode), both known.
    bool sameObject (const SharedObjectId& other) const noexcept
    {
        return valid && other.valid && device == other.device && inode == other.inode;
    }
};

class CheckedSharedObject
{
public:
    enum class State { Absent, Ours, Refused };

    // Opens `name` read-write without creating it, waiting or following a link, and judges it.
    // Only "no such object" counts as absent; any other failure to open it is a refusal, and
    // anything but a regular object (a FIFO, a folder) is not ours.
    explicit CheckedSharedObject (const std::string& name);
    ~CheckedSharedObject();
    CheckedSharedObject (const CheckedSharedObject&) = delete;
    CheckedSharedObject& operator= (const CheckedSharedObject&) = delete;

    // What the name holds.
    State state() const noexcept { return m_state; }
    // Why it was refused (or could not be judged); empty otherwise.
    const std::string& reason() const noexcept { return m_reason; }
    // The open descriptor of an object that is ours, else -1; closed with this object.
    int descriptor() const noexcept { return m_fd; }
    // Its identity when ours.
    const SharedObjectId& id() const noexcept { return m_id; }

    // Judges an open descriptor the same way (Boost's, after it opened a name): empty when the
    // object is ours, else the reason. `id` receives its identity.
    static std::string judge (int fd, SharedObjectId& id);
    // Judges an object by its identity: empty when it is ours, else the reason.
    static std::string judge (const SharedObjectId& id);
    // The identity of the regular object `name` holds now (invalid when nothing, something
    // else, or it cannot be opened).
    static SharedObjectId idOfName (const std::string& name);
    // False when `name` holds nothing, something that is not a regular object, another object
    // than `id`, or cannot be opened for any lasting reason (a link, another user's object);
    // true when it holds `id` or cannot be looked at just now (descriptors or memory exhausted,
    // a signal: no reason to think it changed).
    static bool stillNames (const std::string& name, const SharedObjectId& id);

private:
    enum class Look { Named, NotNamed, CannotLook };
    // Looks at what `name` holds, without waiting or following a link; `id` receives the
    // identity of a regular object.
    static Look examineName (const std::string& name, SharedObjectId& id);

    State m_state = State::Absent;
    std::string m_reason;
    int m_fd = -1;
    SharedObjectId m_id;
};

} // namespace tolvane::link
