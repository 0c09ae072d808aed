#include "CSharedMemoryIPC.h"
#include "LinkClock.h"
#include "LinkTestHooks.h"
#include "RecordOwner.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/exceptions.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <thread>
#include <unistd.h>

namespace bip = boost::interprocess;

namespace tolvane::link {

#ifdef TOLVANE_LINK_TEST_HOOKS
testhooks::Hook testhooks::beforeClaim = nullptr;
testhooks::Hook testhooks::afterMutexJudged = nullptr;
testhooks::Hook testhooks::betweenSections = nullptr;
testhooks::Hook testhooks::afterOwnerStore = nullptr;
#endif

namespace {

std::string& namePrefix()
{
    static std::string prefix;
    return prefix;
}

// Session names come from our own code, but they end up in object names: keep them plain.
bool isUsableSessionName (std::string_view s)
{
    if (s.empty() || s.size() > 200)
        return false;
    for (char c : s)
        if (c == '/' || c == '\0' || c == '\\')
            return false;
    return true;
}

// The attach count is changed by instances of several processes at once, some of them perhaps
// under another mutex object: every change is one atomic step, and a scribbled count wraps.
std::uint32_t& countWord (std::int32_t& count) { return reinterpret_cast<std::uint32_t&> (count); }

void countIn (std::int32_t& count) { __atomic_fetch_add (&countWord (count), 1u, __ATOMIC_ACQ_REL); }

// Counts this instance out unless the count is already 0; true when it was the last one.
bool countOut (std::int32_t& count)
{
    auto c = __atomic_load_n (&countWord (count), __ATOMIC_ACQUIRE);
    while (c != 0 && ! compareAndSwap (countWord (count), c, c - 1))
    {
    }
    return c == 0 || c == 1;
}

// senderCount only grows: a receiver looks for records only while it knows fewer than it says.
void raiseSenderCount (std::uint32_t& field, std::uint32_t count)
{
    auto c = __atomic_load_n (&field, __ATOMIC_ACQUIRE);
    while (c < count && ! compareAndSwap (field, c, count))
    {
    }
}

// Claims a free record: only one claimer can move its inUse from 0.
bool takeFree (SenderDescriptor& d, std::uint64_t owner)
{
    std::uint8_t expected = 0;
    if (! compareAndSwap (d.inUse, expected, kClaimingInUse))
        return false;
    storeRelease (d.owner, owner);
    return true;
}

// Claims a record whose owner process is gone (it crashed while attached): only one claimer
// can move the owner word from the dead owner's. A record of unknown owner is left alone.
bool takeFromGone (SenderDescriptor& d, std::uint64_t owner)
{
    if (loadRelaxed (d.inUse) == 0)
        return false;
    auto previous = loadAcquire (d.owner);
    if (previous == 0 || previous == owner || ! RecordOwner::isGone (previous))
        return false;
    if (! compareAndSwap (d.owner, previous, owner))
        return false;
    storeRelease (d.inUse, kClaimingInUse);
    return true;
}

void logLine (const std::string& text)
{
    juce::Logger::writeToLog ("Link segment: " + juce::String (text));
}

using Clock = std::chrono::steady_clock;

// The end of one wait for the mutex that starts now, never past the attach's deadline.
Clock::time_point mutexWaitEnd (Clock::time_point deadline)
{
    return std::min (Clock::now() + std::chrono::milliseconds (CSharedMemoryIPC::kMutexWaitMs), deadline);
}

// Holds the named mutex for a scope, waiting at most until `until`. On a time-out or an error
// the scope runs unlocked: a holder that is stopped or died keeps the mutex for ever (Boost's
// named recursive mutex is not robust), and a quit or re-attach must not hang on it. The next
// attach's liveness test replaces such a mutex. A name that kept moving to new mutex objects
// until then (others replacing it again and again) is gone on without the same way.
class MutexHold
{
public:
    MutexHold (SessionMutex& m, const std::string& name, Clock::time_point until, std::string& error) : mutex (m)
    {
        if (mutex.get() == nullptr)
            return;
        const auto start = Clock::now();
        std::string why;
        locked = mutex.lock (until, why);
        if (! locked)
        {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
            // Why: still held, or the name kept moving to new objects.
            error = (why.empty() ? "mutex " + name + " not locked" : why) + " after " + std::to_string (waited)
                  + " ms, going on without it";
            logLine (error);
        }
    }
    ~MutexHold()
    {
        if (locked)
            mutex.unlock();
    }
    MutexHold (const MutexHold&) = delete;
    MutexHold& operator= (const MutexHold&) = delete;

private:
    SessionMutex& mutex;
    bool locked = false;
};

} // namespace

CSharedMemoryIPC::CSharedMemoryIPC()
{
    // Owner-only: both roles run in one user's session; nobody else reads or writes the audio.
    m_permissions.set_permissions (0600);
}

CSharedMemoryIPC::~CSharedMemoryIPC()
{
    Disconnect();
    stopTimer();
    std::lock_guard<std::mutex> guard (m_beatLock);
    releaseMappings();
    m_mutex.close();
}

void CSharedMemoryIPC::setNamePrefix (const std::string& prefix) { namePrefix() = prefix; }

std::string CSharedMemoryIPC::segmentNameFor (std::string_view session)
{
    return namePrefix() + kSegmentNameStem + std::string (session);
}

std::string CSharedMemoryIPC::mutexNameFor (std::string_view session)
{
    return namePrefix() + kMutexNameStem + std::string (session);
}

//==============================================================================
bool CSharedMemoryIPC::PrepareMutexAndMemory (std::string_view session)
{
    return prepare (session, Clock::now() + std::chrono::milliseconds (kAttachLimitMs));
}

bool CSharedMemoryIPC::prepare (std::string_view session, Clock::time_point deadline)
{
    if (m_mutex.get() != nullptr)
        return true;
    m_refused = false;
    if (! isUsableSessionName (session))
    {
        m_lastError = "unusable session name";
        return false;
    }
    const auto mutexName = mutexNameFor (session);
    const auto segmentName = segmentNameFor (session);

    // Both names are judged before anything waits on either: another user's object is refused
    // at once, every time.
    for (const auto* name : { &segmentName, &mutexName })
    {
        const CheckedSharedObject object (*name);
        if (object.state() == CheckedSharedObject::State::Refused)
        {
            m_lastError = object.reason();
            m_refused = true;
            return false;
        }
    }

    bool mapped = false;
    for (int pass = 0; pass < 3 && ! mapped; ++pass)
    {
        const auto opened = m_mutex.open (mutexName, kMutexWaitMs, deadline, m_lastError);
        if (opened != SessionMutex::Result::Ready)
        {
            m_refused = opened == SessionMutex::Result::Refused;
            return false;
        }
        m_mutexName = mutexName;

        MutexHold hold (m_mutex, m_mutexName, mutexWaitEnd (deadline), m_lastError);
        // Got only after the last instance left and removed the names: a segment made now under
        // this mutex would be guarded by a mutex nobody else can find. Open the names afresh.
        if (! m_mutex.isNamed())
        {
            m_lastError = "mutex " + mutexName + " was removed while it was awaited";
            continue;
        }
        mapped = openAndMapHeader (segmentName);
        if (mapped && isStale())
        {
            // Nobody stamped it for longer than a beat's life: a fresh segment under the same
            // name, made under the mutex, which stays (removing it here would split it). We
            // never counted ourselves into the old one.
            {
                std::lock_guard<std::mutex> guard (m_beatLock);
                releaseMappings();
            }
            if (CheckedSharedObject::idOfName (segmentName).sameObject (m_segmentId))
                bip::shared_memory_object::remove (segmentName.c_str());
            mapped = openAndMapHeader (segmentName) && ! isStale();
        }
        break;
    }
    if (! mapped)
        abandonPrepared();
    return mapped;
}

void CSharedMemoryIPC::abandonPrepared()
{
    // Never counted in: nothing in the segment is undone.
    {
        std::lock_guard<std::mutex> guard (m_beatLock);
        releaseMappings();
    }
    m_mutex.close();
    m_mutexName.clear();
}

bool CSharedMemoryIPC::openSegment (const std::string& segmentName)
{
    // Create-only when the name is absent, open-only when it holds ours: an object someone else
    // puts there in between is met by the next pass and refused, never taken over.
    for (int pass = 0; pass < 3; ++pass)
    {
        const CheckedSharedObject object (segmentName);
        if (object.state() == CheckedSharedObject::State::Refused)
        {
            m_lastError = object.reason();
            m_refused = true;
            return false;
        }
        try
        {
            if (object.state() == CheckedSharedObject::State::Absent)
            {
                bip::shared_memory_object segment (bip::create_only, segmentName.c_str(), bip::read_write, m_permissions);
                m_segment.swap (segment);
            }
            else
            {
                bip::shared_memory_object segment (bip::open_only, segmentName.c_str(), bip::read_write);
                m_segment.swap (segment);
            }
        }
        catch (const bip::interprocess_exception& e)
        {
            if (e.get_error_code() == bip::already_exists_error || e.get_error_code() == bip::not_found_error)
                continue;
            m_lastError = e.what();
            return false;
        }
        catch (const std::exception& e)
        {
            m_lastError = e.what();
            return false;
        }

        // Judge what Boost opened, through its own descriptor, before a byte of it is mapped.
        const auto why = CheckedSharedObject::judge (m_segment.get_mapping_handle().handle, m_segmentId);
        if (why.empty())
            return true;
        bip::shared_memory_object closed;
        m_segment.swap (closed);
        m_lastError = segmentName + " " + why;
        m_refused = true;
        return false;
    }
    m_lastError = "segment " + segmentName + " kept changing while it was opened";
    return false;
}

bool CSharedMemoryIPC::openAndMapHeader (const std::string& segmentName)
{
    if (! openSegment (segmentName))
        return false;
    m_segmentName = segmentName;

    // Room for the header, every sender record and nothing else: mappings never move the vector.
    m_regions.reserve (1 + kMaxSenders);
    m_senders.reserve (kMaxSenders);

    auto* header = static_cast<SharedMemoryHeader*> (Alloc (0, kHeaderSize, true));
    if (header == nullptr)
        return false;

    std::lock_guard<std::mutex> guard (m_beatLock);
    m_header = header;
    m_heartbeat = { &header->heartbeat, kBeatLimitMs };
    m_senderBeat = { &header->senderBeat, kBeatLimitMs };
    m_receiverBeat = { &header->receiverBeat, kBeatLimitMs };
    storeRelaxed (header->headerSize, kHeaderSize);
    m_segmentEnd = kHeaderSize;
    return true;
}

bool CSharedMemoryIPC::isStale() const
{
    const auto beat = loadRelaxed (m_header->heartbeat);
    return beat != 0 && ! LinkClock::isFresh (beat, kBeatLimitMs, LinkClock::now());
}

bool CSharedMemoryIPC::segmentSize (std::uint64_t& size) const
{
    bip::offset_t s = 0;
    if (! m_segment.get_size (s) || s < 0)
        return false;
    size = static_cast<std::uint64_t> (s);
    return true;
}

bool CSharedMemoryIPC::growSegment (std::uint64_t size)
{
    // Upward only: another instance may have grown it further meanwhile, and a segment cut
    // shorter under its mappings would fault there (on its audio thread).
    std::uint64_t current = 0;
    if (! segmentSize (current))
        current = 0;
    if (current >= size)
        return true;
    const int error = ::posix_fallocate (m_segment.get_mapping_handle().handle, static_cast<off_t> (current),
                                         static_cast<off_t> (size - current));
    if (error != 0)
    {
        m_lastError = std::string ("cannot grow the segment: ") + std::strerror (error);
        return false;
    }
    return true;
}

void* CSharedMemoryIPC::Alloc (std::uint32_t offset, std::uint32_t length, bool writable)
{
    const std::uint64_t end = std::uint64_t (offset) + length;
    std::uint64_t size = 0;
    if (! segmentSize (size))
        size = 0;
    if (size < end)
    {
        // Only writers (attaching senders) lengthen the segment; it never shrinks.
        if (! writable)
        {
            m_lastError = "segment shorter than the mapping";
            return nullptr;
        }
        if (! growSegment (end))
            return nullptr;
    }
    try
    {
        m_regions.emplace_back (m_segment, writable ? bip::read_write : bip::read_only, offset, length);
        return m_regions.back().get_address();
    }
    catch (const std::exception& e)
    {
        m_lastError = e.what();
        return nullptr;
    }
}

void CSharedMemoryIPC::BuildExistingSenders (bool writable)
{
    if (m_header == nullptr || loadRelaxed (m_header->version) != kSegmentVersion
        || loadRelaxed (m_header->magic) != kHeaderMagic)
        return;

    std::uint64_t a = m_segmentEnd;
    const int fd = m_segment.get_mapping_handle().handle;
    while (m_senders.size() < kMaxSenders)
    {
        std::uint64_t size = 0;
        if (! segmentSize (size) || size < a + kDescriptorSize)
            break;
        SenderDescriptor d;
        if (::pread (fd, &d, sizeof d, static_cast<off_t> (a)) != static_cast<ssize_t> (sizeof d))
            break;
        if (d.magic != kRecordMagic)
            break;
        const std::uint64_t recordSize = d.recordSize;
        // Every record size we make is a multiple of 16; another one would misalign the rest.
        if (recordSize < kDescriptorSize || recordSize % 16 != 0 || recordSize > kMaxRecordSize || a + recordSize > size
            || a + recordSize > std::numeric_limits<std::uint32_t>::max())
            break;   // not (yet) a whole record: a later walk looks again
        if (m_ownSender != nullptr && m_ownSender->recordOffset == a)
        {
            a += recordSize;   // our own record, listed when it was appended past an unfinished one
            continue;
        }

        auto* base = static_cast<std::uint8_t*> (Alloc (static_cast<std::uint32_t> (a), static_cast<std::uint32_t> (recordSize), writable));
        if (base == nullptr)
            break;

        CSenderLocalData entry;
        entry.recordOffset = static_cast<std::uint32_t> (a);
        entry.recordSize = static_cast<std::uint32_t> (recordSize);
        entry.record = base;
        entry.descriptor = reinterpret_cast<SenderDescriptor*> (base);
        entry.mapCurrentBank();
        m_senders.push_back (entry);
        a += recordSize;
    }
    m_segmentEnd = static_cast<std::uint32_t> (a);
}

//==============================================================================
void CSharedMemoryIPC::logAttachFailure (const char* role, std::string_view session)
{
    const auto head = std::string (role) + " attach to " + std::string (session);
    if (! m_refused)
    {
        logLine (head + " failed: " + m_lastError);
        return;
    }
    // A refused object stays refused however often the connection is updated: say it once.
    if (m_lastError == m_loggedRefusal)
        return;
    m_loggedRefusal = m_lastError;
    logLine (head + " refused: " + m_lastError);
}

CSharedMemoryIPC::Clock::time_point CSharedMemoryIPC::Budget::start()
{
    m_started = Clock::now();
    return m_started + m_left;
}

void CSharedMemoryIPC::Budget::stop()
{
    m_left -= std::min (m_left, std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - m_started));
}

