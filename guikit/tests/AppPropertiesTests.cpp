/*
 * Tests how the settings store picks between an all-users file and a user file, how reads fall
 * back from the second to the first, and when changes reach the disk. Each fixture test calls
 * Configure with folders in its own temporary directory before the first Get, because the static
 * interface keeps its choice between calls. Delayed saves need the message loop to run, while
 * Close writes at once.
 */
#include "guikit/AppProperties.h"
#include "testkit/JuceTestSupport.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

class AppPropertiesTest : public ::testing::Test
{
protected:
    // The two arguments are what the tests vary: whether the all-users file may be written, and
    // how long a change waits before it is saved.
    CAppProperties::Location location (bool allUsersWritable, int delayMs = 3000)
    {
        CAppProperties::Location l;
        l.applicationName = "Tavisk";
        l.userFolder = juce::File (dir.file ("user"));
        l.allUsersFolder = juce::File (dir.file ("all"));
        l.allUsersMayBeWritten = allUsersWritable;
        l.saveDelayMs = delayMs;
        return l;
    }
    juce::File userFile() const { return juce::File (dir.file ("user/Tavisk.settings")); }
    juce::File allFile() const { return juce::File (dir.file ("all/Tavisk.settings")); }
    // Runs before dir is destroyed, so the static store is turned away from this test's paths
    // while they still exist.
    void TearDown() override { CAppProperties::Configure ({}); }

    testkit::TempDir dir { "guikit-settings" };
};

TEST_F (AppPropertiesTest, WritableAllUsersFileIsChosenAndCreatedByTestSave)
{
    CAppProperties::Configure (location (true));
    auto* props = CAppProperties::Get();
    ASSERT_NE (props, nullptr);
    EXPECT_EQ (props, CAppProperties::GetAllUsersFile());
    EXPECT_EQ (props->getFile(), allFile());
    // No value has been set yet, so the file can only come from the trial save made while
    // choosing.
    EXPECT_TRUE (allFile().existsAsFile());
    EXPECT_EQ (CAppProperties::Get(), props);
}

TEST_F (AppPropertiesTest, ReadOnlyAllUsersFileLeavesUserFileForEveryCall)
{
    CAppProperties::Configure (location (false));
    auto* props = CAppProperties::Get();
    ASSERT_NE (props, nullptr);
    EXPECT_EQ (props, CAppProperties::GetUserFile());
    EXPECT_EQ (props->getFile(), userFile());
    // The all-users file is not even created when writing it is not allowed.
    EXPECT_FALSE (allFile().exists());
    EXPECT_EQ (CAppProperties::Get(), props);
}

TEST_F (AppPropertiesTest, UnwritableAllUsersFolderFallsBackToUserFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root can write any folder";
    // The folder exists but mode 0500 denies writing, so the trial save fails even though the
    // location allows it. The mode is put back at the end so that the folder can be emptied again.
    juce::File (dir.file ("all")).createDirectory();
    ::chmod (dir.file ("all").c_str(), 0500);
    CAppProperties::Configure (location (true));
    EXPECT_EQ (CAppProperties::Get(), CAppProperties::GetUserFile());
    ::chmod (dir.file ("all").c_str(), 0700);
}

TEST_F (AppPropertiesTest, KeyOnlyInAllUsersFileIsFoundThroughUserFile)
{
    juce::File (dir.file ("all")).createDirectory();
    ASSERT_TRUE (allFile().replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"ScaleFactor\" val=\"1.5\"/>\n</PROPERTIES>\n"));
    CAppProperties::Configure (location (false));
    auto* props = CAppProperties::Get();
    // The user file has no such key; 1.5 can only come from the all-users file, since the default
    // passed in is 1.0.
    EXPECT_DOUBLE_EQ (props->getDoubleValue (CAppProperties::kScaleFactor, 1.0), 1.5);
    // This key is in neither file, so the caller's default comes back.
    EXPECT_EQ (props->getIntValue (CAppProperties::kPosX, -1), -1);
}

