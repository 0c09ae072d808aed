// Saved lists past the driver's budgets. Past the total ring memory: what fits is loaded, what
// does not is kept in the list, written back by every save and placed by a later load once it
// fits. Past the size of the file a load reads: what is kept is bounded, so the file stays
// readable. The rings are calloc'ed and never touched here, so little of the 4 GiB is resident;
// under TSan calloc writes every block, so this program does not run in the TSan tree.
#include "DynamicFixture.h"
#include <system/SystemLog.h>
#include <filesystem>
#include <string>
#include <vector>

namespace dyntest {
namespace {

constexpr uint32_t kWide = 256;   // 64 MiB of ring: 63 of them fit beside the control device

// One entry of a saved list.
struct Saved
{
    std::string name, uid;
    int32_t channels;
};

// A saved list as a save writes it (the caller releases it).
CFArrayRef savedList (const std::vector<Saved>& entries)
{
    CFMutableArrayRef list = CFArrayCreateMutable (nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& e : entries)
    {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFStringRef name = CFStringCreateWithCString (nullptr, e.name.c_str(), kCFStringEncodingUTF8);
        CFStringRef uid = CFStringCreateWithCString (nullptr, e.uid.c_str(), kCFStringEncodingUTF8);
        CFNumberRef channels = CFNumberCreate (nullptr, kCFNumberSInt32Type, &e.channels);
        CFDictionarySetValue (d, CFSTR ("name"), name);
        CFDictionarySetValue (d, CFSTR ("uid"), uid);
        CFDictionarySetValue (d, CFSTR ("channels-in"), channels);
        CFDictionarySetValue (d, CFSTR ("channels-out"), channels);
        CFDictionarySetValue (d, CFSTR ("alive"), kCFBooleanTrue);
        CFDictionarySetValue (d, CFSTR ("not-hidden"), kCFBooleanTrue);
        CFArrayAppendValue (list, d);
        for (CFTypeRef o : { (CFTypeRef) d, (CFTypeRef) name, (CFTypeRef) uid, (CFTypeRef) channels })
            CFRelease (o);
    }
    return list;
}

// `count` entries "Wide<i>" / "wide<i>" of 256 channels, from `first` on.
std::vector<Saved> wide (int first, int count)
{
    std::vector<Saved> out;
    for (int i = first; i < first + count; ++i)
        out.push_back ({ "Wide" + std::to_string (i), "wide" + std::to_string (i), (int32_t) kWide });
    return out;
}

std::vector<Saved> operator+ (std::vector<Saved> a, const std::vector<Saved>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// The uids of a stored list, in order (empty when it is not an array).
std::vector<std::string> uids (CFPropertyListRef list)
{
    std::vector<std::string> out;
    if (CFGetTypeID (list) != CFArrayGetTypeID())
        return out;
    auto a = static_cast<CFArrayRef> (list);
    for (CFIndex i = 0; i < CFArrayGetCount (a); ++i)
    {
        CFTypeRef uid = CFDictionaryGetValue (static_cast<CFDictionaryRef> (CFArrayGetValueAtIndex (a, i)), CFSTR ("uid"));
        out.push_back (CFStringGetCStringPtr (static_cast<CFStringRef> (uid), kCFStringEncodingUTF8));
    }
    return out;
}

// True when `list` (released here) holds exactly the entries of `expected`, each once as saved,
// in any order.
testing::AssertionResult holdsEntries (const char* where, CFPropertyListRef list, const std::vector<Saved>& expected)
{
    CFArrayRef wanted = savedList (expected);
    const std::vector<std::string> found = uids (list);
    std::string problem;
    if (found.size() != expected.size())
        problem = std::to_string (found.size()) + " entries instead of " + std::to_string (expected.size());
    for (CFIndex i = 0; i < CFArrayGetCount (wanted) && problem.empty(); ++i)
    {
        int copies = 0;
        for (CFIndex j = 0; j < CFArrayGetCount (static_cast<CFArrayRef> (list)); ++j)
            copies += CFEqual (CFArrayGetValueAtIndex (static_cast<CFArrayRef> (list), j), CFArrayGetValueAtIndex (wanted, i));
        if (copies != 1)
            problem = "\"" + expected[(size_t) i].uid + "\" is there " + std::to_string (copies) + " times as saved";
    }
    CFRelease (wanted);
    if (list != nullptr)
        CFRelease (list);
    if (problem.empty())
        return testing::AssertionSuccess();
    std::string names;
    for (const auto& u : found)
        names += " " + u;
    return testing::AssertionFailure() << where << ": " << problem << "; uids:" << names;
}

class SavedListOverBudget : public DynamicDriverTest
{
protected:
    void restore (const std::vector<Saved>& entries)
    {
        CFArrayRef list = savedList (entries);
        server->storage().write ("devices", list);
        CFRelease (list);
        reload();
    }

    void saveBoth()
    {
        ASSERT_EQ (server->set (3, tolFourCC ("svst"), (CFTypeRef) kCFBooleanTrue), 0);
        ASSERT_TRUE (tolvane_tasks_wait (10000));
    }

    bool loaded (const std::string& uid)
    {
        for (const auto& r : drvl())
            if (r.uid == uid)
                return true;
        return false;
    }
};

TEST_F (SavedListOverBudget, DevicesWhoseRingIsRefusedAreSkippedAndKept)
{
    const auto saved = wide (0, 66) + std::vector<Saved> { { "Tail", "tail", 2 } };
    restore (saved);
    const auto rows = drvl();
    EXPECT_EQ (rows.size(), 64u) << "63 wide devices and the tail";
    EXPECT_TRUE (loaded ("tail")) << "a device after the refused ones still loads";
    EXPECT_FALSE (loaded ("wide63"));
    EXPECT_EQ (deviceList().back(), 12u + 63 * 9) << "a refused device takes no ids";
    EXPECT_GE (countNotes (1, kAudioPlugInPropertyDeviceList), 1) << "the load announced what it restored";
    EXPECT_TRUE (holdsEntries ("file after the load", readSavedFile(), saved));

    saveBoth();
    EXPECT_TRUE (holdsEntries ("host storage after 'svst'", server->storage().copy ("devices"), saved));
    EXPECT_TRUE (holdsEntries ("file after 'svst'", readSavedFile(), saved));
}

TEST_F (SavedListOverBudget, KeptEntriesWaitForALaterLoadAndDeletingTheirUidDropsThem)
{
    // "dup" loads with 2 channels; its second entry would widen it past the total.
    const std::vector<Saved> dup { { "Dup", "dup", 2 } }, wider { { "Dup wider", "dup", (int32_t) kWide } },
        tail { { "Tail", "tail", 2 } };
    restore (wide (0, 63) + dup + wide (63, 1) + wider + tail);
    ASSERT_EQ (drvl().size(), 65u);
    EXPECT_EQ (drvl()[63], (Row { "dup", "Dup", 2, true, false })) << "a refused update changes nothing of the device";
    EXPECT_TRUE (loaded ("tail"));

    // Deleting a kept entry's uid drops it; deleting a device makes room for the other one.
    ASSERT_EQ (batch ("deld", { { "Wide63", "wide63" }, { "Wide0", "wide0" } }), 0);
    saveBoth();
    const auto left = wide (1, 62) + dup + tail + wider;
    EXPECT_TRUE (holdsEntries ("host storage", server->storage().copy ("devices"), left));
    EXPECT_TRUE (holdsEntries ("file", readSavedFile(), left));

    reload();
    ASSERT_EQ (drvl().size(), 64u);
    EXPECT_EQ (drvl()[62], (Row { "dup", "Dup wider", (int32_t) kWide, true, false })) << "the kept entry now fits";
    saveBoth();
    EXPECT_TRUE (holdsEntries ("host storage", server->storage().copy ("devices"), wide (1, 62) + wider + tail));
}

TEST_F (SavedListOverBudget, ANewDeviceSupersedesTheKeptEntryOfItsUid)
{
    const std::vector<Saved> old { { "Old", "x", (int32_t) kWide } }, mine { { "Mine", "x", 2 } };
    restore (wide (0, 63) + old);
    ASSERT_FALSE (loaded ("x"));

    // A device that cannot be made leaves the kept entry alone.
    EXPECT_NE (batch ("newd", { { "Mine", "x", (int32_t) kWide } }), 0);
    saveBoth();
    EXPECT_TRUE (holdsEntries ("host storage after a refused 'newd'", server->storage().copy ("devices"), wide (0, 63) + old));

    ASSERT_EQ (batch ("deld", { { "Wide0", "wide0" } }), 0);
    ASSERT_EQ (batch ("newd", { { "Mine", "x", 2 } }), 0);
    saveBoth();
    EXPECT_TRUE (holdsEntries ("host storage", server->storage().copy ("devices"), wide (1, 62) + mine));
    EXPECT_TRUE (holdsEntries ("file", readSavedFile(), wide (1, 62) + mine));

    reload();
    ASSERT_EQ (drvl().size(), 63u);
    EXPECT_EQ (drvl().back(), (Row { "x", "Mine", 2, true, false })) << "the device the user made, not the kept entry";
}

// Two devices and 65,000 entries of 1000 channels, kept but never placed: about 17.5 MB as XML,
// past the 16 MiB that a load reads from the file.
TEST_F (SavedListOverBudget, KeptEntriesStayWithinWhatALoadReadsFromTheFile)
{
    // Each save here writes about 17 MB of XML on a task of its own: its end is waited for, with
    // a deadline only a stuck save reaches (a loaded machine under ASan takes tens of seconds).
    const auto savesWritten = [] { return tolvane_tasks_wait (240000); };
    std::vector<Saved> saved { { "A", "a", 2 }, { "B", "b", 2 } };
    for (int i = 0; i < 65000; ++i)
        saved.push_back ({ "Kept" + std::to_string (i), "kept" + std::to_string (i), 1000 });
    std::vector<std::string> log;
    tolvane_syslog_set_hook ([] (void* c, int, const char* m) { static_cast<std::vector<std::string>*> (c)->push_back (m); }, &log);
    restore (saved);
    tolvane_syslog_set_hook (nullptr, nullptr);
    ASSERT_EQ (drvl().size(), 2u);
    EXPECT_EQ (log.size(), 1u) << "one notice for the entries not kept";
    ASSERT_TRUE (savesWritten()) << "the load's save to the file";

    // The entries in the file, counted in its text.
    const auto fileEntries = [this] {
        const std::string xml = testkit::readFile (savedFile());
        EXPECT_LE (xml.size(), 16u << 20) << "a load reads the file";
        size_t n = 0;
        for (auto at = xml.find ("<key>uid</key>"); at != std::string::npos; at = xml.find ("<key>uid</key>", at + 1))
            ++n;
        return n;
    };
    const size_t kept = fileEntries();
    EXPECT_GT (kept, 50000u) << "what fits is still kept";

    // A start without host storage reads the file and gets the devices back, also one made then.
    server->storage().remove ("devices");
    reload();
    ASSERT_EQ (drvl().size(), 2u);
    ASSERT_TRUE (savesWritten()) << "the load's save to the file";
    ASSERT_EQ (batch ("newd", { { "New", "n", 2 } }), 0);
    ASSERT_EQ (server->set (3, tolFourCC ("svst"), (CFTypeRef) kCFBooleanTrue), 0);
    ASSERT_TRUE (savesWritten()) << "the save of both";
    EXPECT_EQ (fileEntries(), kept + 1);
    server->storage().remove ("devices");
    ASSERT_TRUE (savesWritten());
    reload();
    EXPECT_EQ (drvl().size(), 3u);
}

} // namespace
} // namespace dyntest
