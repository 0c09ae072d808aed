#pragma once
// Helpers shared by the link transport tests: private object names, a settable clock, a raw
// view of a segment as another process would see it, and the deterministic test signal.
#include "CSharedMemoryIPC.h"
#include "SharedMemoryLayout.h"

#include <testkit/TempDir.h>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace linktest {

// Gives this test its own object-name prefix (and a private folder) for its whole life.
class ScopedNamePrefix
{
public:
    ScopedNamePrefix();
    ~ScopedNamePrefix();
    // The prefix in use, to hand to helper processes.
    const std::string& prefix() const { return value; }

private:
    testkit::TempDir dir;
    std::string value;
};

// Replaces the link clock with a settable one for its life.
class ScopedFakeClock
{
public:
    explicit ScopedFakeClock (std::uint32_t start);
    ~ScopedFakeClock();
    // Sets the time stamp every clock read returns.
    void set (std::uint32_t now);
    // Moves the time on.
    void advance (std::uint32_t ms);
};

// A writable mapping of a session's whole segment, the way another process maps it.
class RawSegment
{
public:
    // Maps the segment of `session` as it is now; valid() is false when it does not exist.
    explicit RawSegment (const std::string& session);
    bool valid() const { return region != nullptr; }
    std::uint8_t* bytes() const { return static_cast<std::uint8_t*> (region->get_address()); }
    std::size_t size() const { return region->get_size(); }
    tolvane::link::SharedMemoryHeader& header() const { return *reinterpret_cast<tolvane::link::SharedMemoryHeader*> (bytes()); }
    tolvane::link::SenderDescriptor& descriptorAt (std::uint32_t offset) const
    { return *reinterpret_cast<tolvane::link::SenderDescriptor*> (bytes() + offset); }

private:
    std::unique_ptr<boost::interprocess::shared_memory_object> shm;
    std::unique_ptr<boost::interprocess::mapped_region> region;
};

// A user other than the test's, for objects made as someone else (needs root).
constexpr uid_t kOtherUser = 65534;   // nobody

// Removes both object names of a session (what killed instances left behind).
void removeObjects (const std::string& session);

// True when a POSIX shared-memory object of that full name exists.
bool sharedObjectExists (const std::string& fullName);

// Owner, permission bits and size of a shared-memory object, as `ls -l /dev/shm` shows them.
struct ObjectStat
{
    bool exists = false;
    uid_t owner = 0;
    mode_t mode = 0;
    off_t size = 0;
    ino_t inode = 0;
};
ObjectStat statObject (const std::string& fullName);

// Creates the shared-memory object `fullName` with exactly `mode` and `size` bytes in a child
// process running as `uid` (another user needs root); true when it was made.
bool createObjectAs (uid_t uid, const std::string& fullName, mode_t mode, off_t size);

// What a test puts under an object name, as another program could.
enum class ObjectKind { Regular, Fifo, Symlink };
// Makes `fullName` in the shared-memory folder as user `uid` (another user needs root): a
// regular object of `mode` and no bytes, a FIFO of `mode`, or a symbolic link to `linkTarget`.
bool makeNameAs (uid_t uid, ObjectKind kind, const std::string& fullName, mode_t mode, const std::string& linkTarget = {});

// The records a walk of the whole segment finds (what any instance would find).
int countRecords (const RawSegment& raw);

// The test signal: a ramp that is distinct per sender id and channel, and whose sums are
// exact in float.
float rampValue (int senderId, int channel, std::uint64_t sampleIndex);

} // namespace linktest
