// The bundle as the server finds it: property list, the one exported symbol, a real unload, and a
// host that calls back into the driver from inside its notifications.
#include "DriverFixture.h"
#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>
#include <filesystem>
#include <dlfcn.h>
#include <sstream>

namespace drivertest {
namespace {

using fakehost::FakeAudioServer;

// Each test receives one fixed configuration and builds the module's path from its bundle name, so
// the same checks run on both bundles.
class Bundle : public ::testing::TestWithParam<FixedConfig>
{
protected:
    std::string modulePath() const
    {
        return bundlePath (GetParam().bundle) + "/Contents/Linux/" + GetParam().bundle;
    }
};

TEST_P (Bundle, ExportsOnlyTheFactory)
{
    testkit::ChildProcess nm;
    // These options list the dynamic symbols the module defines and leave out those it imports.
    ASSERT_TRUE (nm.start ({ "/usr/bin/nm", "-D", "--defined-only", modulePath() }));
    ASSERT_EQ (nm.waitForExit (std::chrono::seconds (20)), 0) << nm.readError();
    std::istringstream lines (nm.readOutput());
    std::vector<std::string> names;
    // The symbol name follows the last space of a line. Without a space, rfind gives npos, and
    // adding 1 wraps to 0, which keeps the whole line.
    for (std::string line; std::getline (lines, line);)
        if (! line.empty())
            names.push_back (line.substr (line.rfind (' ') + 1));
    // Comparing whole vectors fails on an additional export as well as on a missing one.
    EXPECT_EQ (names, std::vector<std::string> { "Tolvane_Create" });

    testkit::ChildProcess readelf;
    ASSERT_TRUE (readelf.start ({ "/usr/bin/readelf", "-sW", modulePath() }));
    ASSERT_EQ (readelf.waitForExit (std::chrono::seconds (20)), 0);
    // The dynamic loader does not unmap a module that defines such a symbol, so the unload test
    // below would fail too.
    EXPECT_EQ (readelf.readOutput().find ("UNIQUE"), std::string::npos) << "GNU unique symbols keep a module loaded";
}

TEST_P (Bundle, LoadsAndReallyUnloadsTwice)
{
    ManualTime time;
    // The second round loads the module again after a full unload, so anything left over from the
    // first round would show.
    for (int round = 0; round < 2; ++round)
    {
        FakeAudioServer server;
        std::string error;
        ASSERT_TRUE (server.load (bundlePath (GetParam().bundle), error)) << error;
        const UInt32 off = 0;
        ASSERT_EQ (server.set (2, kAudioObjectPropertyIdentify, off), 0);   // leaves delayed work on the queue
        EXPECT_TRUE (server.unload());
        // RTLD_NOLOAD gives a handle only for a module still in the process and loads nothing
        // itself, so null proves that the module is gone.
        EXPECT_EQ (::dlopen (modulePath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    }
}

TEST_P (Bundle, MissingOrDamagedBundlesAreRefused)
{
    FakeAudioServer server;
    std::string error;
    EXPECT_FALSE (server.load (bundlePath ("NoSuchDriver"), error));
    EXPECT_FALSE (error.empty());

    // Copies of the real bundle, each damaged in one way, in a folder of this test's own.
    testkit::TempDir dir ("tolvane-damaged");
    const std::string name = GetParam().bundle;
    const std::string plist = testkit::readFile (bundlePath (name.c_str()) + "/Contents/Info.plist");
    ASSERT_FALSE (plist.empty());
    auto replaced = [&plist] (const std::string& from, const std::string& to) {
        std::string s = plist;
        // The search resumes after the inserted text. "Tolvane_Create; rm" contains
        // "Tolvane_Create", so resuming at the same position would find it again without end.
        for (size_t at = s.find (from); at != std::string::npos; at = s.find (from, at + to.size()))
            s.replace (at, from.size(), to);
        return s;
    };
    // A false `module` leaves the executable out of the copy; `error` is a fragment the loader's
    // message must contain.
    struct Case { const char* name; std::string infoPlist; bool module; const char* error; };
    const Case cases[] = {
        { "garbage property list", "<plist><dict><key>", true, "no bundle with an Info.plist" },
        { "no executable", plist, false, "dlopen" },
        { "factory name is not an identifier", replaced ("Tolvane_Create", "Tolvane_Create; rm"), true, "names no factory" },
        { "factory not exported", replaced ("Tolvane_Create", "Other_Create"), true, "does not export the factory" },
        { "not an audio server plug-in", replaced ("443ABAB8-E7B3-491A-B985-BEB9187030DB", "00000000-0000-0000-0000-000000000000"), true,
          "names no factory" },
    };
    // The counter gives each case a folder of its own, Damaged0 to Damaged4, so a module copied
    // for one case is not found by another.
    int n = 0;
    for (const auto& c : cases)
    {
        const std::string bundle = dir.file ("Damaged" + std::to_string (n++) + ".driver");
        std::filesystem::create_directories (bundle + "/Contents/Linux");
        ASSERT_TRUE (testkit::writeFile (bundle + "/Contents/Info.plist", c.infoPlist)) << c.name;
        if (c.module)
            std::filesystem::copy_file (modulePath(), bundle + "/Contents/Linux/" + name);
        FakeAudioServer damaged;
        std::string why;
        EXPECT_FALSE (damaged.load (bundle, why)) << c.name;
        // Matching the message makes sure the load failed for the intended damage and not for some
        // other reason.
        EXPECT_NE (why.find (c.error), std::string::npos) << c.name << ": " << why;
        EXPECT_EQ (damaged.driver(), nullptr) << c.name;
        // Unloading after a refused load must still report success.
        EXPECT_TRUE (damaged.unload()) << c.name;
    }
}

TEST_P (Bundle, ReentrantHostDoesNotDeadlock)
{
    ManualTime time;
    FakeAudioServer server;
    // The host now calls the driver from inside its notifications, so a setter that notified while
    // holding a driver lock would block on itself.
    server.setReentrant (true, 2000);
    std::string error;
    ASSERT_TRUE (server.load (bundlePath (GetParam().bundle), error)) << error;
    const UInt32 off = 0, on = 1;
    const Float32 half = 0.5f;
    EXPECT_EQ (server.set (2, kAudioBoxPropertyAcquired, off), 0);
    // Acquired goes back on, so the remaining sets run with the box acquired.
    EXPECT_EQ (server.set (2, kAudioBoxPropertyAcquired, on), 0);
    EXPECT_EQ (server.set (5, kAudioLevelControlPropertyScalarValue, half), 0);
    EXPECT_EQ (server.set (10, kAudioBooleanControlPropertyValue, on), 0);
    EXPECT_EQ (server.set (4, kAudioStreamPropertyIsActive, off), 0);
    CFStringRef name = CFSTR ("Box Two");
    EXPECT_EQ (server.set (2, kAudioObjectPropertyName, name), 0);

    CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue (d, CFSTR ("nam"), CFSTR ("Renamed"));
    CFDictionarySetValue (d, CFSTR ("uid"), CFSTR ("x"));
    const void* items[] = { d };
    CFArrayRef list = CFArrayCreate (nullptr, items, 1, &kCFTypeArrayCallBacks);
    EXPECT_EQ (server.set (3, tolFourCC ("rnam"), list), 0);
    // The array retained the dictionary, so both references made here are dropped separately.
    CFRelease (list);
    CFRelease (d);

    // Queued work has to finish before the failures and notifications are read.
    tolvane_dispatch_drain();
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE (server.failures().empty()) << server.failures().front();
    // Seven properties were set above: five values, the box name and the rename. The check is a
    // lower bound, so further notifications are accepted.
    EXPECT_GE (server.notifications().size(), 7u);
    EXPECT_TRUE (server.unload());
}

INSTANTIATE_TEST_SUITE_P (Fixed, Bundle, ::testing::Values (kDovrin32, kVideoChat), printConfig);

} // namespace
} // namespace drivertest