namespace {

// Spends from a budget for a scope.
class Spending
{
public:
    explicit Spending (CSharedMemoryIPC::Budget& b) : budget (b), deadline (b.start()) {}
    ~Spending() { budget.stop(); }
    Spending (const Spending&) = delete;
    Spending& operator= (const Spending&) = delete;

    CSharedMemoryIPC::Budget& budget;
    const Clock::time_point deadline;
};

} // namespace

bool CSharedMemoryIPC::AttachReceiver (std::string_view session, std::uint32_t blockSize)
{
    Budget budget;
    return AttachReceiver (session, blockSize, budget);
}

bool CSharedMemoryIPC::AttachReceiver (std::string_view session, std::uint32_t blockSize, Budget& budget)
{
    const Spending spending (budget);
    const auto deadline = spending.deadline;
    detach (mutexWaitEnd (deadline));
    return join (session, deadline, "receiver", [&] {
        BuildExistingSenders (false);
        countIn (m_header->attachCount);
        storeRelaxed (m_header->heartbeat, LinkClock::now());
        startTimer (400);
        m_mode = kReceiving;
        if (! segmentStillNamed())
            return false;
        m_sessionName = std::string (session);
        m_attachBlockSize = blockSize;
        return true;
    });
}

bool CSharedMemoryIPC::AttachSender (std::string_view session, std::uint32_t blockSize, std::uint32_t channels,
                                     std::uint32_t sampleRate)
{
    Budget budget;
    return AttachSender (session, blockSize, channels, sampleRate, budget);
}

