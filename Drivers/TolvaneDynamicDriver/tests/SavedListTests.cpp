// The saved device list: save and reload, host storage against the file, a failing storage
// write, and a shared folder someone else prepared.
#include "DynamicFixture.h"
#include <system/SystemLog.h>
#include <testkit/TempDir.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace dyntest {
namespace {

using SavedList = DynamicDriverTest;

TEST_F (SavedList, SaveThenReloadRestoresTheTable)
{
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 48000 }, { "Six", "u6", 6, 96000 }, { "Gone", "ug", 2, 44100 } }), 0);
    ASSERT_EQ (batch ("deld", { { "Gone", "ug" } }), 0);
    ASSERT_EQ (batch ("doff", { { "Six", "u6" } }), 0);
    ASSERT_EQ (batch ("hddn", { { "One", "u1" } }), 0);
    const auto before = drvl();
    ASSERT_EQ (server->set (3, tolFourCC ("svst"), (CFTypeRef) kCFBooleanTrue), 0);
    ASSERT_TRUE (tolvane_tasks_wait (10000));
    EXPECT_TRUE (std::filesystem::exists (savedFile()));
    CFPropertyListRef stored = server->storage().copy ("devices");
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (CFArrayGetCount (static_cast<CFArrayRef> (stored)), 2);
    CFRelease (stored);

    reload();
    EXPECT_EQ (drvl(), before);
    EXPECT_EQ (deviceList(), (std::vector<UInt32> { 3, 12 }));
    Float64 rate = 0;
    server->get (12, kAudioDevicePropertyNominalSampleRate, rate);
    EXPECT_EQ (rate, 44100) << "restored devices start at 44100 Hz";
    AudioStreamBasicDescription f {};
    server->get (22, kAudioStreamPropertyVirtualFormat, f);
    EXPECT_EQ (f.mChannelsPerFrame, 6u);
    EXPECT_GE (countNotes (1, kAudioPlugInPropertyDeviceList), 1);
}

TEST_F (SavedList, HostStorageWinsOverTheFileAndRewritesIt)
{
    ASSERT_EQ (batch ("newd", { { "File", "uf", 2, 44100 } }), 0);
    ASSERT_EQ (calls().DestroyDevice (drv(), 3), kAudioHardwareUnsupportedOperationError);   // saves on this thread
    ASSERT_TRUE (std::filesystem::exists (savedFile()));
    // Host storage now says something else.
    CFArrayRef other = nullptr;
    {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        const int32_t four = 4;
        CFNumberRef n = CFNumberCreate (nullptr, kCFNumberSInt32Type, &four);
        CFDictionarySetValue (d, CFSTR ("name"), CFSTR ("Stored"));
        CFDictionarySetValue (d, CFSTR ("uid"), CFSTR ("us"));
        CFDictionarySetValue (d, CFSTR ("channels-in"), n);
        const void* items[] = { d };
        other = CFArrayCreate (nullptr, items, 1, &kCFTypeArrayCallBacks);
        CFRelease (n);
        CFRelease (d);
    }
    server->storage().write ("devices", other);
    CFRelease (other);
    reload();
    const auto rows = drvl();
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0], (Row { "us", "Stored", 4, true, false })) << "absent flags mean alive and visible";
    EXPECT_NE (testkit::readFile (savedFile()).find ("Stored"), std::string::npos) << "the file follows the stored list";

    // Without host storage the file is read.
    server->storage().remove ("devices");
    reload();
    ASSERT_EQ (drvl().size(), 1u);
    EXPECT_EQ (drvl()[0].uid, "us");
}

TEST_F (SavedList, FailingStorageWriteIsLoggedAndTheFileStillWritten)
{
    std::vector<std::string> log;
    tolvane_syslog_set_hook ([] (void* c, int, const char* m) { static_cast<std::vector<std::string>*> (c)->push_back (m); }, &log);
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 44100 } }), 0);
    server->storage().failWrites (true);
    ASSERT_EQ (server->set (3, tolFourCC ("svst"), (CFTypeRef) kCFBooleanTrue), 0);
    ASSERT_TRUE (tolvane_tasks_wait (10000));
    tolvane_syslog_set_hook (nullptr, nullptr);
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].rfind ("WriteToStorage failed with ", 0), 0u) << log[0];
    EXPECT_NE (testkit::readFile (savedFile()).find ("u1"), std::string::npos);
}

