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

// Carries two devices with changed flags through save and reload. The third is deleted before the
// save, so its absence afterwards shows that a delete reaches the stored list.
TEST_F (SavedList, SaveThenReloadRestoresTheTable)
{
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 48000 }, { "Six", "u6", 6, 96000 }, { "Gone", "ug", 2, 44100 } }), 0);
    ASSERT_EQ (batch ("deld", { { "Gone", "ug" } }), 0);
    ASSERT_EQ (batch ("doff", { { "Six", "u6" } }), 0);
    ASSERT_EQ (batch ("hddn", { { "One", "u1" } }), 0);
    // Taken after the flag changes, so the comparison after the reload covers uid, name, channels
    // and both flags. The sample rate is not part of a row and is checked on its own.
    const auto before = drvl();
    ASSERT_EQ (server->set (3, tolFourCC ("svst"), (CFTypeRef) kCFBooleanTrue), 0);
    // 'svst' returns before its save has ended. Without this wait the checks of the file and the
    // stored list would race the task that writes them.
    ASSERT_TRUE (tolvane_tasks_wait (10000));
    EXPECT_TRUE (std::filesystem::exists (savedFile()));
    CFPropertyListRef stored = server->storage().copy ("devices");
    ASSERT_NE (stored, nullptr);
    // Three devices made, one deleted: the entries of u1 and u6 remain.
    EXPECT_EQ (CFArrayGetCount (static_cast<CFArrayRef> (stored)), 2);
    CFRelease (stored);

    reload();
    EXPECT_EQ (drvl(), before);
    // Ids are given out again in list order, nine to a device: u1 takes 12 and u6 takes 21. The
    // hidden u1 is still listed, while u6, switched off by 'doff', is not; 3 is the control
    // device.
    EXPECT_EQ (deviceList(), (std::vector<UInt32> { 3, 12 }));
    Float64 rate = 0;
    // Device 12 is u1, which was made at 48000 Hz. A saved entry has no key for the rate, so the
    // reload cannot bring that value back.
    server->get (12, kAudioDevicePropertyNominalSampleRate, rate);
    EXPECT_EQ (rate, 44100) << "restored devices start at 44100 Hz";
    AudioStreamBasicDescription f {};
    // Object 22 is a stream of u6, whose ids start at 21. It answers with its 6 channels although
    // the device itself is missing from the device list.
    server->get (22, kAudioStreamPropertyVirtualFormat, f);
    EXPECT_EQ (f.mChannelsPerFrame, 6u);
    EXPECT_GE (countNotes (1, kAudioPlugInPropertyDeviceList), 1);
}

TEST_F (SavedList, HostStorageWinsOverTheFileAndRewritesIt)
{
    ASSERT_EQ (batch ("newd", { { "File", "uf", 2, 44100 } }), 0);
    ASSERT_EQ (calls().DestroyDevice (drv(), 3), kAudioHardwareUnsupportedOperationError);   // saves on this thread
    // The call above reports an error yet has written the file by the time it returns, so no wait
    // for a task is needed here.
    ASSERT_TRUE (std::filesystem::exists (savedFile()));
    // Host storage now says something else.
    CFArrayRef other = nullptr;
    {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        const int32_t four = 4;
        CFNumberRef n = CFNumberCreate (nullptr, kCFNumberSInt32Type, &four);
        CFDictionarySetValue (d, CFSTR ("name"), CFSTR ("Stored"));
        CFDictionarySetValue (d, CFSTR ("uid"), CFSTR ("us"));
        // Just one of the two channel keys is given, and neither flag, so the load has to fill in
        // the rest.
        CFDictionarySetValue (d, CFSTR ("channels-in"), n);
        const void* items[] = { d };
        other = CFArrayCreate (nullptr, items, 1, &kCFTypeArrayCallBacks);
        // The array retains the dictionary and the dictionary retains the number, so after these
        // two releases the array alone keeps them alive.
        CFRelease (n);
        CFRelease (d);
    }
    // The file names uf and host storage now names us. The single row after the reload therefore
    // shows which source was used, and that the two lists are not merged.
    server->storage().write ("devices", other);
    CFRelease (other);
    reload();
    const auto rows = drvl();
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0], (Row { "us", "Stored", 4, true, false })) << "absent flags mean alive and visible";
    EXPECT_NE (testkit::readFile (savedFile()).find ("Stored"), std::string::npos) << "the file follows the stored list";

    // Without host storage the file is read.
    server->storage().remove ("devices");
    // The file is now the one source left. Finding us in it, not uf, confirms that the previous
    // load replaced the file's list.
    reload();
    ASSERT_EQ (drvl().size(), 1u);
    EXPECT_EQ (drvl()[0].uid, "us");
}

