#pragma once
// One plug-in instance's view of the link segment of one session: the named shared-memory
// object that carries every sender's ring, and the named recursive mutex that guards attach,
// claim and detach. Attach and detach run on the thread that updates the connection (with
// audio processing suspended); the audio paths use the mapped records without any lock.
#include "CSenderLocalData.h"
#include "CheckedSharedObject.h"
#include "SessionMutex.h"

#include <juce_events/juce_events.h>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tolvane::link {

// One beat field of the mapped header and the age up to which it counts as fresh.
struct BeatWatch
{
    std::uint32_t* beat = nullptr;  // null when not mapped
    std::uint32_t limitMs = 0;      // 650 while mapped, 0 after detach
};

class CSharedMemoryIPC : public juce::Timer
{
public:
    enum Mode { kDetached = 0, kSending = 1, kReceiving = 2 };
    // Longest wait for the session's named mutex in attach and detach; past it they go on
    // without the lock (its holder is stopped or dead). Also the longest wait for a mutex
    // object to be made, and for another instance's replacement of it.
    static constexpr int kMutexWaitMs = 1000;
    // Longest time a connection update may spend in the transport: a whole attach, the detach it
    // starts with included, or a detach and the attach after it that share one Budget. It is
    // the longest a host's call that updates the connection (a state or prepare call) waits
    // behind the transport. Every wait inside ends by then; an attach still unfinished fails
    // (detached, the reason in lastError()).
    static constexpr int kAttachLimitMs = 3000;
    // How often an attach starts again after the segment's name went while it attached.
    static constexpr int kJoinRounds = 3;
    // Longest wait, in an append, for another appender of the same place to write its owner
    // word (or, an earlier build's, its record magic); after it the place is taken over.
    static constexpr int kAppendWaitMs = 100;

    using Clock = std::chrono::steady_clock;

    // The time one connection update may spend in the transport, kAttachLimitMs in all: its
    // detach and its attach each spend from it, and what the caller does in between (remote
    // calls) does not.
    class Budget
    {
    public:
        // Starts spending; the end of what is left, from now.
        Clock::time_point start();
        // Stops spending.
        void stop();

    private:
        std::chrono::milliseconds m_left { kAttachLimitMs };
        Clock::time_point m_started;
    };

    CSharedMemoryIPC();
    ~CSharedMemoryIPC() override;
    CSharedMemoryIPC (const CSharedMemoryIPC&) = delete;
    CSharedMemoryIPC& operator= (const CSharedMemoryIPC&) = delete;

    // Receiver attach: detaches, then joins session `session`'s segment read-only. `blockSize`
    // is this instance's block size (the reader's resync distance). True on success; false
    // leaves the instance detached with the reason in lastError(), and a later call may retry.
    bool AttachReceiver (std::string_view session, std::uint32_t blockSize);
    // The same within what is left of `budget` (see Budget).
    bool AttachReceiver (std::string_view session, std::uint32_t blockSize, Budget& budget);
    // Sender attach: detaches, then joins the segment and claims a sender record for
    // `channels` channels of `blockSize` samples at `sampleRate` Hz. True on success; false as
    // for AttachReceiver.
    bool AttachSender (std::string_view session, std::uint32_t blockSize, std::uint32_t channels, std::uint32_t sampleRate);
    bool AttachSender (std::string_view session, std::uint32_t blockSize, std::uint32_t channels, std::uint32_t sampleRate,
                       Budget& budget);
    // Detaches; the last instance removes both names. Safe when not attached. Waits at most
    // kMutexWaitMs for the mutex; with a budget, also no longer than what is left of it.
    void Disconnect();
    void Disconnect (Budget& budget);

    // Opens or creates the mutex and the segment of `session`, maps the header, replaces a
    // stale segment. True when the header is mapped. An object under either name that is not
    // this user's own (see CheckedSharedObject) is refused: false, nothing of it used.
    bool PrepareMutexAndMemory (std::string_view session);
    // Maps [offset, offset + length). Writable mappings (made under the mutex) first grow the
    // segment when it is shorter; read-only ones never resize it. Null on failure (m_lastError).
    void* Alloc (std::uint32_t offset, std::uint32_t length, bool writable);
    // Walks records from m_segmentEnd and appends one entry per record found.
    void BuildExistingSenders (bool writable);

