// Factory, QueryInterface, reference counts, Initialize with storage, clock ticks, configuration
// changes and device clients, through the fake audio server.
#include "DriverFixture.h"
#include <testkit/ChildProcess.h>
#include <dlfcn.h>
#include <limits>
#include <vector>

namespace drivertest {
namespace {

using fakehost::FakeAudioServer;

// Runs each test below on a newly loaded driver for each configuration. Object IDs are fixed and
// reused as bare numbers: 1 is the plug-in, 2 the box, 3 the device, 4 its input stream and 8 its
// output stream.
class Entry : public FixedDriver
{
protected:
    // The interface has no getter for the count, so this takes a reference and gives it back; the
    // value Release returns is the count from before the call. At a count of 1, AddRef makes it 2
    // and Release answers 1.
    ULONG refCount()
    {
        calls().AddRef (drv());
        return calls().Release (drv());
    }
};

// A factory call while a driver is already loaded acts on the same driver object, so the ring's
// contents show whether a call got past the type check.
TEST_P (Entry, FactoryChecksTheTypeAndAllocatesNothingForAWrongOne)
{
    // Put something in the ring: a wrong-type factory call must leave it, a right one replaces it.
    std::vector<float> block (16 * C(), 0.25f);
    ASSERT_EQ (server.doIO (3, 8, kAudioServerPlugInIOOperationWriteMix, 16, 0, block, C()), 0);

    // Taken before the test creates its own UUID, which is released again before the second count.
    // Any difference left over would then come from the factory calls.
    const CFIndex objectsBefore = TolCFLiveObjectCount();
    // This is the standard IUnknown interface ID: a well-formed UUID that QueryInterface accepts,
    // but not the plug-in type the factory asks for.
    CFUUIDRef other = CFUUIDCreateFromString (nullptr, CFSTR ("00000000-0000-0000-C000-000000000046"));
    EXPECT_EQ (server.factory() (nullptr, other), nullptr);
    EXPECT_EQ (server.factory() (nullptr, nullptr), nullptr);
    CFRelease (other);
    EXPECT_EQ (TolCFLiveObjectCount(), objectsBefore);

    // The 9.0 fill differs from both the stored 0.25 and silence, so a read that left the buffer
    // alone could not pass.
    std::vector<float> in (16 * C(), 9.0f);
    ASSERT_EQ (server.doIO (3, 4, kAudioServerPlugInIOOperationReadInput, 16, 0, in, C()), 0);
    EXPECT_EQ (in[0], 0.25f) << "a refused factory call touched the ring";

    ASSERT_EQ (server.doIO (3, 8, kAudioServerPlugInIOOperationWriteMix, 16, 16, block, C()), 0);
    EXPECT_EQ (server.factory() (nullptr, tolAudioServerPlugInTypeUUID()), (void*) drv());
    in.assign (16 * C(), 9.0f);
    ASSERT_EQ (server.doIO (3, 4, kAudioServerPlugInIOOperationReadInput, 16, 16, in, C()), 0);
    EXPECT_EQ (in[0], 0.0f) << "a second factory call must make a fresh ring";
}

// A successful query hands out the same driver reference and adds one to the count; a refused
// interface ID must leave the count alone.
TEST_P (Entry, QueryInterfaceTable)
{
    struct Case { const char* uuid; HRESULT result; int countChange; };
    const Case cases[] = {
        { "00000000-0000-0000-C000-000000000046", S_OK, 1 },
        { "EEA5773D-CC43-49F1-8E00-8F96E7D23B17", S_OK, 1 },
        { "443ABAB8-E7B3-491A-B985-BEB9187030DB", E_NOINTERFACE, 0 },
        { "00000000-0000-0000-0000-000000000000", E_NOINTERFACE, 0 },
    };
    // The accepted rows do not give their reference back, so the count carries over: from 1 it
    // goes to 2 and 3, then stays at 3 for the two refused rows. That is why each pass reads its
    // own starting count.
    for (const auto& c : cases)
    {
        const ULONG before = refCount();
        CFStringRef text = CFStringCreateWithCString (nullptr, c.uuid, kCFStringEncodingASCII);
        CFUUIDRef u = CFUUIDCreateFromString (nullptr, text);
        void* out = nullptr;
        EXPECT_EQ (calls().QueryInterface (drv(), CFUUIDGetUUIDBytes (u), &out), c.result) << c.uuid;
        EXPECT_EQ (out, c.result == S_OK ? (void*) drv() : nullptr) << c.uuid;
        EXPECT_EQ (refCount(), before + (ULONG) c.countChange) << c.uuid;
        CFRelease (u);
        CFRelease (text);
    }
    const CFUUIDBytes iunknown = CFUUIDGetUUIDBytes (tolIUnknownUUID());
    // The interface ID is a valid one here, so the missing result pointer alone causes the
    // refusal.
    EXPECT_EQ (calls().QueryInterface (drv(), iunknown, nullptr), kNope);
    void* out = nullptr;
    // The address of a local int serves as a driver reference that is not the driver's own. The
    // tests below use the same trick.
    int stranger = 0;
    EXPECT_EQ (calls().QueryInterface (&stranger, iunknown, &out), kBadObject);
}

TEST_P (Entry, ReleaseStopsAtZeroAndStrangersGetZero)
{
    EXPECT_EQ (refCount(), 1u);   // the host's QueryInterface
    EXPECT_EQ (calls().Release (drv()), 0u);
    // The count is unsigned, so going below zero would wrap to a huge number; a surplus Release
    // must answer 0 again.
    EXPECT_EQ (calls().Release (drv()), 0u);
    // Brings the count back to the 1 it began with, so TearDown unloads a driver that is still
    // referenced. It also shows that the surplus Release above left no debt behind.
    EXPECT_EQ (calls().AddRef (drv()), 1u);
    int stranger = 0;
    // AddRef and Release return a count and not a status, so 0 is the only way they can turn down
    // a foreign reference.
    EXPECT_EQ (calls().AddRef (&stranger), 0u);
    EXPECT_EQ (calls().Release (&stranger), 0u);
}

// The refused call carries a second, working host. If the driver stored the host before checking
// the reference, later notices would go to that one.
TEST_P (Entry, InitializeChecksTheReferenceBeforeKeepingTheHost)
{
    FakeAudioServer other;
    int stranger = 0;
    EXPECT_EQ (calls().Initialize (reinterpret_cast<AudioServerPlugInDriverRef> (&stranger), other.host()), kBadObject);
    // Writing 0 gives up the box, a real change that sends one notice. It arrives during the call,
    // so the queue need not be drained before counting.
    const UInt32 on = 0;
    ASSERT_EQ (server.set (2, kAudioBoxPropertyAcquired, on), 0);
    EXPECT_EQ (countNotes (2, kAudioBoxPropertyAcquired), 1) << "notices must still reach the real host";
    EXPECT_TRUE (other.notifications().empty());
}

TEST_P (Entry, DeviceCallsAndClients)
{
    AudioObjectID made = 99;
    EXPECT_EQ (calls().CreateDevice (drv(), nullptr, nullptr, &made), kAudioHardwareUnsupportedOperationError);
    const auto info = FakeAudioServer::clientInfo (7, 1234, CFSTR ("com.example.app"));
    // Only ID 3 is a device. A stream, the plug-in object and ID 0 must be refused by all three
    // calls in the loop.
    struct Case { AudioObjectID device; OSStatus result; };
    for (const Case c : { Case { 3, 0 }, Case { 4, kBadObject }, Case { 1, kBadObject }, Case { 0, kBadObject } })
    {
        EXPECT_EQ (calls().AddDeviceClient (drv(), c.device, &info), c.result) << c.device;
        EXPECT_EQ (calls().RemoveDeviceClient (drv(), c.device, &info), c.result) << c.device;
        EXPECT_EQ (calls().AbortDeviceConfigurationChange (drv(), c.device, 48000, nullptr), c.result) << c.device;
    }
    int stranger = 0;
    auto bad = reinterpret_cast<AudioServerPlugInDriverRef> (&stranger);
    EXPECT_EQ (calls().AddDeviceClient (bad, 3, &info), kBadObject);
    // With a foreign reference the answer is kBadObject and not the unsupported status seen above,
    // so the reference is checked before anything else.
    EXPECT_EQ (calls().CreateDevice (bad, nullptr, nullptr, &made), kBadObject);
    EXPECT_EQ (calls().DestroyDevice (bad, 3), kBadObject);

    // After DestroyDevice the ring is gone: IO is silent and still zeroes the output.
    EXPECT_EQ (calls().DestroyDevice (drv(), 3), kAudioHardwareUnsupportedOperationError);
    std::vector<float> out (8 * C(), 0.5f);
    ASSERT_EQ (server.doIO (3, 8, kAudioServerPlugInIOOperationWriteMix, 8, 0, out, C()), 0);
    EXPECT_EQ (out[0], 0.0f);
    std::vector<float> in (8 * C(), 0.5f);
    ASSERT_EQ (server.doIO (3, 4, kAudioServerPlugInIOOperationReadInput, 8, 0, in, C()), 0);
    EXPECT_EQ (in[0], 0.0f);
}

// The rows run in order on one driver, so rateAfter depends on the rows before it. The last
// accepted row sets 44100, and each refused row must leave that rate standing.
TEST_P (Entry, ConfigurationChangeActionTable)
{
    struct Case { AudioObjectID device; UInt64 action; OSStatus result; Float64 rateAfter; };
    // The action is the new rate in Hz as a 64-bit number. The low 32 bits of (1ull << 32) + 48000
    // are exactly 48000, so a driver that narrowed the action before comparing would wrongly
    // accept it.
    const Case cases[] = {
        { 3, 48000, 0, 48000 },   { 3, 16000, 0, 16000 },   { 3, 88200, 0, 88200 },   { 3, 96000, 0, 96000 },
        { 3, 176400, 0, 176400 }, { 3, 192000, 0, 192000 }, { 3, 44100, 0, 44100 },
        { 3, 22050, kBadObject, 44100 }, { 3, 0, kBadObject, 44100 }, { 3, (1ull << 32) + 48000, kBadObject, 44100 },
        { 4, 48000, kBadObject, 44100 }, { 2, 48000, kBadObject, 44100 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (calls().PerformDeviceConfigurationChange (drv(), c.device, c.action, nullptr), c.result) << c.action;
        Float64 rate = 0;
        ASSERT_EQ (server.get (3, kAudioDevicePropertyNominalSampleRate, rate), 0);
        EXPECT_EQ (rate, c.rateAfter) << c.action;
    }
}

// A rate change takes two steps: the setter queues a request to the host, and the rate moves only
// once the host calls PerformDeviceConfigurationChange. The fake host records the request without
// performing it.
TEST_P (Entry, RateRequestsGoThroughTheHost)
{
    const Float64 rate = 96000;
    ASSERT_EQ (server.set (3, kAudioDevicePropertyNominalSampleRate, rate), 0);
    EXPECT_TRUE (server.configurationRequests().empty()) << "the request is queued, not made on the caller's thread";
    // The drain returns how many queued blocks it ran, so 1 also rules out a duplicate request.
    EXPECT_EQ (tolvane_dispatch_drain(), 1);
    const auto requests = server.configurationRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].device, 3u);
    EXPECT_EQ (requests[0].action, 96000u);
    Float64 now = 0;
    server.get (3, kAudioDevicePropertyNominalSampleRate, now);
    EXPECT_EQ (now, 44100) << "the rate changes only when the host performs the change";
    // Asking for the current rate requests nothing.
    const Float64 same = 44100;
    ASSERT_EQ (server.set (3, kAudioDevicePropertyNominalSampleRate, same), 0);
    EXPECT_EQ (tolvane_dispatch_drain(), 0);
}

TEST_P (Entry, FactoryAnswersNullWhenTheRingCannotBeAllocated)
{
    // The sanitizers' allocators reserve their memory up front and do not answer a limit with null.
    if (::dlsym (RTLD_DEFAULT, "__asan_init") != nullptr || ::dlsym (RTLD_DEFAULT, "__tsan_init") != nullptr)
        GTEST_SKIP() << "needs the system allocator";
    // A fresh process whose address space is held to what it uses when it calls the factory.
    testkit::ChildProcess probe;
    // The address space limit would starve the test process itself, so a separate program sets it.
    // The probe accepts exactly one argument, the bundle path, and exits with 2 otherwise.
    ASSERT_TRUE (probe.start ({ TOLVANE_FACTORY_PROBE, bundlePath (GetParam().bundle) }));
    EXPECT_EQ (probe.waitForExit (std::chrono::seconds (20)), 0)
        << "1: the factory made a driver without its ring; 2: the probe could not be prepared; " << probe.readError();
}

// Each test runs twice, with the bundle name as suffix, as in
// Fixed/Entry.QueryInterfaceTable/DOVRIN32.
INSTANTIATE_TEST_SUITE_P (Fixed, Entry, ::testing::Values (kDovrin32, kVideoChat), printConfig);

// ---- Initialize with what the host kept under "box acquired"

struct StoredCase
{
    // Becomes the test name's suffix, so it may hold only letters, digits and underscores.
    const char* name;
    // Returns a reference the test must release, or null when nothing is to be stored. A plain
    // function pointer, so the lambdas below cannot capture anything.
    CFPropertyListRef (*make)();
    bool acquired;
    const char* boxName;
};

// Does not build on FixedDriver, because the storage has to be filled and given to the server
// before the driver loads.
class StoredBoxState : public ::testing::TestWithParam<StoredCase>
{
};

TEST_P (StoredBoxState, InitializeReadsTheStoredFlag)
{
    // Declared before the server so that it is destroyed after it: the clock and queue stay manual
    // until the driver is gone.
    ManualTime time;
    auto storage = std::make_shared<fakehost::FakeStorage>();
    if (CFPropertyListRef v = GetParam().make(); v != nullptr)
    {
        storage->write ("box acquired", v);
        CFRelease (v);
    }
    FakeAudioServer server (storage);
    std::string error;
    ASSERT_TRUE (server.load (bundlePath ("DOVRIN32"), error)) << error;
    UInt32 size = 99;
    ASSERT_EQ (server.getSize (1, kAudioPlugInPropertyDeviceList, size), 0);
    // The list holds one 4-byte object ID while the box is acquired and nothing otherwise.
    EXPECT_EQ (size, GetParam().acquired ? 4u : 0u);
    UInt32 acquired = 99;
    ASSERT_EQ (server.get (2, kAudioBoxPropertyAcquired, acquired), 0);
    EXPECT_EQ (acquired, GetParam().acquired ? 1u : 0u);
    CFStringRef name = nullptr;
    ASSERT_EQ (server.get (2, kAudioObjectPropertyName, name), 0);
    EXPECT_STREQ (CFStringGetCStringPtr (name, kCFStringEncodingUTF8), GetParam().boxName);
    CFRelease (name);
    EXPECT_TRUE (server.unload());
}

CFPropertyListRef number (int32_t v) { return CFNumberCreate (nullptr, kCFNumberSInt32Type, &v); }

// A boolean or number sets the flag, with any nonzero number such as 7 counting as true. A string
// becomes the box's name and leaves it acquired, and an array gives the same result as no entry.
// The constants are retained to balance the test's CFRelease, and the explicit return types let
// lambdas with differing results convert to the one pointer type.
INSTANTIATE_TEST_SUITE_P (
    Storage, StoredBoxState,
    ::testing::Values (StoredCase { "absent", [] () -> CFPropertyListRef { return nullptr; }, true, "Tolvane Box" },
                       StoredCase { "false", [] () -> CFPropertyListRef { return CFRetain (kCFBooleanFalse); }, false, "Tolvane Box" },
                       StoredCase { "true", [] () -> CFPropertyListRef { return CFRetain (kCFBooleanTrue); }, true, "Tolvane Box" },
                       StoredCase { "zero", [] { return number (0); }, false, "Tolvane Box" },
                       StoredCase { "seven", [] { return number (7); }, true, "Tolvane Box" },
                       StoredCase { "string", [] () -> CFPropertyListRef { return CFStringCreateWithCString (nullptr, "Studio", kCFStringEncodingUTF8); },
                                    true, "Studio" },
                       StoredCase { "array", [] () -> CFPropertyListRef { return CFArrayCreateMutable (nullptr, 0, &kCFTypeArrayCallBacks); },
                                    true, "Tolvane Box" }),
    [] (const auto& info) { return std::string (info.param.name); });

// ---- clock ticks with a timebase other than 1/1

TEST (ZeroTimeStamp, TicksFollowTheTimebaseAndRateChanges)
{
    ManualTime time (125, 3);   // 1 tick = 41.67 ns
    FakeAudioServer server;
    std::string error;
    ASSERT_TRUE (server.load (bundlePath ("TolvaneVideoChat"), error)) << error;
    auto drv = server.driver();
    // Set before StartIO, which takes the current host time as the anchor for sample time 0.
    tolvane_hosttime_set (1000);
    ASSERT_EQ ((*drv)->StartIO (drv, 3, 1), 0);

    // Nanoseconds become ticks through 3/125: 24,000,000 ticks a second over 44100 frames is about
    // 544.22 ticks per frame, or about 35,665,850 per period of 65536 frames.
    const double ticksPerFrame = (3.0 / 125.0) * 1e9 / 44100.0;
    const double period = ticksPerFrame * 65536;
    Float64 sampleTime = -1;
    UInt64 hostTime = 0, seed = 0;
    ASSERT_EQ ((*drv)->GetZeroTimeStamp (drv, 3, 1, &sampleTime, &hostTime, &seed), 0);
    EXPECT_EQ (sampleTime, 0);
    EXPECT_EQ (hostTime, 1000u);
    EXPECT_EQ (seed, 1u);

    // The clock stands exactly on the tick where the next stamp falls due, so a stamp due right
    // now must already be handed out.
    tolvane_hosttime_set (1000 + (UInt64) period);
    ASSERT_EQ ((*drv)->GetZeroTimeStamp (drv, 3, 1, &sampleTime, &hostTime, &seed), 0);
    EXPECT_EQ (sampleTime, 65536);
    EXPECT_EQ (hostTime, (UInt64) (period + 1000));

    // Three periods late: one period per call.
    tolvane_hosttime_set (1000 + (UInt64) (period * 4));
    ASSERT_EQ ((*drv)->GetZeroTimeStamp (drv, 3, 1, &sampleTime, &hostTime, &seed), 0);
    EXPECT_EQ (sampleTime, 2 * 65536);
    ASSERT_EQ ((*drv)->GetZeroTimeStamp (drv, 3, 1, &sampleTime, &hostTime, &seed), 0);
    EXPECT_EQ (sampleTime, 3 * 65536);

    // At 48 kHz the next period is shorter.
    ASSERT_EQ ((*drv)->PerformDeviceConfigurationChange (drv, 3, 48000, nullptr), 0);
    // 500 ticks per frame, so 32,768,000 per period. The fourth stamp is expected at 4 *
    // 32,768,000 + 1000 = 131,073,000: the period count times the new length, measured from the
    // anchor, not the third stamp plus one new period.
    const double period48 = (3.0 / 125.0) * 1e9 / 48000.0 * 65536;
    ASSERT_EQ ((*drv)->GetZeroTimeStamp (drv, 3, 1, &sampleTime, &hostTime, &seed), 0);
    EXPECT_EQ (sampleTime, 4 * 65536);
    EXPECT_EQ (hostTime, (UInt64) (4 * period48 + 1000));
    ASSERT_EQ ((*drv)->StopIO (drv, 3, 1), 0);
    EXPECT_TRUE (server.unload());
}

} // namespace
} // namespace drivertest