TEST_F (AppPropertiesTest, ChangesAreWrittenOnceAfterTheDelay)
{
    CAppProperties::Configure (location (false, 300));
    using Clock = std::chrono::steady_clock;
    auto* props = CAppProperties::Get();
    const auto firstChange = Clock::now();
    props->setValue (CAppProperties::kPosX, 10);
    testkit::runMessageLoopFor (100ms);
    // The clock is read on both sides of the last changes: lastChange starts the measured wait,
    // and changed gives an upper bound for the time since the first change.
    const auto lastChange = Clock::now();
    props->setValue (CAppProperties::kPosY, 20);
    props->setValue (CAppProperties::kPosX, 30);
    const auto changed = Clock::now();
    // Nothing yet 150 ms after the last change: the delay restarts with each change. Judged by
    // when the file was first seen (never before it was written), and only when the first
    // change's delay cannot have run out before the last change (a loaded machine may run the
    // loop for longer than asked).
    std::optional<Clock::time_point> seenAt;
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] {
        // Only the first sighting is kept, and the lambda's result ends the loop as soon as there
        // is one.
        if (! seenAt && userFile().existsAsFile())
            seenAt = Clock::now();
        return seenAt.has_value();
    }, 10s));
    if (changed - firstChange < 150ms)
    {
        EXPECT_GE (std::chrono::duration_cast<std::chrono::milliseconds> (*seenAt - lastChange).count(), 150)
            << "ms from the last change until the file was seen";
    }
    const auto firstWrite = userFile().getLastModificationTime();
    // Longer than the 300 ms delay, so a second save would have time to run and touch the file.
    testkit::runMessageLoopFor (400ms);
    EXPECT_EQ (userFile().getLastModificationTime(), firstWrite);
    const auto xml = juce::parseXML (userFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    // posX was set to 10 and then 30 before the save; only the later value is written.
    EXPECT_NE (userFile().loadFileAsString().indexOf ("name=\"posX\" val=\"30\""), -1);
    EXPECT_NE (userFile().loadFileAsString().indexOf ("name=\"posY\" val=\"20\""), -1);
}

TEST_F (AppPropertiesTest, CloseWritesPendingChangeAndReopenReadsIt)
{
    CAppProperties::Configure (location (false));
    CAppProperties::Get()->setValue (CAppProperties::kScaleFactor, 2.0);
    // The delay is 3000 ms and no message loop runs here, so the file found after Close was
    // written by Close.
    EXPECT_FALSE (userFile().exists());
    CAppProperties::Close();
    EXPECT_EQ (CAppProperties::GetUserFile(), nullptr);
    EXPECT_TRUE (userFile().existsAsFile());
    // GetUserFile returns null after Close, while Get opens the file again and reads the saved
    // value.
    EXPECT_DOUBLE_EQ (CAppProperties::Get()->getDoubleValue (CAppProperties::kScaleFactor, 1.0), 2.0);
}

TEST (AppPropertiesLocation, DefaultNeverWritesASystemFolder)
{
    const auto l = CAppProperties::DefaultLocation ("Tolvane Link Dovrin");
    EXPECT_EQ (l.applicationName, "Tolvane Link Dovrin");
    EXPECT_FALSE (l.allUsersMayBeWritten);
    EXPECT_EQ (l.saveDelayMs, 3000);
    EXPECT_FALSE (l.userFolder.getFullPathName().startsWith ("/etc"));
}

TEST (AppPropertiesLocation, EnvironmentChoosesUserFolder)
{
    testkit::TempDir dir ("guikit-settings-env");
    ::setenv ("TOLVANE_SETTINGS_DIR", dir.path().c_str(), 1);
    // The variable is read during this call, so it can be unset before the result is checked and
    // does not reach other tests.
    const auto l = CAppProperties::DefaultLocation ("Tavisk");
    ::unsetenv ("TOLVANE_SETTINGS_DIR");
    EXPECT_EQ (l.userFolder.getFullPathName(), juce::String (dir.path()));
}

} // namespace
