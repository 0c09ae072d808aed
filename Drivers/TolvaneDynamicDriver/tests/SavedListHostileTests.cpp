// Saved device lists that a damaged disk or someone else made: nesting deep enough to exhaust the
// loader's stack, values the property-list layer does not take, and files that cannot be read at
// all. The driver must stay up, load every device it can and destroy nothing the user saved.
#include "DynamicFixture.h"
#include "../DynamicConfig.h"
#include <system/SystemLog.h>
#include <testkit/TempDir.h>
#include <cstdio>
#include <filesystem>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dyntest {
namespace {

const std::string kProlog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";

// A saved entry as a save writes it, with `extra` (key and value) at its end.
std::string entryXml (const std::string& name, const std::string& uid, int channels, const std::string& extra = {})
{
    const std::string n = std::to_string (channels);
    return "<dict><key>name</key><string>" + name + "</string><key>uid</key><string>" + uid + "</string><key>channels-in</key><integer>" + n
           + "</integer><key>channels-out</key><integer>" + n + "</integer><key>alive</key><true/><key>not-hidden</key><true/>" + extra + "</dict>";
}

std::string listXml (const std::string& body) { return kProlog + "<array>" + body + "</array>\n</plist>\n"; }

// `levels` arrays nested in one another.
std::string nested (size_t levels)
{
    std::string s;
    s.reserve (levels * 15);
    for (size_t i = 0; i < levels; ++i)
        s += "<array>";
    for (size_t i = 0; i < levels; ++i)
        s += "</array>";
    return s;
}

class SavedListHostile : public DynamicDriverTest
{
protected:
    void writeList (const std::string& bytes)
    {
        const std::string folder = shared.file ("TolvaneDevices");
        std::filesystem::create_directories (folder);
        ::chmod (folder.c_str(), 0755);
        ASSERT_TRUE (testkit::writeFile (savedFile(), bytes));
        server->storage().remove ("devices");
    }

    std::string keptFile (int n) const { return shared.file ("TolvaneDevices/com.pellavo.dovrin.plist.unreadable-" + std::to_string (n)); }

    std::vector<std::string> uids()
    {
        std::vector<std::string> out;
        for (const auto& r : drvl())
            out.push_back (r.uid);
        return out;
    }

    // 'newd' of the device n, then 'svst', waiting for the save; false when either fails.
    bool addAndSave()
    {
        return batch ("newd", { { "N", "un", 2, 44100 } }) == 0 && server->set (3, tolFourCC ("svst"), (CFTypeRef) kCFBooleanTrue) == 0
               && tolvane_tasks_wait (10000);
    }

