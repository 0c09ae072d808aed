#include "CSharedMemoryIPC.h"
#include "LinkClock.h"
#include "LinkTestHooks.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/exceptions.hpp>

#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bip = boost::interprocess;

namespace tolvane::link {

#ifdef TOLVANE_LINK_TEST_HOOKS
testhooks::Hook testhooks::beforeClaim = nullptr;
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

// The count lives in a segment anyone may scribble on: wrap instead of overflowing.
std::int32_t addToCount (std::int32_t count, std::int32_t delta)
{
    return static_cast<std::int32_t> (static_cast<std::uint32_t> (count) + static_cast<std::uint32_t> (delta));
}

void logLine (const std::string& text)
{
    juce::Logger::writeToLog ("Link segment: " + juce::String (text));
}

// Holds the named mutex for a scope, waiting at most kMutexWaitMs. On a time-out or an error
// the scope runs unlocked: a holder that is stopped or died keeps the mutex for ever (Boost's
// named recursive mutex is not robust), and a quit or re-attach must not hang on it. The next
// attach's liveness test replaces such a mutex.
class MutexHold
{
public:
    MutexHold (bip::named_recursive_mutex* m, const std::string& name, std::string& error) : mutex (m)
    {
        if (mutex == nullptr)
            return;
        try
        {
            const auto deadline = boost::posix_time::microsec_clock::universal_time()
                                + boost::posix_time::milliseconds (CSharedMemoryIPC::kMutexWaitMs);
            locked = mutex->timed_lock (deadline);
            if (! locked)
            {
                error = "mutex " + name + " held for more than " + std::to_string (CSharedMemoryIPC::kMutexWaitMs)
                      + " ms, going on without it";
                logLine (error);
            }
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
    }
    ~MutexHold()
    {
        if (locked)
        {
            try { mutex->unlock(); } catch (...) {}
        }
    }
    MutexHold (const MutexHold&) = delete;
    MutexHold& operator= (const MutexHold&) = delete;

private:
    bip::named_recursive_mutex* mutex;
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
    m_mutex.reset();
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
bool CSharedMemoryIPC::createMutex (const std::string& name)
{
    try
    {
        m_mutex.reset();
        m_mutex = std::make_unique<bip::named_recursive_mutex> (bip::open_or_create, name.c_str(), m_permissions);
        m_mutexId = idOfName (name);
        return true;
    }
    catch (const std::exception& e)
    {
        m_mutex.reset();
        m_lastError = e.what();
        return false;
    }
}

bool CSharedMemoryIPC::PrepareMutexAndMemory (std::string_view session)
{
    if (m_mutex != nullptr)
        return true;
    if (! isUsableSessionName (session))
    {
        m_lastError = "unusable session name";
        return false;
    }

    // A pass replaces a stale segment; the fresh one is accepted on the next pass. A name we
    // cannot remove (another user's object) would come back stale every time: stop then.
    for (int pass = 0; pass < 3; ++pass)
    {
        const auto mutexName = mutexNameFor (session);
        const auto segmentName = segmentNameFor (session);

        bool live = false;
        if (createMutex (mutexName))
        {
            try
            {
                const auto deadline = boost::posix_time::microsec_clock::universal_time()
                                    + boost::posix_time::microseconds (1000000);
                live = m_mutex->timed_lock (deadline);
                if (live)
                    m_mutex->unlock();
                else
                    m_lastError = "mutex held for more than a second";
            }
            catch (const std::exception& e)
            {
                m_lastError = e.what();
            }
        }
        if (! live)
        {
            // Most likely its holder died while holding it: replace it.
            m_mutex.reset();
            bip::named_recursive_mutex::remove (mutexName.c_str());
            if (! createMutex (mutexName))
                return false;
        }
        m_mutexName = mutexName;

        bool mapped = false;
        {
            MutexHold hold (m_mutex.get(), m_mutexName, m_lastError);
            mapped = openAndMapHeader (segmentName);
        }
        if (! mapped)
        {
            std::lock_guard<std::mutex> guard (m_beatLock);
            releaseMappings();
            m_mutex.reset();
            m_mutexName.clear();
            return false;
        }

        if (! isStale())
            return true;

        // Nobody stamped it for longer than a beat's life: start a fresh one under the same
        // names. We never counted ourselves in, so the count is left alone.
        {
            std::lock_guard<std::mutex> guard (m_beatLock);
            releaseMappings();
        }
        removeNamesIfOurs (segmentName, mutexName);
        m_mutex.reset();
        m_mutexName.clear();
    }
    m_lastError = "stale segment could not be replaced";
    return false;
}

bool CSharedMemoryIPC::openAndMapHeader (const std::string& segmentName)
{
    try
    {
        bip::shared_memory_object segment (bip::open_or_create, segmentName.c_str(), bip::read_write, m_permissions);
        m_segment.swap (segment);
    }
    catch (const std::exception& e)
    {
        m_lastError = e.what();
        return false;
    }
    m_segmentName = segmentName;
    m_segmentId = idOfSegment();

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
    try
    {
        m_segment.truncate (static_cast<bip::offset_t> (size));
        return true;
    }
    catch (const std::exception& e)
    {
        m_lastError = e.what();
        return false;
    }
}

void* CSharedMemoryIPC::Alloc (std::uint32_t offset, std::uint32_t length, bool writable)
{
    const std::uint64_t end = std::uint64_t (offset) + length;
    std::uint64_t size = 0;
    if (! segmentSize (size))
        size = 0;
    if (size < end)
    {
        // Only writers, holding the mutex, lengthen the segment; it never shrinks, because a
        // shrink under another process's live mapping would fault there.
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
bool CSharedMemoryIPC::AttachReceiver (std::string_view session, std::uint32_t blockSize)
{
    Disconnect();
    if (! PrepareMutexAndMemory (session))
    {
        logLine ("receiver attach to " + std::string (session) + " failed: " + m_lastError);
        return false;
    }
    {
        MutexHold hold (m_mutex.get(), m_mutexName, m_lastError);
        BuildExistingSenders (false);
        if (m_header != nullptr)
        {
            storeRelaxed (m_header->attachCount, addToCount (loadRelaxed (m_header->attachCount), 1));
            storeRelaxed (m_header->heartbeat, LinkClock::now());
            startTimer (400);
            m_mode = kReceiving;
            m_sessionName = std::string (session);
            m_attachBlockSize = blockSize;
        }
    }
    return m_header != nullptr;
}

bool CSharedMemoryIPC::AttachSender (std::string_view session, std::uint32_t blockSize, std::uint32_t channels,
                                     std::uint32_t sampleRate)
{
    Disconnect();
    if (blockSize == 0 || channels == 0 || sampleRate == 0)
        return false;
    if (RecordSizes::forStream (channels, blockSize).numSlots == 0)
    {
        m_lastError = "no slot fits " + std::to_string (channels) + " channels of " + std::to_string (blockSize) + " samples";
        logLine ("sender attach to " + std::string (session) + " refused: " + m_lastError);
        return false;
    }
    if (! PrepareMutexAndMemory (session))
    {
        logLine ("sender attach to " + std::string (session) + " failed: " + m_lastError);
        return false;
    }

    bool claimed = false;
    {
        MutexHold hold (m_mutex.get(), m_mutexName, m_lastError);
        BuildExistingSenders (true);
        if (m_header != nullptr)
        {
            storeRelaxed (m_header->heartbeat, LinkClock::now());
            startTimer (400);
            storeRelaxed (m_header->attachCount, addToCount (loadRelaxed (m_header->attachCount), 1));
            storeRelaxed (m_header->version, kSegmentVersion);
            storeRelaxed (m_header->magic, kHeaderMagic);
            m_mode = kSending;
#ifdef TOLVANE_LINK_TEST_HOOKS
            if (testhooks::beforeClaim != nullptr)
                testhooks::beforeClaim();
#endif
            claimed = claimRecord (blockSize, channels, sampleRate);
            if (claimed)
            {
                m_sessionName = std::string (session);
                m_attachBlockSize = blockSize;
            }
        }
    }
    if (! claimed)
    {
        logLine ("sender attach to " + std::string (session) + " failed: " + m_lastError);
        Disconnect();
    }
    return claimed;
}

bool CSharedMemoryIPC::claimRecord (std::uint32_t blockSize, std::uint32_t channels, std::uint32_t sampleRate)
{
    const auto sizes = RecordSizes::forStream (channels, blockSize);

    CSenderLocalData* reused = nullptr;
    for (auto& e : m_senders)
        if (e.descriptor != nullptr && loadRelaxed (e.descriptor->inUse) == 0 && e.recordSize >= sizes.recordSize)
        {
            reused = &e;
            break;
        }

    CSenderLocalData entry;
    if (reused != nullptr)
    {
        entry = *reused;
    }
    else
    {
        if (m_senders.size() >= kMaxSenders)
        {
            m_lastError = "segment holds the most senders it may";
            return false;
        }
        if (std::uint64_t (m_segmentEnd) + sizes.recordSize > std::numeric_limits<std::uint32_t>::max())
        {
            m_lastError = "segment full";
            return false;
        }
        auto* base = static_cast<std::uint8_t*> (Alloc (m_segmentEnd, sizes.recordSize, true));
        if (base == nullptr)
            return false;
        entry.recordOffset = m_segmentEnd;
        entry.recordSize = sizes.recordSize;
        entry.record = base;
        entry.descriptor = reinterpret_cast<SenderDescriptor*> (base);
        storeRelaxed (entry.descriptor->recordSize, sizes.recordSize);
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
        return false;
    }

    if (reused != nullptr)
    {
        *reused = entry;
        m_ownSender = reused;
    }
    else
    {
        m_senders.push_back (entry);
        m_segmentEnd += sizes.recordSize;
        m_ownSender = &m_senders.back();
    }
    storeRelaxed (m_header->senderCount, static_cast<std::uint32_t> (m_senders.size()));
    __atomic_store_n (&d->inUse, std::uint8_t (1), __ATOMIC_RELEASE);
    return true;
}

//==============================================================================
void CSharedMemoryIPC::Disconnect()
{
    if (m_mutex == nullptr)
        return;

    bool last = false;
    const auto segmentName = m_segmentName;
    const auto mutexName = m_mutexName;
    {
        MutexHold hold (m_mutex.get(), m_mutexName, m_lastError);
        if (m_header != nullptr)
        {
            const auto count = loadRelaxed (m_header->attachCount);
            if (count != 0)
                storeRelaxed (m_header->attachCount, addToCount (count, -1));
            last = count == 0 || count == 1;

            if (m_ownSender != nullptr && m_ownSender->descriptor != nullptr)
                __atomic_store_n (&m_ownSender->descriptor->inUse, std::uint8_t (0), __ATOMIC_RELEASE);
            m_ownSender = nullptr;
        }
        stopTimer();
        std::lock_guard<std::mutex> guard (m_beatLock);
        releaseMappings();
        m_lastError.clear();
        m_mode = kDetached;
        m_sessionName.clear();
        m_mutexName.clear();
    }
    if (last)
        removeNamesIfOurs (segmentName, mutexName);
    m_mutex.reset();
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

CSharedMemoryIPC::ObjectId CSharedMemoryIPC::idOfName (const std::string& name)
{
    ObjectId id;
    const int fd = ::shm_open (("/" + name).c_str(), O_RDONLY, 0);
    if (fd < 0)
        return id;
    struct stat st {};
    if (::fstat (fd, &st) == 0)
        id = { st.st_dev, st.st_ino, true };
    ::close (fd);
    return id;
}

CSharedMemoryIPC::ObjectId CSharedMemoryIPC::idOfSegment() const
{
    ObjectId id;
    struct stat st {};
    const int fd = m_segment.get_mapping_handle().handle;
    if (fd >= 0 && ::fstat (fd, &st) == 0)
        id = { st.st_dev, st.st_ino, true };
    return id;
}

void CSharedMemoryIPC::removeNamesIfOurs (const std::string& segmentName, const std::string& mutexName) const
{
    // A name that was meanwhile taken by a newer object (a stale segment replaced by another
    // instance) is left alone: removing it would cut that object off from new instances.
    const auto same = [] (const ObjectId& a, const ObjectId& b)
    { return a.valid && b.valid && a.device == b.device && a.inode == b.inode; };

    if (! segmentName.empty() && same (idOfName (segmentName), m_segmentId))
        bip::shared_memory_object::remove (segmentName.c_str());
    if (! mutexName.empty() && same (idOfName (mutexName), m_mutexId))
        bip::named_recursive_mutex::remove (mutexName.c_str());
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