TEST_F (SavedList, PlantedSymlinkIsNotFollowed)
{
    testkit::TempDir elsewhere ("tolvane-dyn-target");
    ASSERT_EQ (::symlink (elsewhere.path().c_str(), shared.file ("TolvaneDevices").c_str()), 0);
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 44100 } }), 0);
    ASSERT_EQ (server->set (3, tolFourCC ("svst"), (CFTypeRef) kCFBooleanTrue), 0);
    ASSERT_TRUE (tolvane_tasks_wait (10000));
    EXPECT_FALSE (std::filesystem::exists (elsewhere.file ("com.pellavo.dovrin.plist")));

    // A list planted behind the link is not read either.
    testkit::writeFile (elsewhere.file ("com.pellavo.dovrin.plist"),
                        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict><key>name</key><string>Evil</string>"
                        "<key>uid</key><string>evil</string><key>channels-in</key><integer>2</integer></dict></array></plist>");
    server->storage().remove ("devices");
    reload();
    EXPECT_TRUE (drvl().empty());
}

TEST_F (SavedList, FolderWritableByOthersIsRefused)
{
    const std::string folder = shared.file ("TolvaneDevices");
    ASSERT_EQ (::mkdir (folder.c_str(), 0777), 0);
    ASSERT_EQ (::chmod (folder.c_str(), 0777), 0);
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 44100 } }), 0);
    ASSERT_EQ (calls().DestroyDevice (drv(), 3), kAudioHardwareUnsupportedOperationError);
    EXPECT_FALSE (std::filesystem::exists (savedFile()));
    ::chmod (folder.c_str(), 0755);
    ASSERT_EQ (calls().DestroyDevice (drv(), 3), kAudioHardwareUnsupportedOperationError);
    EXPECT_TRUE (std::filesystem::exists (savedFile()));
    struct stat st {};
    ASSERT_EQ (::stat (savedFile().c_str(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0644u);
}

TEST_F (SavedList, MalformedSavedListsRestoreWhatTheyCan)
{
    // `inFile`: the entries of the file after the load (which rewrites it unless it ends early):
    // an entry the load does not restore is kept there.
    struct Case { const char* name; const char* xml; size_t restored, inFile; };
    const Case cases[] = {
        { "not an array", "<dict><key>a</key><string>b</string></dict>", 0, 0 },
        { "entry without a uid stops the load and the file is left as it was",
          "<array><dict><key>name</key><string>A</string><key>uid</key><string>a</string><key>channels-in</key><integer>2</integer></dict>"
          "<dict><key>name</key><string>B</string><key>channels-in</key><integer>2</integer></dict>"
          "<dict><key>name</key><string>C</string><key>uid</key><string>c</string><key>channels-in</key><integer>2</integer></dict></array>", 1, 3 },
        { "entries with bad channel counts are not restored but kept",
          "<array><dict><key>name</key><string>A</string><key>uid</key><string>a</string><key>channels-in</key><integer>0</integer></dict>"
          "<dict><key>name</key><string>B</string><key>uid</key><string>b</string><key>channels-in</key><string>2</string></dict>"
          "<dict><key>name</key><string>C</string><key>uid</key><string>c</string><key>channels-in</key><integer>3</integer></dict></array>", 1, 3 },
        { "entries above the per-device channel cap are not restored but kept",
          "<array><dict><key>name</key><string>A</string><key>uid</key><string>a</string><key>channels-in</key><integer>257</integer></dict>"
          "<dict><key>name</key><string>B</string><key>uid</key><string>b</string><key>channels-in</key><integer>65535</integer></dict>"
          "<dict><key>name</key><string>C</string><key>uid</key><string>c</string><key>channels-in</key><integer>256</integer></dict></array>", 1, 3 },
        { "same uid twice: one device with the second values",
          "<array><dict><key>name</key><string>A</string><key>uid</key><string>a</string><key>channels-in</key><integer>2</integer></dict>"
          "<dict><key>name</key><string>A2</string><key>uid</key><string>a</string><key>channels-in</key><integer>4</integer>"
          "<key>alive</key><false/></dict></array>", 1, 1 },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (std::filesystem::create_directories (shared.file ("TolvaneDevices")) || true);
        ::chmod (shared.file ("TolvaneDevices").c_str(), 0755);
        ASSERT_TRUE (testkit::writeFile (savedFile(), std::string ("<?xml version=\"1.0\"?><plist version=\"1.0\">") + c.xml + "</plist>"));
        server->storage().remove ("devices");
        reload();
        EXPECT_EQ (drvl().size(), c.restored) << c.name;
        CFPropertyListRef file = readSavedFile();
        EXPECT_EQ (CFGetTypeID (file) == CFArrayGetTypeID() ? (size_t) CFArrayGetCount (static_cast<CFArrayRef> (file)) : 0, c.inFile) << c.name;
        if (file != nullptr)
            CFRelease (file);
    }
    const auto rows = drvl();
    EXPECT_EQ (rows[0], (Row { "a", "A2", 4, false, false }));
    EXPECT_EQ (deviceList(), (std::vector<UInt32> { 3 }));
}

} // namespace
} // namespace dyntest