bool CSharedMemoryIPC::AttachSender (std::string_view session, std::uint32_t blockSize, std::uint32_t channels,
                                     std::uint32_t sampleRate, Budget& budget)
{
    const Spending spending (budget);
    const auto deadline = spending.deadline;
    detach (mutexWaitEnd (deadline));
    if (blockSize == 0 || channels == 0 || sampleRate == 0)
        return false;
    if (RecordSizes::forStream (channels, blockSize).numSlots == 0)
    {
        m_lastError = "no slot fits " + std::to_string (channels) + " channels of " + std::to_string (blockSize) + " samples";
        logLine ("sender attach to " + std::string (session) + " refused: " + m_lastError);
        return false;
    }
    return join (session, deadline, "sender", [&] {
        BuildExistingSenders (true);
        storeRelaxed (m_header->heartbeat, LinkClock::now());
        startTimer (400);
        countIn (m_header->attachCount);
        storeRelaxed (m_header->version, kSegmentVersion);
        storeRelaxed (m_header->magic, kHeaderMagic);
        m_mode = kSending;
        if (! segmentStillNamed())
            return false;
#ifdef TOLVANE_LINK_TEST_HOOKS
        testhooks::run (testhooks::beforeClaim);
#endif
        if (! claimRecord (blockSize, channels, sampleRate))
            return false;
        m_sessionName = std::string (session);
        m_attachBlockSize = blockSize;
        return true;
    });
}

