/*
 * Keeps one on/off setting in a properties file that is opened on first use. Reads and writes both
 * go through open(), and release() moves the file out, so a later call opens it anew. No lock
 * guards the pointer, so calls on one object must not overlap.
 */
#include "processor/LinkSettings.h"

LinkSettings::LinkSettings (juce::File file)
    : m_file (std::move (file))
{
}

juce::File LinkSettings::defaultFile()
{
    const auto env = juce::SystemStats::getEnvironmentVariable ("TOLVANE_SETTINGS_DIR", {});
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    juce::File folder ("~/.config/Pellavo");
    // The first variable names the settings folder itself, the second only its parent: /tmp/a
    // gives /tmp/a/Preferences, but /tmp/x from XDG_CONFIG_HOME gives /tmp/x/Pellavo/Preferences.
    // Empty or relative values are passed over.
    if (env.isNotEmpty() && juce::File::isAbsolutePath (env))
        folder = juce::File (env);
    else if (xdg.isNotEmpty() && juce::File::isAbsolutePath (xdg))
        folder = juce::File (xdg).getChildFile ("Pellavo");
    return folder.getChildFile ("Preferences").getChildFile ("Tolvane Link Dovrin.settings");
}

juce::PropertiesFile& LinkSettings::open()
{
    if (m_properties == nullptr)
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Tolvane Link Dovrin";
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Preferences";
        options.commonToAllUsers = false;
        options.ignoreCaseOfKeyNames = false;
        options.doNotSave = false;
        options.millisecondsBeforeSaving = 3000;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        m_properties = std::make_unique<juce::PropertiesFile> (m_file, options);
    }
    return *m_properties;
}

bool LinkSettings::isDisableOnOfflineBounceEnabled()
{
    // A missing key reads as "0", so the setting is off until it is written.
    return open().getValue (kDisableOnOfflineBounce, "0") == "1";
}

void LinkSettings::setDisableOnOfflineBounce (bool disable)
{
    open().setValue (kDisableOnOfflineBounce, disable ? "1" : "0");
}

std::unique_ptr<juce::PropertiesFile> LinkSettings::release()
{
    return std::move (m_properties);
}
