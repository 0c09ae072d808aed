// Ring allocation failures, injected (the objects are linked into this program): creating,
// resizing and restoring fail cleanly and leave the table usable.
#include "../DeviceTable.h"
#include "../DynamicDriver.h"
#include <LoopbackRing.h>
#include <gtest/gtest.h>

namespace {

using namespace tolvane_dynamic;
using tolvane_driver::LoopbackRing;

CFArrayRef request (const char* uid, int32_t channels)
{
    CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef u = CFStringCreateWithCString (nullptr, uid, kCFStringEncodingUTF8);
    CFNumberRef n = CFNumberCreate (nullptr, kCFNumberSInt32Type, &channels);
    const double rate = 44100;
    CFNumberRef r = CFNumberCreate (nullptr, kCFNumberFloat64Type, &rate);
    CFDictionarySetValue (d, CFSTR ("nam"), u);
    CFDictionarySetValue (d, CFSTR ("uid"), u);
    CFDictionarySetValue (d, CFSTR ("nch"), n);
    CFDictionarySetValue (d, CFSTR ("smrt"), r);
    const void* items[] = { d };
    CFArrayRef a = CFArrayCreate (nullptr, items, 1, &kCFTypeArrayCallBacks);
    for (CFTypeRef o : { (CFTypeRef) d, (CFTypeRef) u, (CFTypeRef) n, (CFTypeRef) r })
        CFRelease (o);
    return a;
}

class Allocation : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (table.buildControlDevice()); }
    void TearDown() override { LoopbackRing::failAllocationsForTesting (false); }
    DeviceTable& table = DeviceTable::get();
};

TEST_F (Allocation, CreateFailsCleanlyAndTheNextCreateWorks)
{
    CFArrayRef big = request ("big", 65535);
    LoopbackRing::failAllocationsForTesting (true);
    EXPECT_EQ (table.createDriver (8, &big, true), kAudioHardwareBadObjectError);
    LoopbackRing::failAllocationsForTesting (false);
    {
        std::lock_guard<std::mutex> g (table.listLock);
        EXPECT_EQ (table.findByUid ("big", false), -1);
        EXPECT_EQ (table.numAudioDevices, 1);
    }
    CFArrayRef small = request ("small", 2);
    EXPECT_EQ (table.createDriver (8, &small, true), 0);
    std::lock_guard<std::mutex> g (table.listLock);
    EXPECT_GT (table.findByUid ("small", false), 12) << "the failed device's ids are not handed out again";
    CFRelease (big);
    CFRelease (small);
}

TEST_F (Allocation, ResizeFailureKeepsTheOldRingAndCount)
{
    CFArrayRef two = request ("resize", 2);
    ASSERT_EQ (table.createDriver (8, &two, true), 0);
    int32_t id;
    {
        std::lock_guard<std::mutex> g (table.listLock);
        id = table.findByUid ("resize", false);
    }
    auto drv = DynamicDriver::driverRef();
    ASSERT_EQ (DynamicDriver::PerformDeviceConfigurationChange (drv, (AudioObjectID) id, 48000, nullptr), 0);
    LoopbackRing::failAllocationsForTesting (true);
    // 44100 channels: a channel count, not the rate 44100.
    EXPECT_EQ (DynamicDriver::PerformDeviceConfigurationChange (drv, (AudioObjectID) id, kChannelChangeTag | 44100, nullptr),
               kAudioHardwareBadObjectError);
    LoopbackRing::failAllocationsForTesting (false);
    auto& d = table.slot (id);
    EXPECT_EQ (d.channels, 2u);
    EXPECT_EQ (d.ring.channels(), 2u);
    EXPECT_TRUE (d.ring.exists());
    EXPECT_EQ (d.sampleRate, 48000);
    CFRelease (two);
}

TEST_F (Allocation, IdsRunOutAfter198Devices)
{
    int created = 0;
    for (int i = 0; i < 250; ++i)
    {
        const std::string uid = "d" + std::to_string (i);
        CFArrayRef r = request (uid.c_str(), 1);
        const OSStatus s = table.createDriver (8, &r, true);
        CFRelease (r);
        if (s != 0)
        {
            EXPECT_EQ (s, kAudioHardwareBadObjectError);
            break;
        }
        ++created;
    }
    std::lock_guard<std::mutex> g (table.listLock);
    EXPECT_LE (created, 198);
    EXPECT_GE (table.nextAvailableId, 1792 - 9);
}

} // namespace