bool CSharedMemoryIPC::join (std::string_view session, Clock::time_point deadline, const char* role,
                             const std::function<bool()>& countInAndTakePart)
{
    std::string reason;
    for (int round = 0; round < kJoinRounds; ++round)
    {
        if (! prepare (session, deadline))
        {
            if (Clock::now() >= deadline)
                m_lastError = gaveUpText (m_lastError);
            logAttachFailure (role, session);
            return false;
        }
#ifdef TOLVANE_LINK_TEST_HOOKS
        if (role == std::string_view ("sender"))
            testhooks::run (testhooks::betweenSections);
#endif
        if (Clock::now() >= deadline)
        {
            reason = gaveUpText ("the segment was mapped, the attach not finished");
            abandonPrepared();
            break;
        }

        bool joined = false;
        {
            MutexHold hold (m_mutex, m_mutexName, mutexWaitEnd (deadline), m_lastError);
            if (m_header != nullptr)
                joined = countInAndTakePart();
        }
        if (joined)
        {
            m_loggedRefusal.clear();
            return true;
        }
        // Counted into a segment whose name went meanwhile (the last other instance left),
        // where nobody would meet this one: count out and attach again.
        const bool orphaned = m_header != nullptr && ! segmentStillNamed();
        reason = orphaned ? "segment " + m_segmentName + " was removed while attaching" : m_lastError;
        detach (mutexWaitEnd (deadline));   // clears the error text; the caller is owed the reason
        if (! orphaned)
            break;
    }
    m_lastError = reason;
    logLine (std::string (role) + " attach to " + std::string (session) + " failed: " + reason);
    return false;
}

