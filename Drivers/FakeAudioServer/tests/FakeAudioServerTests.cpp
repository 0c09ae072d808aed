// The fake audio server on its own: its storage keeps copies, its IO thread runs the server's
// cycle with the server's times, configuration changes stop and restart IO, and its two
// detectors (guard bytes, a lock held across PropertiesChanged) fire on a misbehaving driver.
#include <FakeAudioServer.h>
#include <system/HostTime.h>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fakehost::FakeAudioServer;
using fakehost::FakeStorage;

TEST (Storage, KeepsASerialisedCopyNotTheDriversObject)
{
    FakeStorage storage;
    CFMutableArrayRef list = CFArrayCreateMutable (nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue (list, CFSTR ("first"));
    ASSERT_TRUE (storage.write ("devices", list));
    // The array is mutable and still owned here, so this append would show up in the storage if it
    // had kept the pointer.
    CFArrayAppendValue (list, CFSTR ("changed after the write"));   // the driver keeps using its object

    CFPropertyListRef stored = storage.copy ("devices");
    ASSERT_NE (stored, nullptr);
    EXPECT_NE (stored, (CFPropertyListRef) list) << "the host hands back its own object";
    ASSERT_EQ (CFGetTypeID (stored), CFArrayGetTypeID());
    EXPECT_EQ (CFArrayGetCount (static_cast<CFArrayRef> (stored)), 1) << "a later change of the driver's object reached the host";
    CFPropertyListRef again = storage.copy ("devices");
    // The first object is still held while the second is made, so the two cannot share an address
    // by reuse and the pointer comparison is meaningful.
    EXPECT_NE (again, stored) << "every read makes a new object";
    EXPECT_TRUE (CFEqual (again, stored));
    CFRelease (again);
    CFRelease (stored);
    CFRelease (list);

    // What is not a property list cannot be stored, and nothing replaces the old value.
    CFUUIDRef uuid = CFUUIDCreateFromString (nullptr, CFSTR ("00000000-0000-0000-C000-000000000046"));
    // A CFUUID is not a property list type, so serialising it yields null and write() returns
    // before it touches the map.
    EXPECT_FALSE (storage.write ("devices", uuid));
    CFRelease (uuid);
    stored = storage.copy ("devices");
    ASSERT_NE (stored, nullptr);
    CFRelease (stored);
    EXPECT_EQ (storage.copy ("never written"), nullptr);
}

// The test driver loaded into a server, with its two extra exports.
class TestDriver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The server's IO thread can run faster than real time only on the host test clock, so the
        // clock is switched before the server loads anything.
        tolvane_hosttime_use_test_clock (true);
        std::string error;
        ASSERT_TRUE (server.load (TEST_DRIVER_BUNDLE, error)) << error;
        const std::string module = std::string (TEST_DRIVER_BUNDLE) + "/Contents/Linux/FakeServerTestDriver";
        // RTLD_NOLOAD opens nothing new: it succeeds only if the server has already loaded this
        // module, so the two exports act on the same globals as the driver the server runs. It
        // still adds a reference, which TearDown gives back.
        handle = ::dlopen (module.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE (handle, nullptr);
        misbehave = reinterpret_cast<void (*) (bool, bool)> (::dlsym (handle, "TestDriver_Misbehave"));
        readLog = reinterpret_cast<size_t (*) (char*, size_t)> (::dlsym (handle, "TestDriver_Log"));
        ASSERT_TRUE (misbehave != nullptr && readLog != nullptr);
        // The switches are globals of the module, so they are cleared here in case an earlier test
        // left one on.
        misbehave (false, false);
    }

    void TearDown() override
    {
        server.unload();
        // TearDown also runs when an assertion in SetUp failed, in which case the handle may still
        // be null.
        if (handle != nullptr)
            ::dlclose (handle);
        tolvane_hosttime_use_test_clock (false);
    }

    // The driver's call log, one call per entry.
    std::vector<std::string> calls() const
    {
        // The first call only asks for the length, and the extra byte holds the terminator. If the
        // log grows before the second call, the text is cut to the size asked for.
        std::string text (readLog (nullptr, 0) + 1, '\0');
        readLog (text.data(), text.size());
        std::vector<std::string> lines;
        // Reading from the C string drops the terminator; the whole buffer would give one more
        // entry holding just a zero byte.
        std::istringstream in (text.c_str());
        for (std::string line; std::getline (in, line);)
            lines.push_back (line);
        return lines;
    }

    FakeAudioServer server;
    void* handle = nullptr;
    void (*misbehave) (bool, bool) = nullptr;
    size_t (*readLog) (char*, size_t) = nullptr;
};

