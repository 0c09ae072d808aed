// Attaches and detaches that meet other processes at their worst moments: a session name that
// comes to hold something else under an instance (another object, a FIFO, a link) or keeps
// moving, an owner word that cannot say when its process started, an appender stopped in the
// middle of its append, the last detach while another instance is half attached, an attach that
// runs out of time, and a detach and attach that share one bound. The helpers stop at the test
// build's hooks.
#include "CSharedMemoryIPC.h"
#include "LinkPeer.h"
#include "LinkReceiver.h"
#include "RecordOwner.h"
#include "SegmentTestSupport.h"

#include <testkit/JuceTestSupport.h>
#include <testkit/TempDir.h>
#include <testkit/Wait.h>

#include <boost/interprocess/sync/interprocess_recursive_mutex.hpp>
#include <boost/interprocess/sync/named_recursive_mutex.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <ostream>
#include <pthread.h>
#include <set>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvane::link;
using linktest::kOtherUser;
using linktest::LinkPeer;
using linktest::rampValue;
using linktest::removeObjects;
using linktest::ScopedNamePrefix;
using namespace std::chrono_literals;
namespace bip = boost::interprocess;

namespace {

// A host application's receiver in this process. While the test waits for helpers it keeps the
// segment's heartbeat, as the host's timer would: a segment not stamped for 650 ms is replaced.
class HostReceiver
{
public:
    bool attach (const std::string& session)
    {
        if (! ipc.AttachReceiver (session, 512))
            return false;
        receiver.prepare (48000.0, 512, 2);
        return true;
    }
    bool waitFor (const std::function<bool()>& condition, std::chrono::milliseconds bound)
    {
        return testkit::runMessageLoopUntil ([&] {
            ipc.timerCallback();
            return condition();
        }, bound);
    }
    std::string answerOf (LinkPeer& peer, std::chrono::milliseconds bound)
    {
        std::string line;
        waitFor ([&] { line = peer.answer (0ms); return ! line.empty(); }, bound);
        return line;
    }
    // Has `peer` run `command` until it stops at the hook `point`; false when it did not stop.
    bool stopAt (LinkPeer& peer, const std::string& point, const std::string& command)
    {
        if (peer.call ("stopat " + point) != "armed")
            return false;
        peer.send (command);
        return waitFor ([&] { return peer.state() == 'T'; }, 5s);
    }
    // One block; channel 0 of it, or empty when the receiver left it untouched.
    std::vector<float> read()
    {
        juce::AudioBuffer<float> host (2, 512);
        host.clear();
        juce::MidiBuffer midi;
        if (! receiver.processBlock (host, midi))
            return {};
        return { host.getReadPointer (0), host.getReadPointer (0) + 512 };
    }

    CSharedMemoryIPC ipc;
    LinkReceiver receiver { ipc };
};

// Private names and a host receiver (attached or not) for each test.
class AttachRace : public ::testing::Test
{
protected:
    ScopedNamePrefix names;
    HostReceiver host;
};

// Channel 0 of one block of the ramps of `ids`, summed, from sample `first` on.
std::vector<float> rampSum (std::initializer_list<int> ids, std::uint64_t first)
{
    std::vector<float> sum (512, 0.0f);
    for (int id : ids)
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] += rampValue (id, 0, first + i);
    return sum;
}

unsigned long inodeOf (const std::string& fullName)
{
    return static_cast<unsigned long> (linktest::statObject (fullName).inode);
}

// Makes the session's mutex object the way Boost makes it, and leaves it there.
void makeBoostMutex (const std::string& session)
{
    bip::permissions ownerOnly;
    ownerOnly.set_permissions (0600);
    bip::named_recursive_mutex made (bip::create_only, CSharedMemoryIPC::mutexNameFor (session).c_str(), ownerOnly);
}

} // namespace