std::string CSharedMemoryIPC::gaveUpText (const std::string& cause)
{
    return "attach gave up after " + std::to_string (kAttachLimitMs) + " ms (" + cause + ")";
}

bool CSharedMemoryIPC::segmentStillNamed() const
{
    return CheckedSharedObject::stillNames (m_segmentName, m_segmentId);
}

bool CSharedMemoryIPC::claimRecord (std::uint32_t blockSize, std::uint32_t channels, std::uint32_t sampleRate)
{
    // Other instances may claim and append at the same moment (an instance that got past a
    // stopped holder, or one of an earlier build): every step that decides whose a record is
    // is one compare-and-swap in the segment, and the record reads as taken until it is whole.
    const auto sizes = RecordSizes::forStream (channels, blockSize);
    const auto self = RecordOwner::self();
    m_claimWord = self;   // kept: read again later it may differ (no descriptor to read it with)

    CSenderLocalData* reused = nullptr;
    for (auto& e : m_senders)
        if (e.descriptor != nullptr && e.recordSize >= sizes.recordSize
            && (takeFree (*e.descriptor, self) || takeFromGone (*e.descriptor, self)))
        {
            reused = &e;
            break;
        }

    CSenderLocalData entry;
    std::uint32_t records = static_cast<std::uint32_t> (m_senders.size());   // records up to ours, in walk order
    if (reused != nullptr)
    {
        entry = *reused;
    }
    else
    {
        std::uint32_t offset = 0, passed = 0;
        auto* base = appendRecord (sizes.recordSize, self, offset, passed);
        if (base == nullptr)
            return false;
        entry.recordOffset = offset;
        entry.recordSize = sizes.recordSize;
        entry.record = base;
        entry.descriptor = reinterpret_cast<SenderDescriptor*> (base);
        records += passed + 1;
    }

    auto* d = entry.descriptor;
    storeRelaxed (d->lastWriteTime, 0);
    storeRelaxed (d->samplesWritten, 0);
    storeRelaxed (d->magic, kRecordMagic);

    const auto selector = loadRelaxed (d->bankSelector);
    auto& next = selector == 0 ? d->bankB : d->bankA;
    storeRelaxed (next.blockSize, blockSize);
    storeRelaxed (next.numChannels, channels);
    storeRelaxed (next.sampleRate, sampleRate);
    storeRelaxed (next.numSlots, sizes.numSlots);
    storeRelaxed (next.writeSlot, 0);
    storeRelaxed (next.wrapped, std::uint8_t (0));
    storeRelaxed (next.audioBytes, sizes.audioBytes);
    storeRelaxed (next.slotInfoBytes, sizes.slotInfoBytes);
    storeRelaxed (next.midiBytes, sizes.midiBytes);
    storeRelease (d->bankSelector, selector == 0 ? 1u : 0u);

    entry.readSlot = -1;
    entry.position = 0;
    if (! entry.mapCurrentBank())
    {
        m_lastError = "claimed record does not hold its own ring";
        releaseRecord (*d);
        return false;
    }

    if (reused != nullptr)
    {
        *reused = entry;
        m_ownSender = reused;
    }
    else if (entry.recordOffset == m_segmentEnd)
    {
        m_senders.push_back (entry);
        m_segmentEnd += sizes.recordSize;
        m_ownSender = &m_senders.back();
    }
    else
    {
        // Others appended before us: list their records first, then take our own entry.
        BuildExistingSenders (true);
        auto it = std::find_if (m_senders.begin(), m_senders.end(),
                                [&] (const CSenderLocalData& e) { return e.recordOffset == entry.recordOffset; });
        if (it == m_senders.end())   // one of theirs is not whole yet: ours goes last for now
            it = m_senders.insert (m_senders.end(), entry);
        *it = entry;
        m_ownSender = &*it;
    }
    raiseSenderCount (m_header->senderCount, records);
    storeRelease (d->inUse, 1);
    return true;
}