TEST_F (TestDriver, IoThreadRunsTheServersCycleWithTheServersTimes)
{
    server.setIOBufferFrames (64);
    std::string error;
    ASSERT_TRUE (server.startIO (3, {}, error, 7)) << error;
    ASSERT_TRUE (server.waitForCycles (3, 3));
    // IO has to end before the log is read, so that the two closing calls are its last entries.
    server.stopIO (3);
    const auto log = calls();
    // Three opening entries, three cycles of nine calls and two closing entries make 32; more
    // cycles may have run before the stop.
    ASSERT_GE (log.size(), 3u + 3 * 9 + 2);
    EXPECT_EQ (log[0], "AddDeviceClient 3 7");
    EXPECT_EQ (log[1], "StartIO 3 7");
    EXPECT_EQ (log[2], "GetZeroTimeStamp") << "the timeline is read before the first cycle";
    // Each cycle: the zero time stamp, then ReadInput and WriteMix, each announced, begun, done
    // and ended. Input is one buffer (64) and the input safety offset (16) behind the cycle's
    // now; output the output safety offset (24) ahead of it; now moves one buffer per cycle.
    for (int k = 0; k < 3; ++k)
    {
        // The first cycle has now = 64, so input -16 and output 88; the second has now = 128, so
        // input 48 and output 152. The first input time is negative because the input reaches back
        // before the start of the timeline.
        const long long now = 64 * (k + 1), in = now - 16 - 64, out = now + 24;
        const std::string times = " in " + std::to_string (in) + " out " + std::to_string (out);
        // The words read and rite are the operation codes' own four characters, as the driver logs
        // them.
        const std::vector<std::string> cycle = {
            "GetZeroTimeStamp",
            "WillDoIOOperation read", "BeginIOOperation read", "DoIOOperation read stream 4" + times, "EndIOOperation read",
            "WillDoIOOperation rite", "BeginIOOperation rite", "DoIOOperation rite stream 5" + times, "EndIOOperation rite",
        };
        // The index skips the three opening entries and nine entries for each earlier cycle, so
        // cycle 2 starts at entry 21.
        for (size_t i = 0; i < cycle.size(); ++i)
            EXPECT_EQ (log[3 + k * cycle.size() + i], cycle[i]) << "cycle " << k;
    }
    EXPECT_EQ (log[log.size() - 2], "StopIO 3 7");
    EXPECT_EQ (log.back(), "RemoveDeviceClient 3 7");
    const auto report = server.ioReport (3);
    EXPECT_GE (report.cycles, 3u);
    EXPECT_EQ (report.failedCalls, 0u);
    EXPECT_EQ (report.channels, 2u);
    // Output is now + 24 and input is now - 80, so the distance is 104 frames whatever the cycle.
    EXPECT_EQ (report.lastOutputTime - report.lastInputTime, 16 + 24 + 64);
    // Faster than real time: the host test clock was moved to each cycle's time.
    EXPECT_GE (mach_absolute_time(), (UInt64) (3 * 64 * 1e9 / 48000));
    EXPECT_TRUE (server.failures().empty());
}