    // The uids of the entries in the saved file, in order.
    std::vector<std::string> fileUids()
    {
        std::vector<std::string> out;
        CFPropertyListRef list = readSavedFile();
        if (list == nullptr || CFGetTypeID (list) != CFArrayGetTypeID())
        {
            if (list != nullptr)
                CFRelease (list);
            return { "<unreadable>" };
        }
        for (CFIndex i = 0; i < CFArrayGetCount (static_cast<CFArrayRef> (list)); ++i)
        {
            auto d = static_cast<CFDictionaryRef> (CFArrayGetValueAtIndex (static_cast<CFArrayRef> (list), i));
            auto uid = CFGetTypeID (d) == CFDictionaryGetTypeID() ? CFDictionaryGetValue (d, CFSTR ("uid")) : nullptr;
            out.push_back (uid != nullptr ? CFStringGetCStringPtr (static_cast<CFStringRef> (uid), kCFStringEncodingUTF8) : "?");
        }
        CFRelease (list);
        return out;
    }
};

// ---- nesting deep enough to exhaust a stack

struct DepthCase
{
    const char* name;
    size_t levels;        // arrays nested after the valid entry
    size_t stackBytes;    // 0: the test's own thread
    bool entryLoads;      // the valid entry loads at once (else it is kept in the file set aside)
};

void PrintTo (const DepthCase& c, std::ostream* os) { *os << c.name; }

class SavedListDepth : public SavedListHostile, public ::testing::WithParamInterface<DepthCase>
{
};

// The document's nesting: plist, the list, then the arrays.
constexpr size_t kAtTheBound = (size_t) kTolCFPropertyListMaxNesting - 2;

TEST_P (SavedListDepth, TheLoadSurvivesAndTheValidEntryIsNotLost)
{
    const auto& c = GetParam();
    const std::string bytes = listXml (entryXml ("A", "ua", 2) + nested (c.levels));
    writeList (bytes);
    // The load runs in a child: on a fault only the child ends, and the test reports it.
    EXPECT_EXIT (
        {
            tolvane_tasks_wait (10000);
            server->unload();
            bool loaded = false;
            auto run = [&] {
                server = std::make_unique<fakehost::FakeAudioServer> (storage);
                std::string error;
                loaded = server->load (bundlePath(), error);
                tolvane_tasks_wait (10000);
            };
            if (c.stackBytes == 0)
                run();
            else
            {
                pthread_attr_t attr;
                pthread_attr_init (&attr);
                pthread_attr_setstacksize (&attr, c.stackBytes);
                pthread_t thread;
                auto body = [] (void* f) -> void* { (*static_cast<decltype (run)*> (f))(); return nullptr; };
                if (pthread_create (&thread, &attr, body, &run) != 0)
                    std::_Exit (2);
                pthread_join (thread, nullptr);
            }
            if (! loaded)
                std::_Exit (3);
            const bool entryThere = uids() == std::vector<std::string> { "ua" };
            if (entryThere != c.entryLoads)
                std::_Exit (4);
            std::_Exit (addAndSave() ? 0 : 5);
        },
        ::testing::ExitedWithCode (0), "");

    // What the child saved: the new device, and the valid entry either in the list or in the
    // unreadable file, set aside unchanged.
    if (c.entryLoads)
        EXPECT_EQ (fileUids(), (std::vector<std::string> { "ua", "un" }));
    else
    {
        EXPECT_EQ (fileUids(), (std::vector<std::string> { "un" }));
        EXPECT_TRUE (testkit::readFile (keptFile (1)) == bytes) << "the file that could not be read is kept as it was";
    }
}

INSTANTIATE_TEST_SUITE_P (Nesting, SavedListDepth,
                          ::testing::Values (DepthCase { "Levels180000", 180000, 0, false }, DepthCase { "Levels1000000", 1000000, 0, false },
                                             DepthCase { "AtTheBoundOnA256KiBStack", kAtTheBound, 256 * 1024, true },
                                             DepthCase { "PastTheBoundOnA256KiBStack", kAtTheBound + 1, 256 * 1024, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

// ---- values the property-list layer does not take

TEST_F (SavedListHostile, AValueTheLayerDoesNotTakeLosesOnlyItsOwnEntry)
{
    struct Value { const char* name; std::string xml; };
    const Value values[] = {
        { "date", "<date>2020-01-02T03:04:05Z</date>" },
        { "130 deep", nested (130) },
        { "invalid UTF-8", "<string>bad \xff\xfe text</string>" },
        { "lone surrogate", "<string>&#xD800;</string>" },
    };
    for (const auto& v : values)
        for (const bool asExtraKey : { false, true })
        {
            SCOPED_TRACE (std::string (v.name) + (asExtraKey ? " under an extra key" : " as an item"));
            const std::string x = asExtraKey ? entryXml ("X", "ux", 2, "<key>extra</key>" + v.xml) : v.xml;
            writeList (listXml (entryXml ("A", "ua", 2) + x + entryXml ("D", "ud", 2)));
            const auto wanted = asExtraKey ? std::vector<std::string> { "ua", "ux", "ud" } : std::vector<std::string> { "ua", "ud" };
            reload();
            EXPECT_EQ (uids(), wanted) << "at the first start";
            ASSERT_TRUE (tolvane_tasks_wait (10000));
            server->storage().remove ("devices");
            reload();
            EXPECT_EQ (uids(), wanted) << "after a restart from the file alone";
            std::filesystem::remove (keptFile (1));
        }
}

// ---- files that cannot be read at all

TEST_F (SavedListHostile, AFileThatCannotBeReadIsKeptBeforeASaveReplacesIt)
{
    const std::string valid = listXml (entryXml ("A", "ua", 2) + entryXml ("B", "ub", 2));
    struct Case { const char* name; std::string bytes; };
    std::string overCap = valid;
    overCap.insert (overCap.size() - 9, std::string ((size_t) (16 << 20) + 1 - valid.size(), ' '));
    const Case cases[] = {
        { "a list cut in the middle", valid.substr (0, valid.size() / 2) },
        { "garbage bytes", std::string ("\x01\x9c\xff<<>&&\x00garbage", 18) },
        { "a character libplist refuses", listXml (entryXml ("A&#0;", "ua", 2)) },
        { "16 MiB and 1 byte", overCap },
    };
    ASSERT_EQ (overCap.size(), (size_t) (16 << 20) + 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeList (c.bytes);
        reload();
        EXPECT_TRUE (drvl().empty());
        std::vector<std::string> log;
        tolvane_syslog_set_hook ([] (void* to, int, const char* m) { static_cast<std::vector<std::string>*> (to)->push_back (m); }, &log);
        ASSERT_TRUE (addAndSave());
        tolvane_syslog_set_hook (nullptr, nullptr);
        EXPECT_TRUE (testkit::readFile (keptFile (1)) == c.bytes) << "the original bytes are kept";
        EXPECT_EQ (fileUids(), (std::vector<std::string> { "un" }));
        ASSERT_EQ (log.size(), 1u);
        EXPECT_NE (log[0].find ("com.pellavo.dovrin.plist.unreadable-1"), std::string::npos) << log[0];
        // The next save has nothing more to keep.
        ASSERT_EQ (server->set (3, tolFourCC ("svst"), (CFTypeRef) kCFBooleanTrue), 0);
        ASSERT_TRUE (tolvane_tasks_wait (10000));
        EXPECT_FALSE (std::filesystem::exists (keptFile (2)));
        std::filesystem::remove (keptFile (1));
        ASSERT_EQ (batch ("deld", { { "N", "un" } }), 0);
    }
}

TEST_F (SavedListHostile, LaterUnreadableFilesKeepTheEarlierOnesAndPastTheLimitTheSaveGoesOn)
{
    const int limit = tolvane_dynamic::kMaxKeptUnreadableFiles;
    for (int i = 1; i <= limit + 1; ++i)
    {
        SCOPED_TRACE (i);
        const std::string bytes = "damaged " + std::to_string (i);
        writeList (bytes);
        reload();
        std::vector<std::string> log;
        tolvane_syslog_set_hook ([] (void* to, int, const char* m) { static_cast<std::vector<std::string>*> (to)->push_back (m); }, &log);
        ASSERT_TRUE (addAndSave());
        tolvane_syslog_set_hook (nullptr, nullptr);
        EXPECT_EQ (fileUids(), (std::vector<std::string> { "un" })) << "the save goes on";
        ASSERT_EQ (log.size(), 1u);
        if (i <= limit)
            EXPECT_TRUE (testkit::readFile (keptFile (i)) == bytes);
        else
            EXPECT_NE (log[0].find ("not kept"), std::string::npos) << log[0];
        ASSERT_EQ (batch ("deld", { { "N", "un" } }), 0);
    }
    for (int i = 1; i <= limit; ++i)
        EXPECT_EQ (testkit::readFile (keptFile (i)), "damaged " + std::to_string (i)) << "kept file " << i;
    EXPECT_FALSE (std::filesystem::exists (keptFile (limit + 1)));
}

} // namespace
} // namespace dyntest
