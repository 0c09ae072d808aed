// The link segment: names, layout, attach and claim, beats, stale segments and detach.
#include "CSharedMemoryIPC.h"
#include "LinkClock.h"
#include "RecordOwner.h"
#include "SegmentTestSupport.h"

#include <testkit/JuceTestSupport.h>

#include <boost/interprocess/sync/named_recursive_mutex.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <future>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tolvane::link;
using linktest::RawSegment;
using linktest::ScopedFakeClock;
using linktest::ScopedNamePrefix;

namespace {

// Attaches real CSharedMemoryIPC instances to named sessions and checks what they leave in shared
// memory, mostly through RawSegment, a separate mapping of the same object. The segment is a
// 32-byte header followed by sender records, and attach, claim and detach show up as changes to
// its counters, record flags and names. Tests that depend on beat ages start a fake clock at
// kStart, so a stamp is an exact number and staleness comes from advancing the clock. A name
// prefix is set before the first attach and outlives the instances declared after it.
constexpr std::uint32_t kStart = 1000000;

// Stores the low byte first, so 0xDAD1 at offset 8 becomes D1 DA 00 00. The offset is not checked:
// offset + 4 must stay within the image.
void put32 (std::vector<std::uint8_t>& image, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        image[offset + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (value >> (8 * i));
}

// Returns 0 for an object that is missing, which can never equal the 0600 the callers expect. The
// mask drops the file type bits and leaves only the permissions. On Linux, shm_open objects appear
// as files under /dev/shm, which is why a plain stat works here.
mode_t modeOf (const std::string& fullName)
{
    struct stat st {};
    if (::stat (("/dev/shm/" + fullName).c_str(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

} // namespace

// Compares every byte of the segment, so padding and fields not listed below must be zero as well.
// Any change to the layout or to what a claim writes fails here.
TEST (LinkSegment, ByteImageAfterOneClaimIsTheFormat)
{
    ScopedNamePrefix names;
    ScopedFakeClock clock (kStart);
    CSharedMemoryIPC sender;
    ASSERT_TRUE (sender.AttachSender ("Golden", 512, 2, 48000)) << sender.lastError();

    // 32 bytes of header plus one record: 112 bytes ahead of the record's data, 1152 of slot
    // information, 393216 of audio and 12288 of MIDI make 406768.
    std::vector<std::uint8_t> expected (32 + 406768, 0);
    put32 (expected, 0, 32);            // headerSize
    put32 (expected, 4, 1);             // version
    put32 (expected, 8, 0xDAD1);        // magic
    put32 (expected, 12, 1);            // attachCount
    put32 (expected, 16, kStart);       // heartbeat
    put32 (expected, 28, 1);            // senderCount
    const std::size_t r = 32;
    expected[r] = 1;                    // inUse
    put32 (expected, r + 4, 406768);    // recordSize
    // The selector is 0 in a zeroed record and a claim flips it, so the first claim describes its
    // stream in bank B. The 40 bytes before bank B must therefore stay zero.
    put32 (expected, r + 16, 1);        // bankSelector: bank B is current
    const std::size_t b = r + 60;
    put32 (expected, b + 0, 512);       // blockSize
    put32 (expected, b + 4, 2);         // numChannels
    put32 (expected, b + 8, 48000);     // sampleRate
    // 49152 samples per channel divided by blocks of 512 give 96 slots. The audio size follows
    // from it: 2 channels * 49152 samples * 4 bytes = 393216.
    put32 (expected, b + 12, 96);       // numSlots
    put32 (expected, b + 28, 393216);   // audioBytes
    put32 (expected, b + 32, 1152);     // slotInfoBytes
    put32 (expected, b + 36, 12288);    // midiBytes
    put32 (expected, r + 100, 0x133EDCE);
    // The owner word has the process id in its low half and the start time in its high half.
    // Written low half first, the two 32-bit stores give the same bytes as one little-endian
    // 64-bit word.
    const auto owner = RecordOwner::self();   // this process: its id, then its start time
    put32 (expected, r + 104, static_cast<std::uint32_t> (owner));
    put32 (expected, r + 108, static_cast<std::uint32_t> (owner >> 32));
    EXPECT_EQ (static_cast<pid_t> (owner & 0xFFFFFFFFu), ::getpid());

    RawSegment raw ("Golden");
    ASSERT_TRUE (raw.valid());
    ASSERT_EQ (raw.size(), expected.size());
    // The assertion stops at the first differing byte; an EXPECT could print hundreds of thousands
    // of failures for one shifted field.
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ (raw.bytes()[i], expected[i]) << "byte " << i;
}

TEST (LinkSegment, RecordSizesFollowChannelsAndBlockSize)
{
    struct Case { std::uint32_t channels, block, slots, slotInfo, audio, midi, record; };
    // Each channel has 49152 samples whatever the block size, and only whole blocks become slots:
    // 49152 / 1000 gives 49. Slot information takes 12 bytes a slot before rounding (a single
    // slot's 12 become 16), MIDI takes 128 a slot, and the record adds 112. A block of 49152 is
    // the largest that still gets a slot.
    const Case cases[] = {
        { 2, 512, 96, 1152, 393216, 12288, 406768 },
        { 16, 256, 192, 2304, 16 * 196608, 24576, 112 + 2304 + 16 * 196608 + 24576 },
        { 1, 1000, 49, 592, 196608, 6272, 112 + 592 + 196608 + 6272 },   // 588 rounded up to 592
        { 2, 49152, 1, 16, 393216, 128, 112 + 16 + 393216 + 128 },
        { 2, 49153, 0, 0, 393216, 0, 112 + 393216 },                       // no slot fits
    };
    for (const auto& c : cases)
    {
        const auto s = RecordSizes::forStream (c.channels, c.block);
        EXPECT_EQ (s.numSlots, c.slots) << c.channels << "x" << c.block;
        EXPECT_EQ (s.slotInfoBytes, c.slotInfo);
        EXPECT_EQ (s.audioBytes, c.audio);
        EXPECT_EQ (s.midiBytes, c.midi);
        EXPECT_EQ (s.recordSize, c.record);
    }
}

TEST (LinkSegment, FreshnessOfBeats)
{
    struct Case { std::uint32_t beat, now; bool fresh; };
    // The expected ages are unsigned 32-bit differences, so they survive the clock's wrap: 256 -
    // 0xFFFFFF00 is 512. The same arithmetic turns 1000 - 2000 into 4294966296, far over the
    // limit. A beat of 0 is stale by definition, although at time 100 its age would be only 100
    // ms.
    const Case cases[] = {
        { 0, 100, false },                         // never stamped
        { 1000, 1000, true },
        { 1000, 1650, true },                      // exactly 650 ms
        { 1000, 1651, false },
        { 0xFFFFFFFFu - 255, 256, true },          // 512 ms across the wrap
        { 0xFFFFFFFFu - 700, 256, false },
        { 2000, 1000, false },                     // a beat from the future is very old
    };
    for (const auto& c : cases)
        EXPECT_EQ (LinkClock::isFresh (c.beat, kBeatLimitMs, c.now), c.fresh) << c.beat << " at " << c.now;
}

// A receiver creates the segment but claims no record, so the object is only the 32-byte header.
// Version and magic stay 0 until a sender's claim writes them.
TEST (LinkSegment, ReceiverAloneMakesAZeroedOwnerOnlySegment)
{
    ScopedNamePrefix names;
    ScopedFakeClock clock (kStart);
    CSharedMemoryIPC receiver;
    ASSERT_TRUE (receiver.AttachReceiver ("Alone", 256));
    EXPECT_EQ (receiver.mode(), CSharedMemoryIPC::kReceiving);
    EXPECT_EQ (modeOf (CSharedMemoryIPC::segmentNameFor ("Alone")), 0600u);
    EXPECT_EQ (modeOf (CSharedMemoryIPC::mutexNameFor ("Alone")), 0600u);

    RawSegment raw ("Alone");
    ASSERT_TRUE (raw.valid());
    EXPECT_EQ (raw.size(), 32u);
    EXPECT_EQ (raw.header().headerSize, 32u);
    EXPECT_EQ (raw.header().version, 0u);
    EXPECT_EQ (raw.header().magic, 0u);
    EXPECT_EQ (raw.header().attachCount, 1);
    EXPECT_EQ (raw.header().heartbeat, kStart);
    // The walk must accept a header that no sender has filled in yet and find nothing, rather than
    // read past the 32 bytes.
    receiver.BuildExistingSenders (false);
    EXPECT_TRUE (receiver.senders().empty());
}

TEST (LinkSegment, SendersTakeRecordsInTurnAndReuseFreedOnes)
{
    ScopedNamePrefix names;
    ScopedFakeClock clock (kStart);
    CSharedMemoryIPC a, b, c, receiver;
    ASSERT_TRUE (receiver.AttachReceiver ("Turns", 512));
    ASSERT_TRUE (a.AttachSender ("Turns", 512, 2, 48000));
    ASSERT_TRUE (b.AttachSender ("Turns", 512, 2, 48000));
    EXPECT_EQ (a.ownSender()->recordOffset, 32u);
    // Records lie end to end, so the second starts where the first one's recordSize ends: 32 +
    // 406768 = 406800.
    EXPECT_EQ (b.ownSender()->recordOffset, 32u + 406768u);

    RawSegment raw ("Turns");
    EXPECT_EQ (raw.header().senderCount, 2u);
    EXPECT_EQ (raw.header().attachCount, 3);

    // A frees its record; a smaller sender takes it, flips the bank and keeps its size.
    a.Disconnect();
    EXPECT_EQ (raw.descriptorAt (32).inUse, 0);
    EXPECT_EQ (raw.header().attachCount, 2);
    ASSERT_TRUE (c.AttachSender ("Turns", 256, 1, 44100));
    EXPECT_EQ (c.ownSender()->recordOffset, 32u);
    // A reference into the live mapping, so the checks below read what the new claim wrote.
    auto& d = raw.descriptorAt (32);
    EXPECT_EQ (d.inUse, 1);
    // The first claim moved the selector from 0 to 1 and this second one moves it back, so the new
    // stream's values are in bank A.
    EXPECT_EQ (d.bankSelector, 0u);
    EXPECT_EQ (d.bankA.numChannels, 1u);
    EXPECT_EQ (d.bankA.sampleRate, 44100u);
    // A stream of 1 channel and 256 samples needs only 112 + 2304 + 196608 + 24576 = 223600 bytes.
    // The old size must stay, because it is the distance to the next record; a smaller one would
    // send the walk into the middle of this record.
    EXPECT_EQ (d.recordSize, 406768u);
    // Counts the records ever laid out, not the senders alive, so reusing one leaves it at 2.
    EXPECT_EQ (raw.header().senderCount, 2u);

    // A later walk still finds the record behind the reused one.
    receiver.BuildExistingSenders (false);
    ASSERT_EQ (receiver.senders().size(), 2u);
    EXPECT_EQ (receiver.senders()[1].recordOffset, 32u + 406768u);
}

// Whether a mutex object has been made yet is read from Boost 1.74's private word at its start,
// and the mutex is used at Boost's offset in it (an attach never hands Boost a name: Boost
// would wait without limit for an object that is not made; the offset is pinned across
// processes in MutexObject.BoostsNamedMutexIsTheOneAtItsOffset). A Boost that lays the object
// out otherwise must fail here.
TEST (LinkSegment, BoostMakesTheMutexObjectThatIsChecked)
{
    ScopedNamePrefix names;
    const auto name = CSharedMemoryIPC::mutexNameFor ("Pin");
    {
        boost::interprocess::named_recursive_mutex made (boost::interprocess::create_only, name.c_str());
        const int fd = ::shm_open (("/" + name).c_str(), O_RDONLY, 0);
        ASSERT_GE (fd, 0);
        struct stat st {};
        ASSERT_EQ (::fstat (fd, &st), 0);
        std::uint32_t word = 0;
        ASSERT_EQ (::pread (fd, &word, sizeof word, 0), static_cast<ssize_t> (sizeof word));
        ::close (fd);
        EXPECT_EQ (static_cast<std::size_t> (st.st_size), SessionMutex::kObjectSize);
        EXPECT_EQ (word, SessionMutex::kMadeWord);
        EXPECT_TRUE (made.try_lock());
        made.unlock();
    }
    // The name must be free again, since the loop below creates its objects with O_EXCL.
    boost::interprocess::named_recursive_mutex::remove (name.c_str());

    // Boost's marks of a make that failed (the object cut to one byte, or the word 3) are final:
    // its open gives up on them at once, so they are never waited for.
    struct Mark { const char* name; off_t size; std::uint32_t word; };
    for (const auto& mark : { Mark { "cut to one byte", 1, 0 }, Mark { "failed word", static_cast<off_t> (SessionMutex::kObjectSize), SessionMutex::kFailedWord } })
    {
        const int fd = ::shm_open (("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::ftruncate (fd, mark.size), 0);
        // The one-byte object must not get a word: writing 4 bytes at offset 0 would lengthen it
        // and undo the mark.
        if (mark.word != 0)
        {
            ASSERT_EQ (::pwrite (fd, &mark.word, sizeof mark.word, 0), static_cast<ssize_t> (sizeof mark.word));
        }
        ::close (fd);
        // Shared with the thread because that thread is detached and may outlive this scope.
        // Joining it instead would hang the test if Boost did wait.
        auto outcome = std::make_shared<std::promise<bool>>();
        auto answered = outcome->get_future();
        std::thread ([outcome, name] {
            try
            {
                boost::interprocess::named_recursive_mutex opened (boost::interprocess::open_only, name.c_str());
                outcome->set_value (false);
            }
            catch (const boost::interprocess::interprocess_exception&)
            {
                outcome->set_value (true);
            }
        }).detach();
        ASSERT_EQ (answered.wait_for (std::chrono::seconds (2)), std::future_status::ready) << mark.name << ": Boost waits on it";
        EXPECT_TRUE (answered.get()) << mark.name << ": Boost opened it";
        ::shm_unlink (("/" + name).c_str());
    }
}

// A sender's detach frees its record only while the record is still its own: one whose owner
// word another claimer put there (it took the record over) stays taken.
TEST (LinkSegment, DetachLeavesARecordAnotherClaimerHolds)
{
    ScopedNamePrefix names;
    ScopedFakeClock clock (kStart);
    CSharedMemoryIPC sender;
    ASSERT_TRUE (sender.AttachSender ("Taken", 512, 2, 48000));
    RawSegment raw ("Taken");
    ASSERT_TRUE (raw.valid());
    auto& d = raw.descriptorAt (32);
    // Changes only the high half, the start time, and leaves the process id as it was. An equal id
    // alone must not make the record count as the sender's own.
    const std::uint64_t taker = d.owner ^ 0x1234500000000ull;
    d.owner = taker;
    sender.Disconnect();
    EXPECT_EQ (d.inUse, 1);
    EXPECT_EQ (d.owner, taker);
}

// The instances stay alive in the vector, so each record stays claimed. They all run in one
// process, so a record in use must not be handed out again just because its owner is the claimer's
// own process.
TEST (LinkSegment, AFullSegmentRefusesTheNextSenderAndSaysWhy)
{
    ScopedNamePrefix names;
    ScopedFakeClock clock (kStart);
    std::vector<std::unique_ptr<CSharedMemoryIPC>> senders;
    for (std::uint32_t i = 0; i < kMaxSenders; ++i)
    {
        senders.push_back (std::make_unique<CSharedMemoryIPC>());
        ASSERT_TRUE (senders.back()->AttachSender ("Full", 16384, 1, 48000)) << i;
    }
    CSharedMemoryIPC extra;
    EXPECT_FALSE (extra.AttachSender ("Full", 16384, 1, 48000));
    EXPECT_EQ (extra.mode(), CSharedMemoryIPC::kDetached);
    EXPECT_EQ (extra.lastError(), "segment holds the most senders it may");
}

// 49153 is one sample more than a channel's ring holds, so not even one slot fits. The values are
// refused before anything is created, which is why no segment may exist at the end.
TEST (LinkSegment, SenderWithoutAFittingSlotOrWithZeroValuesStaysDetached)
{
    ScopedNamePrefix names;
    CSharedMemoryIPC sender;
    EXPECT_FALSE (sender.AttachSender ("NoFit", 49153, 2, 48000));
    EXPECT_FALSE (sender.AttachSender ("NoFit", 0, 2, 48000));
    EXPECT_FALSE (sender.AttachSender ("NoFit", 512, 0, 48000));
    EXPECT_FALSE (sender.AttachSender ("NoFit", 512, 2, 0));
    EXPECT_FALSE (sender.AttachSender ("NoFit", 512, kMaxChannels + 1, 48000));
    EXPECT_EQ (sender.mode(), CSharedMemoryIPC::kDetached);
    EXPECT_FALSE (linktest::sharedObjectExists (CSharedMemoryIPC::segmentNameFor ("NoFit")));
}

TEST (LinkSegment, StaleSegmentIsReplacedAndFreshOneJoined)
{
    ScopedNamePrefix names;
    ScopedFakeClock clock (kStart);
    CSharedMemoryIPC old;
    ASSERT_TRUE (old.AttachSender ("Stale", 512, 2, 48000));

    // Stamped exactly 650 ms ago: joined.
    clock.advance (650);
    {
        CSharedMemoryIPC joiner;
        ASSERT_TRUE (joiner.AttachReceiver ("Stale", 512));
        RawSegment raw ("Stale");
        EXPECT_EQ (raw.header().attachCount, 2);
        EXPECT_EQ (raw.header().senderCount, 1u);
        // Leaves on its own so that the old segment's count is back at 1, the value checked after
        // the replacement.
        joiner.Disconnect();
    }

    // 651 ms without a stamp: the newcomer replaces it and never counted itself in the old one.
    RawSegment oldRaw ("Stale");
    clock.advance (651);
    CSharedMemoryIPC newcomer;
    ASSERT_TRUE (newcomer.AttachReceiver ("Stale", 512));
    RawSegment fresh ("Stale");
    EXPECT_EQ (fresh.size(), 32u);
    EXPECT_EQ (fresh.header().attachCount, 1);
    EXPECT_EQ (fresh.header().senderCount, 0u);
    EXPECT_EQ (oldRaw.header().attachCount, 1);

    // The old segment's last instance leaves: the new segment keeps its names.
    old.Disconnect();
    // The old segment's count drops to 0 here, yet its instance may not remove the names: they now
    // belong to the newcomer's objects.
    EXPECT_TRUE (linktest::sharedObjectExists (CSharedMemoryIPC::segmentNameFor ("Stale")));
    EXPECT_TRUE (linktest::sharedObjectExists (CSharedMemoryIPC::mutexNameFor ("Stale")));
    EXPECT_EQ (fresh.header().attachCount, 1);

    newcomer.Disconnect();
    EXPECT_FALSE (linktest::sharedObjectExists (CSharedMemoryIPC::segmentNameFor ("Stale")));
    EXPECT_FALSE (linktest::sharedObjectExists (CSharedMemoryIPC::mutexNameFor ("Stale")));
}

TEST (LinkSegment, ReattachInTheSameRoleMakesAFullDetachFirst)
{
    ScopedNamePrefix names;
    ScopedFakeClock clock (kStart);
    CSharedMemoryIPC sender, receiver;
    // The receiver keeps the segment alive while the sender leaves and returns. Alone, the sender
    // would remove it on detaching, and the second claim would start in a new one.
    ASSERT_TRUE (receiver.AttachReceiver ("Again", 512));
    ASSERT_TRUE (sender.AttachSender ("Again", 512, 2, 48000));
    ASSERT_TRUE (sender.AttachSender ("Again", 512, 2, 48000));
    RawSegment raw ("Again");
    EXPECT_EQ (raw.header().attachCount, 2);
    EXPECT_EQ (raw.header().senderCount, 1u);         // the same record, claimed again
    // Two claims of the same record flip the selector from 0 to 1 and back to 0.
    EXPECT_EQ (raw.descriptorAt (32).bankSelector, 0u);
    EXPECT_EQ (raw.descriptorAt (32).inUse, 1);
}

TEST (LinkSegment, UnopenableObjectsFailTheAttachCleanly)
{
    ScopedNamePrefix names;
    struct Case { const char* session; bool blockSegment; };
    for (const auto& c : { Case { "SegBlocked", true }, Case { "MutexBlocked", false } })
    {
        // A directory under the object's name stands for an object we may not open.
        const auto blocked = "/dev/shm/" + (c.blockSegment ? CSharedMemoryIPC::segmentNameFor (c.session)
                                                           : CSharedMemoryIPC::mutexNameFor (c.session));
        // Opening a directory for writing fails even for root, so this case does not depend on who
        // runs the test.
        ASSERT_EQ (::mkdir (blocked.c_str(), 0700), 0);
        CSharedMemoryIPC receiver, sender;
        EXPECT_FALSE (receiver.AttachReceiver (c.session, 512)) << c.session;
        EXPECT_FALSE (sender.AttachSender (c.session, 512, 2, 48000)) << c.session;
        EXPECT_EQ (receiver.mode(), CSharedMemoryIPC::kDetached);
        EXPECT_EQ (receiver.header(), nullptr);
        EXPECT_FALSE (receiver.isSenderBeatFresh());
        // Detaching an instance that never attached must do nothing, and must not fail.
        receiver.Disconnect();
        ::rmdir (blocked.c_str());
        // Clears whatever the failed attaches may have left beside the blocked name. Both calls
        // just return false when there is nothing to remove.
        boost::interprocess::shared_memory_object::remove (CSharedMemoryIPC::segmentNameFor (c.session).c_str());
        boost::interprocess::named_recursive_mutex::remove (CSharedMemoryIPC::mutexNameFor (c.session).c_str());
    }
}

// Runs on the real clock, because the beats must come from the timers, and those fire only while
// the message loop is being run.
TEST (LinkSegment, TimerKeepsTheBeatsOfItsRole)
{
    ScopedNamePrefix names;
    CSharedMemoryIPC sender, receiver;
    ASSERT_TRUE (sender.AttachSender ("Timer", 512, 2, 48000));
    ASSERT_TRUE (receiver.AttachReceiver ("Timer", 512));
    EXPECT_FALSE (receiver.isSenderBeatFresh());     // a claim stamps only the heartbeat
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return receiver.isSenderBeatFresh() && sender.isReceiverBeatFresh(); },
                                               std::chrono::milliseconds (3000)));
    sender.Disconnect();
    receiver.Disconnect();
    EXPECT_FALSE (receiver.isSenderBeatFresh());
}

// One thread stamps and reads beats without pause while the other maps and unmaps the header.
// There is no value to check: a beat touching an unmapped header would crash the test.
TEST (LinkSegment, BeatReadsAndStampsNeverMeetAnUnmappedHeader)
{
    ScopedNamePrefix names;
    CSharedMemoryIPC ipc;
    std::atomic<bool> stop { false };
    std::thread reader ([&] {
        while (! stop)
        {
            ipc.timerCallback();
            (void) ipc.isSenderBeatFresh();
            (void) ipc.isReceiverBeatFresh();
        }
    });
    // Even rounds attach as receiver and odd ones as sender, so both roles' beats are exercised.
    // Each detach is the last one, so every round makes and removes the segment anew.
    for (int i = 0; i < 50; ++i)
    {
        ASSERT_TRUE (i % 2 == 0 ? ipc.AttachReceiver ("Race", 512) : ipc.AttachSender ("Race", 512, 2, 48000));
        ipc.Disconnect();
    }
    stop = true;
    reader.join();
}

TEST (LinkSegment, LastDetachRemovesBothNamesAndNextAttachStartsFresh)
{
    ScopedNamePrefix names;
    ScopedFakeClock clock (kStart);
    const auto segment = CSharedMemoryIPC::segmentNameFor ("Last");
    const auto mutex = CSharedMemoryIPC::mutexNameFor ("Last");
    {
        CSharedMemoryIPC sender, receiver;
        ASSERT_TRUE (sender.AttachSender ("Last", 512, 2, 48000));
        ASSERT_TRUE (receiver.AttachReceiver ("Last", 512));
        sender.Disconnect();
        // The receiver is still counted in, so the first detach leaves the names in place.
        EXPECT_TRUE (linktest::sharedObjectExists (segment));
        receiver.Disconnect();
        EXPECT_FALSE (linktest::sharedObjectExists (segment));
        EXPECT_FALSE (linktest::sharedObjectExists (mutex));
    }
    CSharedMemoryIPC again;
    ASSERT_TRUE (again.AttachReceiver ("Last", 512));
    RawSegment raw ("Last");
    EXPECT_EQ (raw.size(), 32u);
    // The sender had set the version to 1 in the earlier segment, so 0 shows that this one is new
    // and not the old one reopened.
    EXPECT_EQ (raw.header().version, 0u);
}