TEST_F (SavedList, FailingStorageWriteIsLoggedAndTheFileStillWritten)
{
    std::vector<std::string> log;
    // The hook is a plain function pointer, so the lambda captures nothing and gets the vector
    // through its context argument.
    tolvane_syslog_set_hook ([] (void* c, int, const char* m) { static_cast<std::vector<std::string>*> (c)->push_back (m); }, &log);
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 44100 } }), 0);
    // Set after 'newd' and before the save, so the failure falls on the write that 'svst' starts.
    server->storage().failWrites (true);
    ASSERT_EQ (server->set (3, tolFourCC ("svst"), (CFTypeRef) kCFBooleanTrue), 0);
    ASSERT_TRUE (tolvane_tasks_wait (10000));
    // Cleared after the wait, so the message from the save task is still caught, and before `log`
    // goes out of scope, since the hook holds its address.
    tolvane_syslog_set_hook (nullptr, nullptr);
    ASSERT_EQ (log.size(), 1u);
    // rfind with position 0 matches at the start of the text or not at all, so this is a prefix
    // test that leaves the error code open.
    EXPECT_EQ (log[0].rfind ("WriteToStorage failed with ", 0), 0u) << log[0];
    EXPECT_NE (testkit::readFile (savedFile()).find ("u1"), std::string::npos);
}

TEST_F (SavedList, PlantedSymlinkIsNotFollowed)
{
    testkit::TempDir elsewhere ("tolvane-dyn-target");
    // The link takes the folder's name before the first save, so the driver finds the name
    // occupied and does not create the folder itself.
    ASSERT_EQ (::symlink (elsewhere.path().c_str(), shared.file ("TolvaneDevices").c_str()), 0);
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 44100 } }), 0);
    ASSERT_EQ (server->set (3, tolFourCC ("svst"), (CFTypeRef) kCFBooleanTrue), 0);
    ASSERT_TRUE (tolvane_tasks_wait (10000));
    // 'svst' itself still returned 0, so the refusal to write shows solely in the missing file at
    // the link's target.
    EXPECT_FALSE (std::filesystem::exists (elsewhere.file ("com.pellavo.dovrin.plist")));

    // A list planted behind the link is not read either.
    testkit::writeFile (elsewhere.file ("com.pellavo.dovrin.plist"),
                        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict><key>name</key><string>Evil</string>"
                        "<key>uid</key><string>evil</string><key>channels-in</key><integer>2</integer></dict></array></plist>");
    // With host storage emptied, the load has just the file path to try. An empty table then means
    // the link was refused for reading as well.
    server->storage().remove ("devices");
    reload();
    EXPECT_TRUE (drvl().empty());
}