//==============================================================================
namespace {

using linktest::ObjectKind;

enum class Road { Attach, Detach };
enum class Under { MutexName, SegmentName };

// A name of the session comes to hold something else while the helper is stopped at `point`
// (none: it is not running a command meanwhile).
struct SwapCase
{
    const char* name;
    const char* point;   // afterjudge, betweensections or ""
    Road road;
    Under under;
    ObjectKind kind;
    bool otherUser;
    mode_t mode;
};

std::ostream& operator<< (std::ostream& os, const SwapCase& c) { return os << c.name; }

class NameChangesUnderAnInstance : public AttachRace, public ::testing::WithParamInterface<SwapCase>
{
};

struct NameStat
{
    bool exists = false;
    mode_t mode = 0;
    uid_t owner = 0;
    ino_t inode = 0;
};

NameStat lstatName (const std::string& fullName)
{
    struct stat st {};
    if (::lstat (("/dev/shm/" + fullName).c_str(), &st) != 0)
        return {};
    return { true, st.st_mode, st.st_uid, st.st_ino };
}

// Keeps a writer on a FIFO, so that nobody's open of it for reading waits any more.
struct FifoWriter
{
    explicit FifoWriter (const std::string& fullName) : fd (::open (("/dev/shm/" + fullName).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
    ~FifoWriter() { if (fd >= 0) ::close (fd); }
    int fd;
};

} // namespace

// What the name holds changes under the helper: at a hook after the mutex object was judged
// (ours, made), between a sender attach's two sections after the last other instance left
// (both names removed), or, on the detach road, after another instance's replacement removed
// the mutex name. It comes to hold an object that is never made, a FIFO (whose open for reading
// waits for a writer) or a symbolic link, our own or another user's. The helper answers within
// the bound whatever it is, answers again, never ends on an object the name no longer holds,
// and leaves what was put there as it was.
TEST_P (NameChangesUnderAnInstance, TheInstanceAnswersWithinTheBound)
{
    const auto& c = GetParam();
    if (c.otherUser && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a name as another user";

    const std::string session = "Judged";
    const auto mutexName = CSharedMemoryIPC::mutexNameFor (session);
    const auto name = c.under == Under::MutexName ? mutexName : CSharedMemoryIPC::segmentNameFor (session);
    const std::string point = c.point;
    auto peer = std::make_unique<LinkPeer> (names.prefix());
    if (c.road == Road::Detach)
    {
        // Attached; then another instance replaced the mutex: the detach looks at the name.
        ASSERT_EQ (peer->call ("recv Judged 48000 512 2"), "attached");
        ::shm_unlink (("/" + mutexName).c_str());
    }
    if (point == "afterjudge")
        makeBoostMutex (session);
    if (point == "betweensections")
    {
        ASSERT_TRUE (host.attach (session));   // the last other instance
    }
    const std::string command = c.road == Road::Attach ? "send Judged 48000 2 512" : "detach";

    // What the name comes to hold is made beforehand under a spare name and renamed into place
    // while the helper is stopped: the stop counts against the helper's attach bound, and
    // making an object as another user (a child process) may take seconds on a busy machine.
    makeBoostMutex ("Target");
    const auto target = "/dev/shm/" + CSharedMemoryIPC::mutexNameFor ("Target");
    const auto spare = name + "_next";
    const struct Unlinker { std::string path; ~Unlinker() { ::unlink (path.c_str()); } } spareGone { "/dev/shm/" + spare };
    ASSERT_TRUE (linktest::makeNameAs (c.otherUser ? kOtherUser : ::geteuid(), c.kind, spare, c.mode, target));
    if (! point.empty())
    {
        ASSERT_TRUE (host.stopAt (*peer, point, command)) << "the helper did not reach the hook";
        if (point == "betweensections")
            host.ipc.Disconnect();   // the last detach removes both names
        else
            ::shm_unlink (("/" + name).c_str());
    }
    ASSERT_EQ (::rename (("/dev/shm/" + spare).c_str(), ("/dev/shm/" + name).c_str()), 0) << std::strerror (errno);
    const auto made = lstatName (name);
    ASSERT_TRUE (made.exists);

    const auto start = std::chrono::steady_clock::now();
    if (point.empty())
        peer->send (command);
    else
        peer->process.kill (SIGCONT);
    const auto answer = peer->answer (4s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
    if (answer.empty())
    {
        {
            const FifoWriter writer (name);   // lets a helper waiting on the FIFO go, so that it ends
            peer.reset();
        }
        removeObjects (session);
        removeObjects ("Target");
        ::unlink (("/dev/shm/" + name).c_str());
        FAIL() << "no answer within 4 s: the helper waits on what was put under " << name;
    }
    std::cout << c.name << ": answered \"" << answer << "\" after " << took.count() << " ms\n";

    if (c.road == Road::Detach)
        EXPECT_EQ (answer, "detached");
    else if (c.kind == ObjectKind::Regular && ! c.otherUser)
        EXPECT_EQ (answer, "attached");
    else
        EXPECT_EQ (answer.rfind ("failed " + name + " ", 0), 0u) << answer;
    EXPECT_EQ (peer->call ("record", 4s).rfind ("record ", 0), 0u) << "the helper does not answer again";

    // Our own leftover is replaced (that is what it is there for); anything else stays.
    if (c.otherUser || c.kind != ObjectKind::Regular)
    {
        const auto after = lstatName (name);
        EXPECT_TRUE (after.exists) << "what was put under the name was removed";
        EXPECT_EQ (after.inode, made.inode);
        EXPECT_EQ (after.mode, made.mode);
        EXPECT_EQ (after.owner, made.owner);
    }

    ::unlink (("/dev/shm/" + name).c_str());
    removeObjects (session);
    removeObjects ("Target");
}

INSTANTIATE_TEST_SUITE_P (Table, NameChangesUnderAnInstance, ::testing::Values (
    SwapCase { "AttachMeetsOurEmptyObject", "afterjudge", Road::Attach, Under::MutexName, ObjectKind::Regular, false, 0600 },
    SwapCase { "AttachMeetsAnotherUsersEmptyObject", "afterjudge", Road::Attach, Under::MutexName, ObjectKind::Regular, true, 0666 },
    SwapCase { "AttachMeetsAnotherUsersPrivateObject", "afterjudge", Road::Attach, Under::MutexName, ObjectKind::Regular, true, 0600 },
    SwapCase { "AttachMeetsAnotherUsersSymlink", "afterjudge", Road::Attach, Under::MutexName, ObjectKind::Symlink, true, 0777 },
    SwapCase { "DetachMeetsOurEmptyObject", "afterjudge", Road::Detach, Under::MutexName, ObjectKind::Regular, false, 0600 },
    SwapCase { "AttachMeetsOurFifoUnderTheMutexName", "betweensections", Road::Attach, Under::MutexName, ObjectKind::Fifo, false, 0600 },
    SwapCase { "AttachMeetsAnotherUsersFifoUnderTheMutexName", "betweensections", Road::Attach, Under::MutexName, ObjectKind::Fifo, true, 0666 },
    SwapCase { "AttachMeetsOurFifoUnderTheSegmentName", "betweensections", Road::Attach, Under::SegmentName, ObjectKind::Fifo, false, 0600 },
    SwapCase { "AttachMeetsAnotherUsersFifoUnderTheSegmentName", "betweensections", Road::Attach, Under::SegmentName, ObjectKind::Fifo, true, 0666 },
    SwapCase { "DetachMeetsOurFifoUnderTheMutexName", "", Road::Detach, Under::MutexName, ObjectKind::Fifo, false, 0600 },
    SwapCase { "DetachMeetsAnotherUsersFifoUnderTheMutexName", "", Road::Detach, Under::MutexName, ObjectKind::Fifo, true, 0666 }),
    [] (const auto& info) { return std::string (info.param.name); });

// The mutex an instance uses through its own mapping of the object, at Boost's offset, is the
// one Boost's named mutex locks: a lock taken either way is seen the other way, from another
// process (the mutex is recursive: the same thread would get it again either way).
TEST (MutexObject, BoostsNamedMutexIsTheOneAtItsOffset)
{
    ScopedNamePrefix names;
    makeBoostMutex ("Offset");
    const auto name = CSharedMemoryIPC::mutexNameFor ("Offset");
    const int fd = ::shm_open (("/" + name).c_str(), O_RDWR, 0);
    ASSERT_GE (fd, 0);
    void* base = ::mmap (nullptr, SessionMutex::kObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close (fd);
    ASSERT_NE (base, MAP_FAILED);
    auto* mutex = reinterpret_cast<bip::interprocess_recursive_mutex*> (static_cast<char*> (base) + SessionMutex::kMutexOffset);

    LinkPeer peer (names.prefix());
    ASSERT_EQ (peer.call ("hold Offset"), "held");
    EXPECT_FALSE (mutex->try_lock()) << "a lock taken through Boost's named mutex is not seen at the offset";
    ASSERT_EQ (peer.call ("unhold"), "released");
    ASSERT_TRUE (mutex->try_lock());
    EXPECT_EQ (peer.call ("trylock Offset"), "busy") << "a lock taken at the offset is not seen through Boost's named mutex";
    mutex->unlock();
    EXPECT_EQ (peer.call ("trylock Offset"), "locked");
    ::munmap (base, SessionMutex::kObjectSize);
    removeObjects ("Offset");
}

// An attacher waits for the mutex in its second section while a stopped holder keeps it; the
// name meanwhile comes to hold a new mutex (another instance replaced the held one). When the
// holder lets go, the attacher must not go on under the old object: it ends on the named one.
// Time stands still for every process: the block is read after the attacher's write however
// late a busy machine runs this thread.
TEST_F (AttachRace, AttacherGettingAReplacedMutexLateEndsOnTheNamedOne)
{
    const linktest::ScopedFakeClock still (linktest::kStillTime);
    ASSERT_TRUE (host.attach ("Late"));
    LinkPeer holder (names.prefix(), linktest::PeerClock::Still), attacher (names.prefix(), linktest::PeerClock::Still);
    ASSERT_TRUE (host.stopAt (attacher, "betweensections", "send Late 48000 2 512")) << "attacher did not stop at the hook";

    ASSERT_EQ (holder.call ("hold Late"), "held");
    const auto mutexName = CSharedMemoryIPC::mutexNameFor ("Late");
    ::shm_unlink (("/" + mutexName).c_str());
    makeBoostMutex ("Late");
    const auto named = inodeOf (mutexName);

    attacher.process.kill (SIGCONT);
    host.waitFor ([] { return false; }, 300ms);   // the attacher now waits for the held mutex
    ASSERT_EQ (holder.call ("unhold"), "released");
    ASSERT_EQ (host.answerOf (attacher, 5s), "attached");
    EXPECT_EQ (attacher.mappedObjects (mutexName), std::set<unsigned long> { named });

    attacher.call ("ramp 1");
    attacher.call ("write 1 512");
    EXPECT_EQ (host.read(), rampSum ({ 1 }, 0));
}

//==============================================================================
namespace {

// A child process whose owner word the test judges from here.
struct OwnerCase
{
    const char* name;
    bool withoutDescriptors;   // the child writes its word with no descriptor left to open
    bool mainThreadEnds;       // the child's main thread ends while another thread runs
    bool killed;               // the child is killed and left unreaped
    bool gone;
};

std::ostream& operator<< (std::ostream& os, const OwnerCase& c) { return os << c.name; }

class OwnerWord : public ::testing::TestWithParam<OwnerCase>
{
};

void* sleepForever (void*)
{
    for (;;)
        ::pause();
}

char stateOf (pid_t pid)
{
    char path[64];
    std::snprintf (path, sizeof path, "/proc/%d/stat", static_cast<int> (pid));
    const auto stat = testkit::readFile (path);
    const auto close = stat.rfind (')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

} // namespace

TEST_P (OwnerWord, IsGoneOnlyWhenItsProcessIs)
{
    const auto& c = GetParam();
    int pipeFds[2];
    ASSERT_EQ (::pipe (pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        ::close (pipeFds[0]);
        if (c.withoutDescriptors)
        {
            const rlimit none { 0, 0 };
            ::setrlimit (RLIMIT_NOFILE, &none);
        }
        const auto word = RecordOwner::self();
        if (::write (pipeFds[1], &word, sizeof word) != static_cast<ssize_t> (sizeof word))
            ::_exit (1);
        if (c.mainThreadEnds)
        {
            pthread_t worker;
            if (::pthread_create (&worker, nullptr, &sleepForever, nullptr) != 0)
                ::_exit (2);
            ::syscall (SYS_exit, 0);   // this thread alone, without unwinding the test's frames
        }
        sleepForever (nullptr);
    }
    ::close (pipeFds[1]);
    std::uint64_t word = 0;
    ASSERT_EQ (::read (pipeFds[0], &word, sizeof word), static_cast<ssize_t> (sizeof word));
    ::close (pipeFds[0]);
    EXPECT_EQ (static_cast<pid_t> (word & 0xFFFFFFFFu), child);
    if (c.withoutDescriptors)
    {
        EXPECT_EQ (word >> 32, 0u) << "the child could read its start time after all";
    }
    if (c.mainThreadEnds)
    {
        ASSERT_TRUE (testkit::waitUntil ([&] { return stateOf (child) == 'Z'; }, 5s));
        EXPECT_EQ (::kill (child, 0), 0);
    }
    if (c.killed)
    {
        ::kill (child, SIGKILL);
        ASSERT_TRUE (testkit::waitUntil ([&] { return stateOf (child) == 'Z'; }, 5s));
    }

    EXPECT_EQ (RecordOwner::isGone (word), c.gone);

    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);
    if (! c.gone)
    {
        EXPECT_TRUE (RecordOwner::isGone (word)) << "reaped";
    }
}

INSTANTIATE_TEST_SUITE_P (Table, OwnerWord, ::testing::Values (
    OwnerCase { "Alive", false, false, false, false },
    OwnerCase { "WrittenWithoutDescriptors", true, false, false, false },
    OwnerCase { "MainThreadEndedOthersRun", false, true, false, false },
    OwnerCase { "KilledNotReaped", false, false, true, true }),
    [] (const auto& info) { return std::string (info.param.name); });

namespace {

// The lowest descriptor number the process does not use: with its limit there, it opens none.
rlim_t lowestFreeDescriptor (pid_t pid)
{
    std::set<long> used;
    for (const auto& e : std::filesystem::directory_iterator ("/proc/" + std::to_string (pid) + "/fd"))
        used.insert (std::stol (e.path().filename().string()));
    rlim_t n = 0;
    while (used.count (static_cast<long> (n)) != 0)
        ++n;
    return n;
}

} // namespace

// Sender A cannot open a descriptor at its claim (a moment's exhaustion in its host), so its
// owner word lacks its start time. Sender B must not take A's record for a dead owner's, and A's
// detach must leave B's record alone.
TEST_F (AttachRace, ASenderClaimingWithoutDescriptorsKeepsItsRecord)
{
    ASSERT_TRUE (host.attach ("NoFd"));
    LinkPeer a (names.prefix()), b (names.prefix());
    ASSERT_TRUE (host.stopAt (a, "beforeclaim", "send NoFd 48000 2 512")) << "a did not stop at the hook";

    rlimit before {};
    ASSERT_EQ (::prlimit (a.pid(), RLIMIT_NOFILE, nullptr, &before), 0);
    rlimit lowered = before;
    lowered.rlim_cur = lowestFreeDescriptor (a.pid());
    ASSERT_EQ (::prlimit (a.pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);
    a.process.kill (SIGCONT);
    ASSERT_EQ (host.answerOf (a, 5s), "attached");
    ASSERT_EQ (::prlimit (a.pid(), RLIMIT_NOFILE, &before, nullptr), 0);

    const auto aRecord = a.call ("record");
    linktest::RawSegment raw ("NoFd");
    ASSERT_TRUE (raw.valid());
    const auto aOffset = static_cast<std::uint32_t> (std::stoul (aRecord.substr (7)));
    ASSERT_EQ (raw.descriptorAt (aOffset).owner >> 32, 0u) << "A's claim could read its start time after all";

    ASSERT_EQ (b.call ("send NoFd 48000 2 512"), "attached");
    const auto bRecord = b.call ("record");
    EXPECT_NE (aRecord, bRecord) << "B took the live sender A's record";

    a.call ("ramp 1");
    b.call ("ramp 2");
    a.call ("write 1 512");
    b.call ("write 1 512");
    EXPECT_EQ (host.read(), rampSum ({ 1, 2 }, 0));

    ASSERT_EQ (a.call ("detach"), "detached");
    const auto bOffset = static_cast<std::uint32_t> (std::stoul (bRecord.substr (7)));
    linktest::RawSegment after ("NoFd");
    EXPECT_EQ (after.descriptorAt (bOffset).inUse, 1) << "A's detach freed the record B sends on";
    EXPECT_NE (after.descriptorAt (bOffset).owner, 0u);
}

//==============================================================================
// A holder stops inside its append after winning the place and storing its owner word, before
// the record's other marks. A sender attaching meanwhile (after the held mutex's bound) must
// walk past that place, and be heard while the holder is stopped; the resumed holder finishes
// its own record, and both are heard.
TEST_F (AttachRace, AStoppedAppenderIsWalkedPastAndBothAreHeard)
{
    ASSERT_TRUE (host.attach ("Append"));
    LinkPeer holder (names.prefix()), sender (names.prefix());
    ASSERT_TRUE (host.stopAt (holder, "afterowner", "send Append 48000 2 512")) << "holder did not stop at the hook";

    sender.send ("send Append 48000 2 512");
    ASSERT_EQ (host.answerOf (sender, 5s), "attached");
    const auto senderRecord = sender.call ("record");
    sender.call ("ramp 2");
    sender.call ("write 1 512");
    EXPECT_EQ (host.read(), rampSum ({ 2 }, 0)) << "the sender is not heard while the holder is stopped";

    holder.process.kill (SIGCONT);
    ASSERT_EQ (host.answerOf (holder, 5s), "attached");
    const auto holderRecord = holder.call ("record");
    EXPECT_NE (holderRecord, senderRecord) << "both senders on one record";

    holder.call ("ramp 1");
    holder.call ("write 2 512");
    sender.call ("write 1 512");
    host.receiver.reset();
    EXPECT_EQ (host.read(), rampSum ({ 1, 2 }, 512));
}

//==============================================================================
// The only other instance detaches while a sender is between its two sections (its segment is
// mapped, it is not counted in yet). The sender must end on the segment its name holds, where a
// new receiver hears it.
TEST_F (AttachRace, ASenderBetweenItsSectionsAtTheLastDetachEndsOnTheNamedSegment)
{
    ASSERT_TRUE (host.attach ("Orphan"));
    LinkPeer sender (names.prefix());
    ASSERT_TRUE (host.stopAt (sender, "betweensections", "send Orphan 48000 2 512")) << "sender did not stop at the hook";
    host.ipc.Disconnect();

    sender.process.kill (SIGCONT);
    ASSERT_EQ (sender.answer (5s), "attached");
    const auto segmentName = CSharedMemoryIPC::segmentNameFor ("Orphan");
    ASSERT_TRUE (linktest::sharedObjectExists (segmentName)) << "the sender counted itself into a segment nobody can find";
    EXPECT_EQ (sender.mappedObjects (segmentName), std::set<unsigned long> { inodeOf (segmentName) });

    ASSERT_TRUE (host.attach ("Orphan"));
    sender.call ("ramp 3");
    sender.call ("write 1 512");
    EXPECT_EQ (host.read(), rampSum ({ 3 }, 0));
}

// An attach held up past its bound (here: stopped between its sections) gives up, says why,
// and leaves the instance detached; the next attach succeeds.
TEST_F (AttachRace, AnAttachPastItsBoundFailsDetachedAndTheNextSucceeds)
{
    LinkPeer sender (names.prefix());
    ASSERT_TRUE (host.stopAt (sender, "betweensections", "send Bound 48000 2 512"));
    std::this_thread::sleep_for (std::chrono::milliseconds (CSharedMemoryIPC::kAttachLimitMs + 200));
    sender.process.kill (SIGCONT);

    const auto answer = sender.answer (5s);
    EXPECT_EQ (answer.rfind ("failed ", 0), 0u) << answer;
    EXPECT_NE (answer.find (std::to_string (CSharedMemoryIPC::kAttachLimitMs) + " ms"), std::string::npos) << answer;
    EXPECT_EQ (sender.call ("record"), "record none");

    ASSERT_EQ (sender.call ("send Bound 48000 2 512"), "attached");
    ASSERT_TRUE (host.attach ("Bound"));
    sender.call ("ramp 4");
    sender.call ("write 1 512");
    EXPECT_EQ (host.read(), rampSum ({ 4 }, 0));
}

//==============================================================================
// The mutex name moves to a new object each time the attacher has judged the one it holds now
// (other instances replacing it again and again). However often it moves, the attacher ends
// under the object the name holds when it is done, or, once its wait for the mutex is over,
// goes on without the lock and says so; never under an object the name no longer holds.
TEST_F (AttachRace, ALockFollowsTheNameHoweverOftenItMoves)
{
    LinkPeer attacher (names.prefix());
    ASSERT_EQ (attacher.call ("stopat afterjudge 8"), "armed");
    ASSERT_TRUE (host.stopAt (attacher, "betweensections", "send Moving 48000 2 512")) << "attacher did not stop at the hook";

    const auto mutexName = CSharedMemoryIPC::mutexNameFor ("Moving");
    unsigned long named = 0;
    const auto move = [&] {
        ::shm_unlink (("/" + mutexName).c_str());
        makeBoostMutex ("Moving");
        named = inodeOf (mutexName);
    };
    const auto stops = [&] {
        const auto log = attacher.log();
        int n = 0;
        for (auto at = log.find ("stopped at afterjudge"); at != std::string::npos; at = log.find ("stopped at afterjudge", at + 1))
            ++n;
        return n;
    };

    move();
    for (int stop = 1; stop <= 2; ++stop)
    {
        attacher.process.kill (SIGCONT);
        ASSERT_TRUE (host.waitFor ([&] { return stops() >= stop && attacher.state() == 'T'; }, 5s))
            << "the attacher did not judge the moved mutex (" << stop << ")";
        move();
    }
    attacher.process.kill (SIGCONT);

    std::string answer;
    host.waitFor ([&] {
        if (attacher.state() == 'T')
            attacher.process.kill (SIGCONT);
        answer = attacher.answer (0ms);
        return ! answer.empty();
    }, 10s);
    ASSERT_EQ (answer, "attached");
    const bool withoutLock = attacher.log().find ("going on without it") != std::string::npos;
    if (! withoutLock)
    {
        EXPECT_EQ (attacher.mappedObjects (mutexName), std::set<unsigned long> { named })
            << "the attacher went on under a mutex the name no longer holds";
    }
    std::cout << "judged " << stops() << " moved mutexes" << (withoutLock ? ", then went on without the lock" : "") << "\n";
}

//==============================================================================
// A connection update detaches, then attaches, within one bound: a detach that waited for a
// live holder of the mutex leaves the attach only what is left of it.
TEST_F (AttachRace, ADetachAndTheAttachAfterItShareOneBound)
{
    LinkPeer instance (names.prefix()), holder (names.prefix());
    ASSERT_EQ (instance.call ("send Shared 48000 2 512"), "attached");
    ASSERT_EQ (holder.call ("hold Shared"), "held");

    ASSERT_TRUE (host.stopAt (instance, "betweensections", "update send Shared 48000 2 512")) << "did not reach the hook";
    // The update's own start, on the monotonic clock both processes read.
    const auto log = instance.log();
    const auto at = log.find ("update began ");
    ASSERT_NE (at, std::string::npos) << log;
    const std::chrono::steady_clock::time_point began { std::chrono::nanoseconds (std::stoll (log.substr (at + 13))) };
    const auto since = [&] { return std::chrono::steady_clock::now() - began; };
    // Past the one bound (with room for the moment between the detach and the attach, which is
    // not counted), well before the two bounds end.
    host.waitFor ([&] { return since() >= std::chrono::milliseconds (CSharedMemoryIPC::kAttachLimitMs + 200); }, 10s);
    const auto resumedAfter = std::chrono::duration_cast<std::chrono::milliseconds> (since()).count();
    instance.process.kill (SIGCONT);

    const auto answer = instance.answer (5s);
    std::cout << "resumed after " << resumedAfter << " ms: \"" << answer << "\"\n";
    if (resumedAfter >= CSharedMemoryIPC::kMutexWaitMs + CSharedMemoryIPC::kAttachLimitMs)
        std::cout << "(resumed too late to tell one bound from two)\n";
    EXPECT_EQ (answer.rfind ("failed attach gave up after " + std::to_string (CSharedMemoryIPC::kAttachLimitMs) + " ms (", 0), 0u) << answer;
    EXPECT_EQ (instance.call ("record"), "record none");
    ASSERT_EQ (holder.call ("unhold"), "released");
    removeObjects ("Shared");   // made by the attach that gave up, which nobody counted into
}