TEST_F (TestDriver, ConfigurationChangeStopsIoPerformsAndRestarts)
{
    server.setIOBufferFrames (64);
    std::string error;
    ASSERT_TRUE (server.startIO (3, {}, error)) << error;
    ASSERT_TRUE (server.waitForCycles (3, 2));
    auto host = server.host();
    // The test driver takes the action number as its new sample rate, so this request asks for
    // 44100.
    ASSERT_EQ (host->RequestDeviceConfigurationChange (host, 3, 44100, nullptr), 0);
    // The cycle count has to go on rising after the request, which shows that the device keeps
    // running across the change.
    ASSERT_TRUE (server.waitForCycles (3, 2));
    server.stopIO (3);
    // The change was performed during IO, yet its status is kept until this call collects it.
    // Collecting empties the list, so the next call answers nothing.
    EXPECT_EQ (server.performConfigurationChanges(), (std::vector<OSStatus> { 0 }));
    EXPECT_TRUE (server.performConfigurationChanges().empty());

    const auto log = calls();
    const auto perform = std::find (log.begin(), log.end(), "PerformDeviceConfigurationChange 3 44100");
    ASSERT_NE (perform, log.end());
    // The entries on both sides of the match are read below, so it must not sit at the start of
    // the log.
    ASSERT_GT (perform - log.begin(), 2);
    EXPECT_EQ (*(perform - 1), "StopIO 3 1") << "IO stops before the change";
    EXPECT_EQ (*(perform + 1), "StartIO 3 1") << "and starts again after it";
    const auto report = server.ioReport (3);
    EXPECT_EQ (report.restarts, 1u);
    EXPECT_EQ (report.sampleRate, 44100) << "the restarted IO reads the device anew";
    EXPECT_EQ (report.failedCalls, 0u);
}

TEST_F (TestDriver, RequestsWithoutIoArePerformedWhenAsked)
{
    auto host = server.host();
    ASSERT_EQ (host->RequestDeviceConfigurationChange (host, 3, 96000, nullptr), 0);
    // No device is running, so the call itself has to carry out the pending request before it can
    // answer a status.
    EXPECT_EQ (server.performConfigurationChanges(), (std::vector<OSStatus> { 0 }));
    const auto log = calls();
    EXPECT_EQ (std::count (log.begin(), log.end(), "PerformDeviceConfigurationChange 3 96000"), 1);
    // A device whose IO never started must not be sent a stop.
    EXPECT_EQ (std::count (log.begin(), log.end(), "StopIO 3 1"), 0);
}

TEST_F (TestDriver, GuardBytesCatchAWritePastTheBuffer)
{
    std::string error;
    ASSERT_TRUE (server.startIO (3, {}, error)) << error;
    // Clean cycles run first, so that a false alarm would show before the fault is switched on.
    ASSERT_TRUE (server.waitForCycles (3, 2));
    EXPECT_TRUE (server.failures().empty()) << "a driver that keeps to its buffer is not blamed";
    misbehave (true, false);
    // One cycle may already be past its writes when the switch flips; the second begins after it
    // and so must overrun.
    ASSERT_TRUE (server.waitForCycles (3, 2));
    server.stopIO (3);
    const auto failures = server.failures();
    ASSERT_FALSE (failures.empty());
    // Several cycles may have reported the fault, so the first entry is checked and not the number
    // of entries.
    EXPECT_EQ (failures.front(), "the driver wrote outside the IO buffer");
}

TEST_F (TestDriver, DeadlockDetectorCatchesALockHeldAcrossPropertiesChanged)
{
    // In this mode a notification leads to a read of the changed property from another thread
    // while the driver is still inside its callback.
    server.setReentrant (true, 300);
    const Float64 rate = 44100;
    EXPECT_EQ (server.set (3, kAudioDevicePropertyNominalSampleRate, rate), 0);
    EXPECT_TRUE (server.failures().empty()) << "a driver that releases its lock first is not blamed";
    misbehave (false, true);
    // The driver answers 0 even with the fault on, so the failure list is the only sign of it. The
    // call also has to return, although the read is blocked for as long as the callback lasts.
    EXPECT_EQ (server.set (3, kAudioDevicePropertyNominalSampleRate, rate), 0);
    const auto failures = server.failures();
    ASSERT_EQ (failures.size(), 1u);
    EXPECT_NE (failures[0].find ("holds a lock across the callback"), std::string::npos) << failures[0];
}

} // namespace