    // The 400 ms beat stamp (message thread).
    void timerCallback() override;

    // Audio thread, sending: stamps heartbeat and senderBeat with `now`.
    void stampSenderBlock (std::uint32_t now) noexcept;
    // Audio thread, receiving: stamps heartbeat and receiverBeat.
    void stampReceiverRead() noexcept;
    // Audio thread: the sender beat is fresh (takes no lock; attach/detach never run meanwhile).
    bool isSenderBeatFreshOnAudioThread() const noexcept;
    // Any thread: freshness of the sender or receiver beat (guarded against a detach).
    bool isSenderBeatFresh() const;
    bool isReceiverBeatFresh() const;

    // 0 detached, 1 sending, 2 receiving.
    int mode() const noexcept { return m_mode.load (std::memory_order_relaxed); }
    // Session of the current attachment; empty when detached.
    const std::string& sessionName() const noexcept { return m_sessionName; }
    // Block size given at attach.
    std::uint32_t attachBlockSize() const noexcept { return m_attachBlockSize; }
    // Text of the last failure.
    const std::string& lastError() const noexcept { return m_lastError; }
    // The mapped header, null when detached.
    SharedMemoryHeader* header() const noexcept { return m_header; }
    // Sender records found so far, in walk order.
    std::vector<CSenderLocalData>& senders() noexcept { return m_senders; }
    // This instance's own record while sending, else null.
    CSenderLocalData* ownSender() const noexcept { return m_ownSender; }

    // Prefix put before both object names of every session in this process (tests use it so
    // that parallel runs never share a segment). Set it before any attach.
    static void setNamePrefix (const std::string& prefix);
    // Full object names for a session.
    static std::string segmentNameFor (std::string_view session);
    static std::string mutexNameFor (std::string_view session);

private:
    bool prepare (std::string_view session, Clock::time_point deadline);
    // Drops what a prepare opened and mapped, before this instance counted itself in.
    void abandonPrepared();
    // Both attaches after their detach: prepares the session, then, under the mutex, runs
    // `countInAndTakePart` (false: failed, or the segment's name went meanwhile: attach again).
    bool join (std::string_view session, Clock::time_point deadline, const char* role,
               const std::function<bool()>& countInAndTakePart);
    static std::string gaveUpText (const std::string& cause);
    bool segmentStillNamed() const;
    void detach (Clock::time_point until);
    void releaseRecord (SenderDescriptor& d) const;
    bool openSegment (const std::string& segmentName);
    bool openAndMapHeader (const std::string& segmentName);
    bool isStale() const;
    void releaseMappings();
    void removeNamesIfOurs (const std::string& segmentName, const std::string& mutexName) const;
    bool segmentSize (std::uint64_t& size) const;
    bool growSegment (std::uint64_t size);
    bool claimRecord (std::uint32_t blockSize, std::uint32_t channels, std::uint32_t sampleRate);
    std::uint8_t* appendRecord (std::uint32_t recordSize, std::uint64_t owner, std::uint32_t& offset, std::uint32_t& passed);
    static bool waitForOwnerOrMagic (const SenderDescriptor& d);
    void logAttachFailure (const char* role, std::string_view session);

    std::atomic<int> m_mode { kDetached };
    std::string m_sessionName;
    std::string m_mutexName;
    BeatWatch m_heartbeat, m_senderBeat, m_receiverBeat;
    boost::interprocess::permissions m_permissions;
    boost::interprocess::shared_memory_object m_segment;
    std::vector<boost::interprocess::mapped_region> m_regions;
    SessionMutex m_mutex;
    SharedMemoryHeader* m_header = nullptr;
    std::vector<CSenderLocalData> m_senders;
    CSenderLocalData* m_ownSender = nullptr;
    std::uint32_t m_segmentEnd = 0;
    std::uint32_t m_attachBlockSize = 0;
    std::string m_lastError;

    std::string m_segmentName;     // full name of the mapped segment
    SharedObjectId m_segmentId;
    std::uint64_t m_claimWord = 0; // owner word written at this instance's claim
    bool m_refused = false;        // the last attach met an object that is not ours
    std::string m_loggedRefusal;   // the refusal last logged (each is logged once)
    mutable std::mutex m_beatLock; // stamps and beat reads off the audio thread vs unmapping
};

} // namespace tolvane::link
