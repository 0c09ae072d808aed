// The processor's own settings file.
#include "processor/LinkSettings.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace {

// Checks that the offline-bounce switch is carried by its file from one LinkSettings object to the
// next, and where that file is placed. Each stage opens a new object on the same path, so its
// answer has to come from disk; the earlier object must be released or destroyed first, because
// that writes the change.
TEST (LinkSettings, OfflineBounceSettingDefaultsOffAndIsKept)
{
    testkit::TempDir dir ("link-settings");
    const juce::File file (dir.file ("Preferences/Tolvane Link Dovrin.settings"));
    {
        LinkSettings settings (file);
        EXPECT_FALSE (settings.isDisableOnOfflineBounceEnabled());
        settings.setDisableOnOfflineBounce (true);
        EXPECT_TRUE (settings.isDisableOnOfflineBounceEnabled());
        settings.release(); // deleting the file object writes the change
    }
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.loadFileAsString().contains ("DisableOnOfflineBounce"));
    {
        LinkSettings settings (file);
        EXPECT_TRUE (settings.isDisableOnOfflineBounceEnabled());
        settings.setDisableOnOfflineBounce (false);
    }
    // The block above read the value as on, so off here shows that the destructor writes the
    // change even without a call to release.
    EXPECT_FALSE (LinkSettings (file).isDisableOnOfflineBounceEnabled());

    // Any value other than "1" is off; an unreadable file gives the default.
    ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"DisableOnOfflineBounce\" val=\"yes\"/></PROPERTIES>"));
    EXPECT_FALSE (LinkSettings (file).isDisableOnOfflineBounceEnabled());
    ASSERT_TRUE (file.replaceWithText ("not xml"));
    EXPECT_FALSE (LinkSettings (file).isDisableOnOfflineBounceEnabled());
}

TEST (LinkSettings, OwnFileBesideTheGuiKitsFile)
{
    testkit::TempDir dir ("link-settings-dir");
    // The empty default stands for an unset variable, which the end of the test then removes
    // again.
    const auto before = juce::SystemStats::getEnvironmentVariable ("TOLVANE_SETTINGS_DIR", {});
    setenv ("TOLVANE_SETTINGS_DIR", dir.path().c_str(), 1);
    const auto file = LinkSettings::defaultFile();
    EXPECT_EQ (file.getFullPathName(), juce::String (dir.path()) + "/Preferences/Tolvane Link Dovrin.settings");
    // The GUI kit keeps "<dir>/Tolvane Link Dovrin.settings": never the same file.
    EXPECT_NE (file, juce::File (dir.path()).getChildFile ("Tolvane Link Dovrin.settings"));
    if (before.isNotEmpty())
        setenv ("TOLVANE_SETTINGS_DIR", before.toRawUTF8(), 1);
    else
        unsetenv ("TOLVANE_SETTINGS_DIR");
}

} // namespace
