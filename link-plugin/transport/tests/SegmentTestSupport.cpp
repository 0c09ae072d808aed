#include "SegmentTestSupport.h"
#include "LinkClock.h"

#include <atomic>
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
        region.reset();
    }
}

bool sharedObjectExists (const std::string& fullName)
{
    return ::access (("/dev/shm/" + fullName).c_str(), F_OK) == 0;
}

float rampValue (int senderId, int channel, std::uint64_t sampleIndex)
{
    const auto k = static_cast<std::uint32_t> (sampleIndex % 1024) + 1024u * static_cast<std::uint32_t> (channel)
                 + 65536u * static_cast<std::uint32_t> (senderId);
    return static_cast<float> (k) / 1048576.0f;
}

} // namespace linktest
