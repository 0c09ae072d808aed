// The dynamic driver: one IO cycle on a device beside the fixed driver's, the device list and a
// save with 198 devices, and IO on one device while another thread changes the table.
#include <FakeAudioServer.h>
#include <system/DetachedTasks.h>
#include <testkit/TempDir.h>
#include <benchmark/benchmark.h>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Points the shared folder variable at a temporary folder before either driver loads. A bundle
// that fails to load ends the program, so no benchmark runs with half a pair.
struct Loaded
{
    testkit::TempDir shared { "tolvane-dyn-bench" };
    std::unique_ptr<fakehost::FakeAudioServer> dynamic, fixed;

    Loaded()
    {
        ::setenv ("TOLVANE_SHARED_FOLDER", shared.path().c_str(), 1);
        std::string error;
        dynamic = std::make_unique<fakehost::FakeAudioServer>();
        fixed = std::make_unique<fakehost::FakeAudioServer>();
        if (! dynamic->load (std::string (TOLVANE_DRIVERS_DIR) + "/TolvaneDovrinDynamicDriver.driver", error)
            || ! fixed->load (std::string (TOLVANE_DRIVERS_DIR) + "/DOVRIN32.driver", error))
        {
            std::fprintf (stderr, "%s\n", error.c_str());
            std::abort();
        }
    }

    // Creates devices "b<i>" with `channels` channels; answers the status.
    OSStatus create (int from, int count, int32_t channels)
    {
        CFMutableArrayRef list = CFArrayCreateMutable (nullptr, 0, &kCFTypeArrayCallBacks);
        for (int i = from; i < from + count; ++i)
        {
            CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            const std::string uid = "b" + std::to_string (i);
            CFStringRef u = CFStringCreateWithCString (nullptr, uid.c_str(), kCFStringEncodingUTF8);
            const double rate = 48000;
            CFNumberRef n = CFNumberCreate (nullptr, kCFNumberSInt32Type, &channels);
            CFNumberRef r = CFNumberCreate (nullptr, kCFNumberFloat64Type, &rate);
            CFDictionarySetValue (d, CFSTR ("nam"), u);
            CFDictionarySetValue (d, CFSTR ("uid"), u);
            CFDictionarySetValue (d, CFSTR ("nch"), n);
            CFDictionarySetValue (d, CFSTR ("smrt"), r);
            CFArrayAppendValue (list, d);
            // The dictionary retains its values and the array retains the dictionary, so the local
            // references are dropped here and the list alone keeps them alive until it is released
            // after the request.
            for (CFTypeRef o : { (CFTypeRef) d, (CFTypeRef) u, (CFTypeRef) n, (CFTypeRef) r })
                CFRelease (o);
        }
        const OSStatus s = dynamic->set (3, tolFourCC ("newd"), (CFTypeRef) list);
        CFRelease (list);
        return s;
    }
};

Loaded& loaded()
{
    static Loaded l;
    return l;
}

// Device 12 (2 channels) and device 21 (32 channels) are made first.
void ensureIoDevices()
{
    // Runs once, and must come before fillTo198: ids follow the order of creation, so b0 has to be
    // the first device and b1 the second for 12 and 21 to hold.
    static bool made = false;
    if (! made)
    {
        loaded().create (0, 1, 2);
        loaded().create (1, 1, 32);
        made = true;
    }
}

// One output write, then one input read at the same sample time, so the read asks for the frames
// just written. The caller moves t on between calls.
void cycle (AudioServerPlugInDriverRef drv, AudioObjectID device, AudioObjectID in, AudioObjectID out, UInt32 frames,
            std::vector<float>& a, std::vector<float>& b, double t)
{
    AudioServerPlugInIOCycleInfo info {};
    info.mInputTime.mSampleTime = info.mOutputTime.mSampleTime = t;
    (*drv)->DoIOOperation (drv, device, out, 0, kAudioServerPlugInIOOperationWriteMix, frames, &info, a.data(), nullptr);
    (*drv)->DoIOOperation (drv, device, in, 0, kAudioServerPlugInIOOperationReadInput, frames, &info, b.data(), nullptr);
}

// args: frames, channels (2: device 12, 32: device 21)
void BM_DynamicIoCycle (benchmark::State& state)
{
    ensureIoDevices();
    const UInt32 frames = (UInt32) state.range (0), channels = (UInt32) state.range (1);
    // A device's input stream is its id plus 1 and its output stream its id plus 5: device 12 uses
    // 13 and 17, device 21 uses 22 and 26.
    const AudioObjectID device = channels == 2 ? 12 : 21;
    auto drv = loaded().dynamic->driver();
    std::vector<float> a (frames * channels, 0.25f), b (frames * channels);
    double t = 0;
    for (auto _ : state)
    {
        cycle (drv, device, device + 1, device + 5, frames, a, b, t);
        benchmark::DoNotOptimize (b.data());
        t += frames;
    }
}

