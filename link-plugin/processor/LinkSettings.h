#pragma once
// The link processor's own settings file ("DisableOnOfflineBounce"), kept apart from the GUI
// kit's settings file: <settings folder>/Preferences/Tolvane Link Dovrin.settings, where the
// settings folder is $TOLVANE_SETTINGS_DIR, else $XDG_CONFIG_HOME/Pellavo, else ~/.config/Pellavo.
// Always the user's own file, also when running as root.
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

class LinkSettings
{
public:
    // The key of the offline-render setting.
    static constexpr const char* kDisableOnOfflineBounce = "DisableOnOfflineBounce";

    // Settings in `file`; the default file when none is given. Nothing is opened yet.
    explicit LinkSettings (juce::File file = defaultFile());

    // The file on this system for the current user.
    static juce::File defaultFile();

    // Opens the file when needed; true when the setting holds "1".
    bool isDisableOnOfflineBounceEnabled();
    // Writes "1" or "0" (saved by the file 3000 ms later, or when it is released).
    void setDisableOnOfflineBounce (bool disable);
    // Hands the open file over (null when none), e.g. to be deleted on the message thread.
    std::unique_ptr<juce::PropertiesFile> release();
    // Where the file lives.
    const juce::File& file() const noexcept { return m_file; }

private:
    juce::PropertiesFile& open();

    juce::File m_file;
    std::unique_ptr<juce::PropertiesFile> m_properties;
};
