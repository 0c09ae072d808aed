// Counts at their limits, which no host can reach in a test's time: the driver objects are linked
// straight into this program so the count can be placed there.
#include "../DriverState.h"
#include "../Tolvane.h"
#include <gtest/gtest.h>
#include <limits>

namespace {

using tolvane_driver::Tolvane;
using tolvane_driver::gPlugIn_RefCount;
using tolvane_driver::gDevice_IOIsRunning;

constexpr UInt32 kMax = std::numeric_limits<UInt32>::max();

TEST (RefCountLimits, AddRefAndQueryInterfaceSaturate)
{
    auto driver = Tolvane::driverRef();
    gPlugIn_RefCount = kMax - 1;
    EXPECT_EQ (Tolvane::AddRef (driver), kMax);
    EXPECT_EQ (Tolvane::AddRef (driver), kMax);
    void* out = nullptr;
    EXPECT_EQ (Tolvane::QueryInterface (driver, CFUUIDGetUUIDBytes (tolIUnknownUUID()), &out), S_OK);
    EXPECT_EQ (gPlugIn_RefCount, kMax) << "QueryInterface must not wrap the count to 0";
    EXPECT_EQ (Tolvane::Release (driver), kMax - 1);
    gPlugIn_RefCount = 0;
}

TEST (RefCountLimits, StartIOAtTheLargestCount)
{
    auto driver = Tolvane::driverRef();
    gDevice_IOIsRunning = std::numeric_limits<UInt64>::max();
    EXPECT_EQ (Tolvane::StartIO (driver, 3, 0), kAudioHardwareIllegalOperationError);
    EXPECT_EQ (Tolvane::StopIO (driver, 3, 0), kAudioHardwareNoError);
    EXPECT_EQ (Tolvane::StartIO (driver, 3, 0), kAudioHardwareNoError);
    gDevice_IOIsRunning = 0;
}

} // namespace