std::uint8_t* CSharedMemoryIPC::appendRecord (std::uint32_t recordSize, std::uint64_t owner, std::uint32_t& offset,
                                              std::uint32_t& passed)
{
    // The place after the last record goes to whoever first sets its size and then its owner
    // word; the others walk on past that record. Its magic, which makes walks find it, comes
    // only after it reads as taken.
    std::uint64_t a = m_segmentEnd;
    passed = 0;
    for (int step = 0; step < 4 * static_cast<int> (kMaxSenders); ++step)
    {
        if (m_senders.size() + passed >= kMaxSenders)
        {
            m_lastError = "segment holds the most senders it may";
            return nullptr;
        }
        if (a + recordSize > std::numeric_limits<std::uint32_t>::max())
        {
            m_lastError = "segment full";
            return nullptr;
        }
        auto* base = static_cast<std::uint8_t*> (Alloc (static_cast<std::uint32_t> (a), recordSize, true));
        if (base == nullptr)
            return nullptr;
        auto* d = reinterpret_cast<SenderDescriptor*> (base);
        std::uint32_t found = 0;
        bool won = compareAndSwap (d->recordSize, found, recordSize);
        if (! won)
        {
            const bool plausible = found >= kDescriptorSize && found % 16 == 0 && found <= kMaxRecordSize;
            if (plausible && waitForOwnerOrMagic (*d))
            {
                // Its appender has stored who it is: whatever state it is in (stopped, slow or
                // gone), the place is its. Its remaining marks are finished for it (the same
                // values it stores itself), so that walks get past it to the records after it;
                // a gone owner's record is then claimed again like any other.
                if (loadAcquire (d->magic) != kRecordMagic)
                {
                    std::uint8_t free = 0;
                    if (compareAndSwap (d->inUse, free, kClaimingInUse) && loadAcquire (d->owner) == 0)
                    {
                        std::uint8_t claiming = kClaimingInUse;   // it was whole, and freed, meanwhile
                        compareAndSwap (d->inUse, claiming, std::uint8_t (0));
                    }
                    storeRelease (d->magic, kRecordMagic);
                }
                a += found;
                ++passed;
                continue;
            }
            // Nothing any walk can get past (damage, or an appender that died or stopped between
            // its size and its owner word): the place is taken over as if it were free.
            won = compareAndSwap (d->recordSize, found, recordSize);
        }
        if (won)
        {
            // An appender stopped before its owner store is taken over (above); if it resumes, it
            // finds the owner word set and walks on like any other loser.
            std::uint64_t none = 0;
            if (! compareAndSwap (d->owner, none, owner))
                continue;
#ifdef TOLVANE_LINK_TEST_HOOKS
            testhooks::run (testhooks::afterOwnerStore);
#endif
            storeRelease (d->inUse, kClaimingInUse);
            storeRelease (d->magic, kRecordMagic);
            offset = static_cast<std::uint32_t> (a);
            return base;
        }
    }
    m_lastError = "the end of the segment kept changing";
    return nullptr;
}