TEST_F (SavedList, FolderWritableByOthersIsRefused)
{
    const std::string folder = shared.file ("TolvaneDevices");
    ASSERT_EQ (::mkdir (folder.c_str(), 0777), 0);
    // mkdir applies the process umask, so 0777 may come out as 0755. The chmod sets the bits the
    // test depends on.
    ASSERT_EQ (::chmod (folder.c_str(), 0777), 0);
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 44100 } }), 0);
    // This return value is the same whether or not the file was written, so the file's existence
    // is what tells the two saves apart.
    ASSERT_EQ (calls().DestroyDevice (drv(), 3), kAudioHardwareUnsupportedOperationError);
    EXPECT_FALSE (std::filesystem::exists (savedFile()));
    ::chmod (folder.c_str(), 0755);
    // The device is still in memory after the refused save. Once the folder's mode is acceptable,
    // a second save writes it without another 'newd'.
    ASSERT_EQ (calls().DestroyDevice (drv(), 3), kAudioHardwareUnsupportedOperationError);
    EXPECT_TRUE (std::filesystem::exists (savedFile()));
    struct stat st {};
    ASSERT_EQ (::stat (savedFile().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. What is left must let others read the list
    // but not change it.
    EXPECT_EQ (st.st_mode & 0777, 0644u);
}

TEST_F (SavedList, MalformedSavedListsRestoreWhatTheyCan)
{
    // `inFile`: the entries of the file after the load (which rewrites it unless it ends early):
    // an entry the load does not restore is kept there.
    struct Case { const char* name; const char* xml; size_t restored, inFile; };
    // The checks after the loop read the state left by the last case, so the case with the
    // repeated uid has to stay at the end. In the cap case 257 and 65535 are refused and 256 is
    // taken: one device restored, three entries in the file.
    const Case cases[] = {
        { "not an array", "<dict><key>a</key><string>b</string></dict>", 0, 0 },
        { "an entry without a uid is kept and the load goes on",
          "<array><dict><key>name</key><string>A</string><key>uid</key><string>a</string><key>channels-in</key><integer>2</integer></dict>"
          "<dict><key>name</key><string>B</string><key>channels-in</key><integer>2</integer></dict>"
          "<dict><key>name</key><string>C</string><key>uid</key><string>c</string><key>channels-in</key><integer>2</integer></dict></array>", 2, 3 },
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
        // create_directories returns false when the folder already exists, as it does from the
        // second case on, so its result does not decide the assertion.
        ASSERT_TRUE (std::filesystem::create_directories (shared.file ("TolvaneDevices")) || true);
        ::chmod (shared.file ("TolvaneDevices").c_str(), 0755);
        ASSERT_TRUE (testkit::writeFile (savedFile(), std::string ("<?xml version=\"1.0\"?><plist version=\"1.0\">") + c.xml + "</plist>"));
        // A list in host storage would win over the file just written, so it is removed for every
        // case.
        server->storage().remove ("devices");
        reload();
        EXPECT_EQ (drvl().size(), c.restored) << c.name;
        CFPropertyListRef file = readSavedFile();
        // A root that is not an array counts as 0 entries, which is what the first case expects.
        EXPECT_EQ (CFGetTypeID (file) == CFArrayGetTypeID() ? (size_t) CFArrayGetCount (static_cast<CFArrayRef> (file)) : 0, c.inFile) << c.name;
        if (file != nullptr)
            CFRelease (file);
    }
    const auto rows = drvl();
    // The second entry updated the device of the first: name A to A2, 2 channels to 4, alive to
    // false.
    EXPECT_EQ (rows[0], (Row { "a", "A2", 4, false, false }));
    // The one restored device is not alive, so the control device stands alone in the list.
    EXPECT_EQ (deviceList(), (std::vector<UInt32> { 3 }));
}

// A saved entry in XML, written with every key a save writes.
std::string entryXml (const std::string& name, const std::string& uid, int channels)
{
    // The same count goes into both channel keys. Name and uid are inserted without escaping, so
    // they must not contain characters that XML reserves.
    const std::string n = std::to_string (channels);
    return "<dict><key>name</key><string>" + name + "</string><key>uid</key><string>" + uid + "</string><key>channels-in</key><integer>" + n
           + "</integer><key>channels-out</key><integer>" + n + "</integer><key>alive</key><true/><key>not-hidden</key><true/></dict>";
}

// A property list parsed from an XML array body (the caller releases it).
CFPropertyListRef parsedArray (const std::string& body)
{
    const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>" + body + "</array></plist>";
    // CFDataCreate copies the bytes, so the data does not depend on `xml` staying alive.
    CFDataRef data = CFDataCreate (nullptr, reinterpret_cast<const UInt8*> (xml.data()), (CFIndex) xml.size());
    CFPropertyListRef list = CFPropertyListCreateWithData (nullptr, data, 0, nullptr, nullptr);
    CFRelease (data);
    return list;
}

// True when `list` (released here) equals the array of `body`.
testing::AssertionResult storedAs (const char* where, CFPropertyListRef list, const std::string& body)
{
    CFPropertyListRef wanted = parsedArray (body);
    // CFEqual on arrays compares the items in order, so a list with the right entries in another
    // order fails. The null check comes first because CFEqual does not accept null.
    const bool same = list != nullptr && CFEqual (list, wanted);
    // Taken before the release below. -1 stands for no list or a root that is not an array, which
    // keeps the message distinct from an empty list's 0.
    const CFIndex count = list != nullptr && CFGetTypeID (list) == CFArrayGetTypeID() ? CFArrayGetCount (static_cast<CFArrayRef> (list)) : -1;
    CFRelease (wanted);
    if (list != nullptr)
        CFRelease (list);
    if (same)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << where << " differs from what was expected (" << count << " entries)";
}

TEST_F (SavedList, UnreadableEntriesAreKeptAndTheLoadGoesOn)
{
    // b and e have channel counts this build does not take; c's name is one byte too long, f's uid
    // is a number, g has no uid, and one item is not a dictionary.
    const std::string a = entryXml ("A", "a", 2), b = entryXml ("B", "b", 300), c = entryXml (std::string (255, 'c'), "c", 2),
                      d = entryXml ("D", "d", 2), e = entryXml ("E", "e", 400), n = entryXml ("New", "n", 2),
                      f = "<dict><key>name</key><string>F</string><key>uid</key><integer>6</integer><key>channels-in</key><integer>2</integer></dict>",
                      g = "<dict><key>name</key><string>G</string><key>channels-in</key><integer>2</integer></dict>",
                      junk = "<string>junk</string>";
    // Good and bad entries alternate, so d loads only if the load continues past b, c and junk.
    CFPropertyListRef saved = parsedArray (a + b + c + junk + d + f + e + g);
    ASSERT_TRUE (server->storage().write ("devices", saved));
    CFRelease (saved);
    reload();
    EXPECT_EQ (drvl(), (std::vector<Row> { { "a", "A", 2, true, false }, { "d", "D", 2, true, false } }));
    EXPECT_GE (countNotes (1, kAudioPlugInPropertyDeviceList), 1) << "the load went to its end and announced the list";
    // Unreadable entries come after the other kept ones, where a load that stops at them has
    // nothing left to place.
    EXPECT_TRUE (storedAs ("file after the load", readSavedFile(), a + d + b + e + c + junk + f + g));

    // A delete of the empty uid names none of them.
    ASSERT_EQ (batch ("newd", { { "New", "n", 2 } }), 0);
    // g has no uid and f's is not a string. If either were treated as an empty uid, this delete
    // would drop it.
    ASSERT_EQ (batch ("deld", { { "", "" } }), 0);
    ASSERT_EQ (server->set (3, tolFourCC ("svst"), (CFTypeRef) kCFBooleanTrue), 0);
    ASSERT_TRUE (tolvane_tasks_wait (10000));
    // The new device goes behind the loaded ones and ahead of the kept entries, whose own order
    // stays as it was after the load.
    const std::string after = a + d + n + b + e + c + junk + f + g;
    EXPECT_TRUE (storedAs ("host storage after 'svst'", server->storage().copy ("devices"), after));
    EXPECT_TRUE (storedAs ("file after 'svst'", readSavedFile(), after));

    server->storage().remove ("devices");
    reload();
    EXPECT_EQ (drvl().size(), 3u) << "the file brings back a, d and n";
    // Loading and rewriting the list leaves it unchanged, so repeated restarts neither reorder nor
    // lose the kept entries.
    EXPECT_TRUE (storedAs ("file after a load from it", readSavedFile(), after));
}

} // namespace
} // namespace dyntest
