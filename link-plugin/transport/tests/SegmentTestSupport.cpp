/*
 * Gives the transport tests a private object namespace, a clock they set by hand, and direct
 * access to shared memory behind the transport's back. The prefix and the clock source are
 * process-wide settings that the scoped objects install and their destructors reset, so one of
 * each should live at a time, and the prefix must be in place before a session name is turned into
 * an object name. Objects of another user are made in a forked child, whose exit status carries
 * the result back.
 */
#include "SegmentTestSupport.h"
#include "LinkClock.h"

#include <atomic>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace linktest {

namespace bip = boost::interprocess;

ScopedNamePrefix::ScopedNamePrefix() : dir ("link-shm")
{
    value = dir.uniqueName ("t") + "_";
    tolvane::link::CSharedMemoryIPC::setNamePrefix (value);
}

ScopedNamePrefix::~ScopedNamePrefix() { tolvane::link::CSharedMemoryIPC::setNamePrefix (""); }

namespace {
// The clock source is a plain function pointer and cannot carry an object, so the time lives here,
// shared by all ScopedFakeClock instances.
std::atomic<std::uint32_t> g_fakeNow { 1 };
std::uint32_t fakeNow() { return g_fakeNow.load(); }
} // namespace

ScopedFakeClock::ScopedFakeClock (std::uint32_t start)
{
    g_fakeNow = start;
    tolvane::link::LinkClock::setSourceForTesting (&fakeNow);
}

ScopedFakeClock::~ScopedFakeClock() { tolvane::link::LinkClock::setSourceForTesting (nullptr); }
void ScopedFakeClock::set (std::uint32_t now) { g_fakeNow = now; }
void ScopedFakeClock::advance (std::uint32_t ms) { g_fakeNow += ms; }

RawSegment::RawSegment (const std::string& session)
{
    try
    {
        const auto name = tolvane::link::CSharedMemoryIPC::segmentNameFor (session);
        shm = std::make_unique<bip::shared_memory_object> (bip::open_only, name.c_str(), bip::read_write);
        region = std::make_unique<bip::mapped_region> (*shm, bip::read_write);
    }
    catch (const std::exception&)
    {
        // Opening may succeed and mapping still throw; valid() looks at region alone, so it must
        // end up null.
        region.reset();
    }
}

void removeObjects (const std::string& session)
{
    ::shm_unlink (("/" + tolvane::link::CSharedMemoryIPC::segmentNameFor (session)).c_str());
    ::shm_unlink (("/" + tolvane::link::CSharedMemoryIPC::mutexNameFor (session)).c_str());
}

bool sharedObjectExists (const std::string& fullName)
{
    return ::access (("/dev/shm/" + fullName).c_str(), F_OK) == 0;
}

ObjectStat statObject (const std::string& fullName)
{
    ObjectStat s;
    struct stat st {};
    if (::stat (("/dev/shm/" + fullName).c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.owner = st.st_uid;
    // Drops the file type bits: 0100600 becomes 0600.
    s.mode = st.st_mode & 07777;
    s.size = st.st_size;
    s.inode = st.st_ino;
    return s;
}

bool createObjectAs (uid_t uid, const std::string& fullName, mode_t mode, off_t size)
{
    // Built before the fork because string allocation is not async-signal-safe. In the child the
    // group changes first, since setgid would be refused once root is given up.
    const auto path = "/dev/shm/" + fullName;
    const bool otherUser = uid != ::geteuid();
    const pid_t child = ::fork();
    if (child == 0)
    {
        // Only async-signal-safe calls between fork and exit.
        if (otherUser && (::setgid (65534) != 0 || ::setuid (uid) != 0))
            ::_exit (2);
        // O_EXCL makes an existing name fail instead of being reused. The umask trims the mode
        // given to open, 0666 to 0644 under 022, so fchmod sets it again exactly.
        const int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 || ::fchmod (fd, mode) != 0 || ::ftruncate (fd, size) != 0)
            ::_exit (3);
        ::_exit (0);
    }
    int status = 0;
    return child > 0 && ::waitpid (child, &status, 0) == child && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

bool makeNameAs (uid_t uid, ObjectKind kind, const std::string& fullName, mode_t mode, const std::string& linkTarget)
{
    if (kind == ObjectKind::Regular)
        return createObjectAs (uid, fullName, mode, 0);
    const auto path = "/dev/shm/" + fullName;
    const bool otherUser = uid != ::geteuid();
    const pid_t child = ::fork();
    if (child == 0)
    {
        // Only async-signal-safe calls between fork and exit.
        if (otherUser && (::setgid (65534) != 0 || ::setuid (uid) != 0))
            ::_exit (2);
        if (kind == ObjectKind::Fifo)
        {
            if (::mkfifo (path.c_str(), mode) != 0 || ::chmod (path.c_str(), mode) != 0)
                ::_exit (3);
        }
        else if (::symlink (linkTarget.c_str(), path.c_str()) != 0)
        {
            ::_exit (4);
        }
        ::_exit (0);
    }
    int status = 0;
    return child > 0 && ::waitpid (child, &status, 0) == child && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

int countRecords (const RawSegment& raw)
{
    int count = 0;
    std::size_t a = tolvane::link::kHeaderSize;
    while (a + tolvane::link::kDescriptorSize <= raw.size())
    {
        const auto& d = raw.descriptorAt (static_cast<std::uint32_t> (a));
        // A recordSize below the descriptor size ends the walk; a zero would otherwise keep it on
        // the same record forever.
        if (d.magic != tolvane::link::kRecordMagic || d.recordSize < tolvane::link::kDescriptorSize)
            break;
        ++count;
        a += d.recordSize;
    }
    return count;
}

float rampValue (int senderId, int channel, std::uint64_t sampleIndex)
{
    // Sender 1, channel 1, sample 1025 gives 1 + 1024 + 65536 = 66561. The ramp repeats every 1024
    // samples, and channels up to 63 stay clear of the next sender id. Dividing by a power of two
    // keeps values and their sums exact while the summed k stays within 24 bits.
    const auto k = static_cast<std::uint32_t> (sampleIndex % 1024) + 1024u * static_cast<std::uint32_t> (channel)
                 + 65536u * static_cast<std::uint32_t> (senderId);
    return static_cast<float> (k) / 1048576.0f;
}

} // namespace linktest