// The fixed driver's cycle at gain 1 (32 channels only: DOVRIN32).
void BM_FixedIoCycle32 (benchmark::State& state)
{
    const UInt32 frames = (UInt32) state.range (0);
    auto drv = loaded().fixed->driver();
    std::vector<float> a (frames * 32, 0.25f), b (frames * 32);
    double t = 0;
    for (auto _ : state)
    {
        cycle (drv, 3, 4, 8, frames, a, b, t);
        benchmark::DoNotOptimize (b.data());
        t += frames;
    }
}

// Registered before the benchmarks that fill the table, so in the default order these run with
// just two created devices.
BENCHMARK (BM_DynamicIoCycle)->Args ({ 64, 2 })->Args ({ 512, 2 })->Args ({ 4096, 2 })->Args ({ 512, 32 })->Args ({ 4096, 32 });
BENCHMARK (BM_FixedIoCycle32)->Arg (512)->Arg (4096);

// Reading 'drvl' and saving with 198 created devices (fills the id range).
void fillTo198()
{
    static bool filled = false;
    if (filled)
        return;
    // Ends at the first refused creation, the sign that the table is full; 400 is only an upper
    // bound. With b0 and b1 already there, 198 devices means that b2 to b197 are added here.
    for (int i = 2; i < 400 && loaded().create (i, 1, 1) == 0; ++i)
    {
    }
    filled = true;
}

// IO on device 12 while another thread renames, hides, shows, switches off and on the other devices.
void BM_DynamicIoCycleWhileChanging (benchmark::State& state)
{
    ensureIoDevices();
    fillTo198();
    auto& l = loaded();
    auto drv = l.dynamic->driver();
    std::atomic<bool> stop { false };
    std::thread changer ([&] {
        // Four characters plus the terminator make the five-character array tolFourCC takes, hence
        // the trailing space in the last entry. Each round hides before it shows and switches off
        // before it switches on.
        const char* selectors[] = { "rnam", "hddn", "vsbl", "doff", "don " };
        for (int i = 0; ! stop.load(); ++i)
        {
            // Walks b2 to b191 and starts over: i = 189 gives b191, i = 190 gives b2 again. b0 and
            // b1 are left out, so device 12, the one measured, is not itself changed.
            const std::string uid = "b" + std::to_string (2 + i % 190);
            CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            CFStringRef u = CFStringCreateWithCString (nullptr, uid.c_str(), kCFStringEncodingUTF8);
            CFDictionarySetValue (d, CFSTR ("nam"), (i & 1) ? CFSTR ("renamed") : u);
            CFDictionarySetValue (d, CFSTR ("uid"), u);
            const void* items[] = { d };
            CFArrayRef list = CFArrayCreate (nullptr, items, 1, &kCFTypeArrayCallBacks);
            for (const char* sel : selectors)
                l.dynamic->set (3, tolFourCC (*reinterpret_cast<const char (*)[5]> (sel)), (CFTypeRef) list);
            CFRelease (list);
            CFRelease (d);
            CFRelease (u);
        }
    });
    std::vector<float> a (512 * 2, 0.25f), b (512 * 2);
    double t = 0;
    for (auto _ : state)
    {
        cycle (drv, 12, 13, 17, 512, a, b, t);
        benchmark::DoNotOptimize (b.data());
        t += 512;
    }
    // The flag is read once a round, so the changer first finishes its current requests. The join
    // must precede the return, because the thread uses the local flag by reference.
    stop = true;
    changer.join();
}

BENCHMARK (BM_DynamicIoCycleWhileChanging);


void BM_DeviceListRead (benchmark::State& state)
{
    ensureIoDevices();
    fillTo198();
    auto& s = *loaded().dynamic;
    // The returned array belongs to the caller, so each pass releases it. The last count is
    // reported as a counter, which shows how full the table was.
    CFIndex count = 0;
    for (auto _ : state)
    {
        CFArrayRef list = nullptr;
        s.get (3, tolFourCC ("drvl"), list);
        count = CFArrayGetCount (list);
        CFRelease (list);
    }
    state.counters["devices"] = (double) count;
}

void BM_SaveList (benchmark::State& state)
{
    ensureIoDevices();
    fillTo198();
    auto& s = *loaded().dynamic;
    for (auto _ : state)
    {
        s.set (3, tolFourCC ("svst"), (CFTypeRef) kCFBooleanTrue);
        // The wait is inside the timed loop, so a pass measures the request together with the wait
        // for background work, not the request alone.
        tolvane_tasks_wait (10000);
    }
}

BENCHMARK (BM_DeviceListRead);
BENCHMARK (BM_SaveList)->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
