#pragma once
#include <string>

// One service per socket folder (so per user): an advisory lock on a file in that folder,
// held for the process's life and released by the kernel when it ends, however it ends.
class SingleInstanceLock
{
public:
    // Tries to take the lock on `path`.
    explicit SingleInstanceLock (const std::string& path);
    // Releases the lock.
    ~SingleInstanceLock();
    SingleInstanceLock (const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator= (const SingleInstanceLock&) = delete;

    // True when another process holds the lock.
    bool isHeldElsewhere() const { return heldElsewhere; }

private:
    int fd = -1;
    bool heldElsewhere = false;
};
