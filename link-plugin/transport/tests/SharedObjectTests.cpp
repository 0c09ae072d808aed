// The session's two shared objects between processes: objects of another user, or open to
// others, are refused without a wait; a mutex object that never became a mutex is replaced;
// senders that attach together after a replacement each get a record of their own; and the
// record of a killed sender is claimed again.
#include "CSharedMemoryIPC.h"
#include "LinkPeer.h"
#include "LinkReceiver.h"
#include "SegmentTestSupport.h"

#include <testkit/JuceTestSupport.h>
#include <testkit/Wait.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvane::link;
using linktest::kOtherUser;
using linktest::LinkPeer;
using linktest::rampValue;
using linktest::removeObjects;
using linktest::ScopedNamePrefix;
using namespace std::chrono_literals;

namespace {

int countLinesWith (const std::string& text, const std::string& word)
{
    int n = 0;
    std::size_t start = 0;
    while (start < text.size())
    {
        auto end = text.find ('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (text.substr (start, end - start).find (word) != std::string::npos)
            ++n;
        start = end + 1;
    }
    return n;
}

//==============================================================================
enum class Object { Segment, Mutex };

struct RefusedCase
{
    const char* name;
    Object object;
    bool otherUser;
    mode_t mode;
    bool sender;
};

std::ostream& operator<< (std::ostream& os, const RefusedCase& c) { return os << c.name; }

class RefusedObject : public ::testing::TestWithParam<RefusedCase>
{
};

} // namespace

// The names are predictable and /dev/shm is open to every user: an object someone else put
// there first, or one of ours that others may read, is never opened as the session's. The
// instance stays detached, answers at once every time it is asked, and logs the refusal once.
TEST_P (RefusedObject, IsNotUsedNotWaitedForAndLoggedOnce)
{
    const auto& c = GetParam();
    if (c.otherUser && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to make an object as another user";

    ScopedNamePrefix names;
    const std::string session = "Foreign";
    const auto fullName = c.object == Object::Segment ? CSharedMemoryIPC::segmentNameFor (session)
                                                      : CSharedMemoryIPC::mutexNameFor (session);
    const uid_t owner = c.otherUser ? kOtherUser : ::geteuid();
    ASSERT_TRUE (linktest::createObjectAs (owner, fullName, c.mode, 0));

    {
        LinkPeer peer (names.prefix());
        ASSERT_EQ (peer.call ("ramp 0"), "ok");   // started: the times below are the attaches' alone
        const std::string command = c.sender ? "send Foreign 48000 2 512" : "recv Foreign 48000 512 2";
        const std::string verb = c.sender ? "send" : "recv";
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            // Timed by the helper's own clock: a wait for the object would cost a whole
            // kMutexWaitMs, a busy machine's pipes and scheduling nothing of it.
            const auto answer = peer.call (command);
            const auto took = peer.took (verb);
            ASSERT_TRUE (answer.rfind ("failed ", 0) == 0) << "attempt " << attempt << " answered \"" << answer << "\" after "
                                                           << took.count() << " ms";
            EXPECT_GE (took.count(), 0) << peer.log();
            EXPECT_LT (took.count(), CSharedMemoryIPC::kMutexWaitMs) << "ms for attempt " << attempt;
        }
        EXPECT_EQ (countLinesWith (peer.log(), session), 1) << peer.log();
    }

    // Nothing was written into it or made of it.
    const auto after = linktest::statObject (fullName);
    EXPECT_TRUE (after.exists);
    EXPECT_EQ (after.owner, owner);
    EXPECT_EQ (after.mode, c.mode);
    EXPECT_EQ (after.size, 0);
    removeObjects (session);
}

INSTANTIATE_TEST_SUITE_P (Table, RefusedObject, ::testing::Values (
    RefusedCase { "OtherUsersOpenSegmentToASender", Object::Segment, true, 0666, true },
    RefusedCase { "OtherUsersOpenSegmentToAReceiver", Object::Segment, true, 0666, false },
    RefusedCase { "OtherUsersOpenMutexToASender", Object::Mutex, true, 0666, true },
    RefusedCase { "OtherUsersOpenMutexToAReceiver", Object::Mutex, true, 0666, false },
    RefusedCase { "OtherUsersPrivateSegment", Object::Segment, true, 0600, true },
    RefusedCase { "OwnSegmentReadableByOthers", Object::Segment, false, 0644, true },
    RefusedCase { "OwnMutexOpenToTheGroup", Object::Mutex, false, 0660, false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace {

// A mutex object of our own that was never made into a mutex: its maker died between creating
// it and initialising it (or after making it only partly).
struct HalfMadeCase
{
    const char* name;
    off_t size;
    int firstWord;   // written at offset 0; -1: left as it is
};

std::ostream& operator<< (std::ostream& os, const HalfMadeCase& c) { return os << c.name; }

class HalfMadeMutex : public ::testing::TestWithParam<HalfMadeCase>
{
};

} // namespace

TEST_P (HalfMadeMutex, IsReplacedWithinTheBoundAndTheLinkPlays)
{
    const auto& c = GetParam();
    ScopedNamePrefix names;
    // Time stands still for both ends: a sender a busy machine kept from its timer for 650 ms
    // would have its segment replaced by the receiver's attach, and the subject is the mutex.
    const linktest::ScopedFakeClock still (linktest::kStillTime);
    const auto mutexName = CSharedMemoryIPC::mutexNameFor ("Half");
    ASSERT_TRUE (linktest::createObjectAs (::geteuid(), mutexName, 0600, c.size));
    if (c.firstWord >= 0)
    {
        const int fd = ::shm_open (("/" + mutexName).c_str(), O_RDWR, 0);
        ASSERT_GE (fd, 0);
        const auto word = static_cast<std::uint32_t> (c.firstWord);
        ASSERT_EQ (::pwrite (fd, &word, sizeof word, 0), static_cast<ssize_t> (sizeof word));
        ::close (fd);
    }

    // The sender waits for the object to become a mutex only as long as it would for a holder,
    // then replaces it, well within an attach's limit: one that waits for it until the limit
    // (or for ever) reaches it. Timed by the sender's own clock from the attach's start.
    LinkPeer sender (names.prefix(), linktest::PeerClock::Still);
    ASSERT_EQ (sender.call ("ramp 1"), "ok");
    ASSERT_EQ (sender.call ("send Half 48000 2 512"), "attached") << sender.log();
    const auto took = sender.took ("send");
    EXPECT_GE (took.count(), 0) << sender.log();
    EXPECT_LT (took.count(), CSharedMemoryIPC::kAttachLimitMs) << "ms for the attach";
    const auto replaced = linktest::statObject (mutexName);
    ASSERT_TRUE (replaced.exists);

    // The replacement is a whole, free mutex: the receiver's attach uses it as it is, without
    // waiting for it to be made or let go and without replacing it again.
    CSharedMemoryIPC ipc;
    LinkReceiver receiver (ipc);
    ASSERT_TRUE (ipc.AttachReceiver ("Half", 512)) << ipc.lastError();
    EXPECT_EQ (ipc.lastError(), "");
    EXPECT_EQ (linktest::statObject (mutexName).inode, replaced.inode) << "the receiver replaced the mutex again";
    receiver.prepare (48000.0, 512, 2);
    sender.call ("write 1 512");
    juce::AudioBuffer<float> host (2, 512);
    juce::MidiBuffer midi;
    ASSERT_TRUE (receiver.processBlock (host, midi));
    for (int i = 0; i < 512; i += 73)
        EXPECT_EQ (host.getSample (1, i), rampValue (1, 1, static_cast<std::uint64_t> (i))) << i;
}

INSTANTIATE_TEST_SUITE_P (Table, HalfMadeMutex, ::testing::Values (
    HalfMadeCase { "Empty", 0, -1 },
    HalfMadeCase { "ShorterThanAMutex", 8, -1 },
    HalfMadeCase { "NeverInitialised", 64, 0 },
    HalfMadeCase { "StillInitialising", 64, 1 },
    HalfMadeCase { "CutToOneByteByBoost", 1, -1 },
    HalfMadeCase { "MarkedFailedByBoost", 64, 3 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A fourth process stops inside its own sender attach, holding the mutex, after its walk and
// before its claim. Four senders attach at that moment: they wait out the held mutex and
// replace it, one of them only, and each gets a record of its own that the receiver finds. The
// holder is then killed, or resumed: a resumed holder's late claim takes no one else's record.
TEST (SharedObjects, SendersAttachingTogetherAfterAStoppedHolderAreAllHeard)
{
    ScopedNamePrefix names;
    // Time stands still for every process: the subject is the held mutex and the records, and
    // a block read a busy machine delays past the senders' 650 ms beat would be silence.
    const linktest::ScopedFakeClock still (linktest::kStillTime);
    const auto stillPeer = linktest::PeerClock::Still;
    CSharedMemoryIPC ipc;
    LinkReceiver receiver (ipc);
    ASSERT_TRUE (ipc.AttachReceiver ("Many", 512));
    receiver.prepare (48000.0, 512, 2);

    std::array<std::unique_ptr<LinkPeer>, 4> senders;
    for (auto& s : senders)
        s = std::make_unique<LinkPeer> (names.prefix(), stillPeer);
    auto holder = std::make_unique<LinkPeer> (names.prefix(), stillPeer);

    // Waits for a line from each of `peers`. Meanwhile the receiver keeps the segment's
    // heartbeat, as a host application's would (its timer alone may come late on a loaded
    // machine, and a segment not stamped for 650 ms is replaced by the next attach).
    const auto answers = [&ipc] (const std::vector<LinkPeer*>& peers, std::chrono::milliseconds bound) {
        std::vector<std::string> lines (peers.size());
        std::vector<bool> got (peers.size(), false);
        testkit::runMessageLoopUntil ([&] {
            ipc.timerCallback();
            bool all = true;
            for (std::size_t i = 0; i < peers.size(); ++i)
            {
                if (! got[i])
                {
                    lines[i] = peers[i]->answer (0ms);
                    got[i] = ! lines[i].empty();
                }
                all = all && got[i];
            }
            return all;
        }, bound);
        return lines;
    };

    std::uint64_t written = 0;   // samples each sender has written so far
    for (int round = 0; round < 4; ++round)
    {
        const bool resume = round % 2 == 1;
        SCOPED_TRACE (std::string ("round ") + std::to_string (round) + (resume ? ", holder resumed" : ", holder killed"));

        ASSERT_EQ (holder->call ("stopbeforeclaim"), "armed");
        holder->send ("send Many 48000 2 512");
        ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { ipc.timerCallback(); return holder->state() == 'T'; }, 5s))
            << "the holder did not stop";

        std::vector<LinkPeer*> four;
        for (auto& s : senders)
        {
            s->send ("send Many 48000 2 512");
            four.push_back (s.get());
        }
        const auto attached = answers (four, 6s);
        for (std::size_t i = 0; i < four.size(); ++i)
            ASSERT_EQ (attached[i], "attached") << "sender " << i;

        // One of them replaced the held mutex; all four now use the object the name holds.
        const auto mutexName = CSharedMemoryIPC::mutexNameFor ("Many");
        const auto named = linktest::statObject (mutexName);
        ASSERT_TRUE (named.exists);
        for (std::size_t i = 0; i < senders.size(); ++i)
            EXPECT_EQ (senders[i]->mappedObjects (mutexName), std::set<unsigned long> { static_cast<unsigned long> (named.inode) })
                << "sender " << i << " uses another mutex object";

        std::set<std::string> offsets;
        for (auto& s : senders)
            offsets.insert (s->call ("record"));
        EXPECT_EQ (offsets.size(), 4u) << "two senders share a record";

        if (resume)
        {
            holder->process.kill (SIGCONT);
            ASSERT_EQ (answers ({ holder.get() }, 6s)[0], "attached");
            const auto own = holder->call ("record");
            EXPECT_EQ (offsets.count (own), 0u) << "the resumed holder took " << own;
        }
        else
        {
            holder->process.kill (SIGKILL);
            holder->process.waitForExit (5s);
            holder = std::make_unique<LinkPeer> (names.prefix(), stillPeer);
        }

        for (std::size_t i = 0; i < senders.size(); ++i)
            senders[i]->call ("ramp " + std::to_string (i + 1));
        for (int block = 0; block < 3; ++block)
        {
            for (auto& s : senders)
                s->call ("write 1 512");
            juce::AudioBuffer<float> host (2, 512);
            juce::MidiBuffer midi;
            ASSERT_TRUE (receiver.processBlock (host, midi));
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                {
                    const auto n = written + static_cast<std::uint64_t> (i);
                    const float sum = rampValue (1, c, n) + rampValue (2, c, n) + rampValue (3, c, n) + rampValue (4, c, n);
                    ASSERT_EQ (host.getSample (c, i), sum) << "block " << block << " channel " << c << " sample " << i;
                }
            written += 512;
        }

        for (auto& s : senders)
            ASSERT_EQ (s->call ("detach"), "detached");
        if (resume)
        {
            ASSERT_EQ (holder->call ("detach"), "detached");
        }
    }
    ipc.Disconnect();
    removeObjects ("Many");   // killed holders counted themselves in and never left
}

//==============================================================================
// Crashing senders while a host application keeps the session: each one's record goes to the
// next sender, so the segment never fills up. Every other one is still a zombie (killed, not yet
// reaped by its parent) when the next one attaches. Time stands still for the helpers: the
// receiver's beat is no part of this, and a receiver a busy machine kept from its timer for
// 650 ms would have its segment replaced by the next attach.
TEST (SharedObjects, RecordsOfKilledSendersAreClaimedAgain)
{
    ScopedNamePrefix names;
    const auto still = linktest::PeerClock::Still;
    LinkPeer receiver (names.prefix(), still);
    ASSERT_EQ (receiver.call ("recv Crash 48000 512 2"), "attached");

    std::unique_ptr<LinkPeer> unreaped;
    for (int i = 0; i < static_cast<int> (kMaxSenders); ++i)
    {
        auto crashing = std::make_unique<LinkPeer> (names.prefix(), still);
        ASSERT_EQ (crashing->call ("send Crash 48000 2 512"), "attached") << "sender " << i;
        crashing->call ("write 1 512");
        unreaped.reset();
        ::kill (crashing->pid(), SIGKILL);
        // Dead means all its threads are gone: a killed process's first thread is a zombie
        // while its others (the audio thread) may still run, and such a process is alive.
        if (i % 2 == 0)
        {
            ASSERT_GE (crashing->process.waitForExit (60s), 0) << "sender " << i << " did not die";
        }
        else
        {
            ASSERT_TRUE (testkit::waitUntil ([&] { return crashing->state() == 'Z' && crashing->threads() == 1; }, 60s))
                << "sender " << i << " did not die";
            unreaped = std::move (crashing);
        }
    }
    unreaped.reset();

    LinkPeer last (names.prefix(), still);
    ASSERT_EQ (last.call ("send Crash 48000 2 512"), "attached");
    last.call ("ramp 5");
    last.call ("write 1 512");
    EXPECT_EQ (receiver.call ("read 512"),
               "read 1 " + std::to_string (rampValue (5, 0, 0)) + " " + std::to_string (rampValue (5, 0, 511)));

    linktest::RawSegment raw ("Crash");
    ASSERT_TRUE (raw.valid());
    EXPECT_LE (linktest::countRecords (raw), 1) << "one sender at a time was ever alive";
    last.call ("detach");
    receiver.call ("detach");
    removeObjects ("Crash");
}

//==============================================================================
// A look at a name that this user cannot open (another user's private object) says the name
// no longer holds the object the look is about: the open failed for a lasting reason, not for
// want of a descriptor. Judged in a child running as a third user, for whom the object is closed.
TEST (SharedObjects, ANameThisUserCannotOpenNoLongerNamesTheObject)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make objects as other users";
    ScopedNamePrefix names;
    const auto name = CSharedMemoryIPC::mutexNameFor ("Closed");
    ASSERT_TRUE (linktest::createObjectAs (kOtherUser, name, 0600, 0));

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        if (::setgid (kOtherUser - 1) != 0 || ::setuid (kOtherUser - 1) != 0)
            ::_exit (2);
        SharedObjectId old;   // the object the name held before: any other identity
        old.valid = true;
        old.device = 1;
        old.inode = 1;
        old.mode = S_IFREG | 0600;
        old.owner = ::geteuid();
        ::_exit (CheckedSharedObject::stillNames (name, old) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_NE (WEXITSTATUS (status), 2) << "the child could not become another user";
    EXPECT_EQ (WEXITSTATUS (status), 0) << "a name this user cannot open counts as still holding the old object";
    ::shm_unlink (("/" + name).c_str());
}