bool CSharedMemoryIPC::waitForOwnerOrMagic (const SenderDescriptor& d)
{
    // Another appender sets the size, then its owner word, then (two stores later) the magic;
    // an earlier build's appender writes no owner word, only the magic.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (kAppendWaitMs);
    while (loadAcquire (d.owner) == 0 && loadAcquire (d.magic) != kRecordMagic)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

//==============================================================================
void CSharedMemoryIPC::Disconnect()
{
    detach (Clock::now() + std::chrono::milliseconds (kMutexWaitMs));
}

void CSharedMemoryIPC::Disconnect (Budget& budget)
{
    const Spending spending (budget);
    detach (mutexWaitEnd (spending.deadline));
}

void CSharedMemoryIPC::detach (Clock::time_point until)
{
    if (m_mutex.get() == nullptr)
        return;

    // Attached before another instance replaced the mutex: leave under the one the name holds
    // now (or, when it holds none of ours, without one) rather than wait on the old.
    if (! m_mutex.isNamed())
        m_mutex.reopen();

    {
        MutexHold hold (m_mutex, m_mutexName, until, m_lastError);
        bool last = false;
        if (m_header != nullptr)
        {
            last = countOut (m_header->attachCount);
            if (m_ownSender != nullptr && m_ownSender->descriptor != nullptr)
                releaseRecord (*m_ownSender->descriptor);
            m_ownSender = nullptr;
        }
        stopTimer();
        {
            std::lock_guard<std::mutex> guard (m_beatLock);
            releaseMappings();
        }
        // Still under the mutex: an attach that mapped the segment meanwhile counts itself in
        // only under it, and then finds the name gone and attaches afresh.
        if (last)
            removeNamesIfOurs (m_segmentName, m_mutexName);
        m_lastError.clear();
        m_mode = kDetached;
        m_sessionName.clear();
        m_mutexName.clear();
    }
    m_mutex.close();
}

void CSharedMemoryIPC::releaseRecord (SenderDescriptor& d) const
{
    // Only while it is still ours: a claimer that judged this instance gone (wrongly) owns it now.
    auto claimed = m_claimWord;
    if (compareAndSwap (d.owner, claimed, std::uint64_t (0)))
        storeRelease (d.inUse, std::uint8_t (0));
}

void CSharedMemoryIPC::releaseMappings()
{
    m_heartbeat = {};
    m_senderBeat = {};
    m_receiverBeat = {};
    m_senders.clear();
    m_ownSender = nullptr;
    m_header = nullptr;
    m_regions.clear();
    bip::shared_memory_object closed;
    m_segment.swap (closed);
    m_segmentEnd = 0;
}

void CSharedMemoryIPC::removeNamesIfOurs (const std::string& segmentName, const std::string& mutexName) const
{
    // A name that was meanwhile taken by a newer object (a stale segment replaced by another
    // instance) is left alone: removing it would cut that object off from new instances. The
    // mutex goes only with our segment: after a stale segment was replaced it guards the new one.
    if (segmentName.empty() || ! CheckedSharedObject::idOfName (segmentName).sameObject (m_segmentId))
        return;
    bip::shared_memory_object::remove (segmentName.c_str());
    if (! mutexName.empty() && m_mutex.isNamed())
        bip::shared_memory_object::remove (mutexName.c_str());
}

//==============================================================================
void CSharedMemoryIPC::timerCallback()
{
    std::lock_guard<std::mutex> guard (m_beatLock);
    if (m_heartbeat.beat == nullptr)
        return;
    const auto now = LinkClock::now();
    storeRelaxed (*m_heartbeat.beat, now);
    if (m_mode == kSending && m_senderBeat.beat != nullptr)
        storeRelaxed (*m_senderBeat.beat, now);
    if (m_mode == kReceiving && m_receiverBeat.beat != nullptr)
        storeRelaxed (*m_receiverBeat.beat, now);
}

void CSharedMemoryIPC::stampSenderBlock (std::uint32_t now) noexcept
{
    if (m_heartbeat.beat == nullptr)
        return;
    storeRelaxed (*m_heartbeat.beat, now);
    storeRelaxed (*m_senderBeat.beat, now);
}

void CSharedMemoryIPC::stampReceiverRead() noexcept
{
    if (m_heartbeat.beat == nullptr)
        return;
    const auto now = LinkClock::now();
    storeRelaxed (*m_heartbeat.beat, now);
    storeRelaxed (*m_receiverBeat.beat, now);
}

bool CSharedMemoryIPC::isSenderBeatFreshOnAudioThread() const noexcept
{
    return m_senderBeat.beat != nullptr
        && LinkClock::isFresh (loadRelaxed (*m_senderBeat.beat), m_senderBeat.limitMs, LinkClock::now());
}

bool CSharedMemoryIPC::isSenderBeatFresh() const
{
    std::lock_guard<std::mutex> guard (m_beatLock);
    return isSenderBeatFreshOnAudioThread();
}

bool CSharedMemoryIPC::isReceiverBeatFresh() const
{
    std::lock_guard<std::mutex> guard (m_beatLock);
    return m_receiverBeat.beat != nullptr
        && LinkClock::isFresh (loadRelaxed (*m_receiverBeat.beat), m_receiverBeat.limitMs, LinkClock::now());
}

} // namespace tolvane::link
