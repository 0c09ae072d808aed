// The bounds of the table (the objects are linked into this program): the total ring memory, a
// resize past it, DestroyDevice and the id range. Creating, resizing and running out fail cleanly
// and leave the table usable.
#include "../DeviceTable.h"
#include "../DynamicDriver.h"
#include <LoopbackRing.h>
#include <testkit/TempDir.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

namespace {

using namespace tolvane_dynamic;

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

// The uid of the first device with that uid, or -1.
int32_t find (DeviceTable& table, const std::string& uid)
{
    std::lock_guard<std::mutex> g (table.listLock);
    return table.findByUid (uid, false);
}

OSStatus create (DeviceTable& table, const std::string& uid, int32_t channels)
{
    CFArrayRef r = request (uid.c_str(), channels);
    const OSStatus s = table.createDriver (8, &r, true);
    CFRelease (r);
    return s;
}

OSStatus remove (DeviceTable& table, const std::string& uid)
{
    CFArrayRef r = request (uid.c_str(), 1);
    const OSStatus s = table.createDriver (8, &r, false);
    CFRelease (r);
    return s;
}

// Devices of 256 channels (64 MiB of ring each) fill the 4 GiB total: the control device holds
// 512 KiB, so 63 fit and the 64th is refused. (The memory is reserved, not touched.)
class Allocation : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (table.buildControlDevice()); }

    // Creates "full<i>" devices of 256 channels until one is refused; answers how many were made.
    int fill()
    {
        int made = 0;
        for (; made < 100; ++made)
        {
            const OSStatus s = create (table, "full" + std::to_string (made), 256);
            if (s != 0)
            {
                EXPECT_EQ (s, kAudioHardwareBadObjectError);
                break;
            }
        }
        return made;
    }

    void emptyAgain (int made)
    {
        for (int i = 0; i < made; ++i)
            EXPECT_EQ (remove (table, "full" + std::to_string (i)), 0);
    }

    DeviceTable& table = DeviceTable::get();
};

TEST_F (Allocation, TotalRingMemoryIsBoundedAndARefusedDeviceLeavesNothing)
{
    uint64_t before;
    int32_t devicesBefore, idsBefore;
    {
        std::lock_guard<std::mutex> g (table.listLock);
        before = table.ringSamples;
        devicesBefore = table.numAudioDevices;
        idsBefore = table.nextAvailableId;
    }
    const int made = fill();
    EXPECT_EQ (made, 63);
    {
        std::lock_guard<std::mutex> g (table.listLock);
        EXPECT_EQ (table.ringSamples, before + 63ull * 256 * 65536);
        EXPECT_LE (table.ringSamples * sizeof (float), kMaxRingBytes);
        EXPECT_EQ (table.numAudioDevices, devicesBefore + 63);
        EXPECT_EQ (table.findByUid ("full63", false), -1) << "nothing half-built";
        EXPECT_EQ (table.nextAvailableId, idsBefore + 63 * 9) << "the refused device took no ids";
    }
    // A smaller device still fits; deleting gives the memory back.
    EXPECT_EQ (create (table, "small", 2), 0);
    EXPECT_EQ (remove (table, "full0"), 0);
    EXPECT_EQ (create (table, "again", 256), 0);
    EXPECT_GT (find (table, "again"), find (table, "small")) << "ids are never handed out twice";
    emptyAgain (made);
    remove (table, "again");
    remove (table, "small");
    std::lock_guard<std::mutex> g (table.listLock);
    EXPECT_EQ (table.ringSamples, before);
}

TEST_F (Allocation, ResizeBeyondTheTotalKeepsTheOldRingAndCount)
{
    const int made = fill();
    ASSERT_EQ (create (table, "resize", 2), 0);
    const int32_t id = find (table, "resize");
    auto drv = DynamicDriver::driverRef();
    ASSERT_EQ (DynamicDriver::PerformDeviceConfigurationChange (drv, (AudioObjectID) id, 48000, nullptr), 0);
    EXPECT_EQ (DynamicDriver::PerformDeviceConfigurationChange (drv, (AudioObjectID) id, kChannelChangeTag | 256, nullptr),
               kAudioHardwareBadObjectError);
    auto& d = table.slot (id);
    EXPECT_EQ (d.channels, 2u);
    EXPECT_EQ (d.ring.channels(), 2u);
    EXPECT_TRUE (d.ring.exists());
    EXPECT_EQ (d.sampleRate, 48000);
    // Within the total the same change is made.
    emptyAgain (made);
    EXPECT_EQ (DynamicDriver::PerformDeviceConfigurationChange (drv, (AudioObjectID) id, kChannelChangeTag | 256, nullptr), 0);
    EXPECT_EQ (d.ring.channels(), 256u);
    remove (table, "resize");
}

TEST_F (Allocation, DestroyDeviceFreesEveryRing)
{
    testkit::TempDir shared ("tolvane-alloc");   // DestroyDevice saves the list there
    ::setenv ("TOLVANE_SHARED_FOLDER", shared.path().c_str(), 1);
    ASSERT_EQ (create (table, "one", 4), 0);
    ASSERT_EQ (create (table, "two", 8), 0);
    EXPECT_EQ (DynamicDriver::DestroyDevice (DynamicDriver::driverRef(), 3), kAudioHardwareUnsupportedOperationError);
    std::lock_guard<std::mutex> g (table.listLock);
    EXPECT_EQ (table.ringSamples, 0u);
    for (int32_t id : { (int32_t) kControlDevice, table.findByUid ("one", false), table.findByUid ("two", false) })
    {
        std::lock_guard<std::mutex> io (table.slot (id).ioLock);
        EXPECT_FALSE (table.slot (id).ring.exists()) << id;
    }
    ::unsetenv ("TOLVANE_SHARED_FOLDER");
}

// Runs last: it uses up the ids of this process.
TEST_F (Allocation, IdsRunOutAfter198DevicesAndTheRefusalChangesNothing)
{
    int32_t first;
    {
        std::lock_guard<std::mutex> g (table.listLock);
        first = table.nextAvailableId;
    }
    // From a fresh table (counter 11) exactly 198 devices can be made.
    const int expected = (kLastUsableId - first + 8) / 9;
    int created = 0;
    OSStatus s = 0;
    for (; created < 250; ++created)
        if ((s = create (table, "d" + std::to_string (created), 1)) != 0)
            break;
    EXPECT_EQ (s, kAudioHardwareBadObjectError);
    EXPECT_EQ (created, expected);
    if (first == 11)
    {
        EXPECT_EQ (created, 198);
    }
    int32_t next, devices;
    uint64_t samples;
    {
        std::lock_guard<std::mutex> g (table.listLock);
        next = table.nextAvailableId;
        devices = table.numAudioDevices;
        samples = table.ringSamples;
    }
    EXPECT_GE (next, kLastUsableId);
    EXPECT_EQ (create (table, "one more", 1), kAudioHardwareBadObjectError);
    std::lock_guard<std::mutex> g (table.listLock);
    EXPECT_EQ (table.nextAvailableId, next) << "a refused device takes no ids";
    EXPECT_EQ (table.numAudioDevices, devices);
    EXPECT_EQ (table.ringSamples, samples);
    EXPECT_EQ (table.findByUid ("one more", false), -1);
}

} // namespace
