#pragma once
// A fixed driver loaded into the fake audio server, with the manual host clock and queue, run
// once per configuration (DOVRIN32 and TolvaneVideoChat).
#include <FakeAudioServer.h>
#include <system/Dispatch.h>
#include <system/HostTime.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace drivertest {

// Shorthands for the status codes the tests expect most.
constexpr OSStatus kBadObject = kAudioHardwareBadObjectError;
constexpr OSStatus kNope = kAudioHardwareIllegalOperationError;
constexpr OSStatus kWho = kAudioHardwareUnknownPropertyError;
constexpr OSStatus kSize = kAudioHardwareBadPropertySizeError;

// What a configuration is expected to answer.
struct FixedConfig
{
    const char* bundle;
    UInt32 channels;
    const char* boxUID;
    const char* deviceUID;
    const char* modelUID;
    const char* defaultName;
    bool bothMutesGate;
};

inline const FixedConfig kDovrin32 { "DOVRIN32", 32, "TolvaneDovrin32Box_UID32", "ZTolvaneDovrinDevice_UID32",
                                     "TolvaneDovrin32Device_ModelUID32", "DOVRIN 32 Mon", false };
inline const FixedConfig kVideoChat { "TolvaneVideoChat", 2, "TolvaneDriverVideoChatBox_UID", "TolvaneDriverVideoChat_UID2",
                                      "TolvaneDriverVideoChat_ModelUID2", "Tolvane VideoChat", true };

// Names the configuration in test output.
inline void PrintTo (const FixedConfig& c, std::ostream* os) { *os << c.bundle; }

inline std::string bundlePath (const char* name) { return std::string (TOLVANE_DRIVERS_DIR) + "/" + name + ".driver"; }

inline std::string printConfig (const ::testing::TestParamInfo<FixedConfig>& info) { return info.param.bundle; }

// Controls the shared clock and queue for one test.
struct ManualTime
{
    ManualTime (uint32_t numer = 1, uint32_t denom = 1)
    {
        tolvane_hosttime_set_timebase (numer, denom);
        tolvane_hosttime_use_test_clock (true);
        tolvane_dispatch_set_manual (true);
    }
    ~ManualTime()
    {
        tolvane_dispatch_flush_all();
        tolvane_dispatch_set_manual (false);
        tolvane_hosttime_use_test_clock (false);
        tolvane_hosttime_set_timebase (1, 1);
    }
};

class FixedDriver : public ::testing::TestWithParam<FixedConfig>
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE (server.load (bundlePath (GetParam().bundle), error)) << error;
    }

    void TearDown() override
    {
        EXPECT_TRUE (server.unload()) << "the module stayed loaded";
        EXPECT_TRUE (server.failures().empty()) << server.failures().front();
    }

    AudioServerPlugInDriverRef drv() const { return server.driver(); }
    const AudioServerPlugInDriverInterface& calls() const { return server.calls(); }
    UInt32 C() const { return GetParam().channels; }

    // The number of notifications carrying `selector` for `object`.
    int countNotes (AudioObjectID object, AudioObjectPropertySelector selector) const
    {
        int n = 0;
        for (const auto& note : server.notifications())
            for (const auto& a : note.addresses)
                if (note.object == object && a.mSelector == selector)
                    ++n;
        return n;
    }

    ManualTime time;
    fakehost::FakeAudioServer server;
};

} // namespace drivertest
