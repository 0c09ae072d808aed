#pragma once
#include <juce_data_structures/juce_data_structures.h>

// The plug-in's one settings store: a user file that falls back to an all-users file.
// The all-users file is used for everything when it can be written, else the user's.
class CAppProperties
{
public:
    // Where the two files live and how they are named; set before the first Get.
    struct Location
    {
        juce::String applicationName;     // file stem, e.g. "Tavisk"
        juce::File userFolder;            // folder of the user's file
        juce::File allUsersFolder;        // folder of the all-users file
        bool allUsersMayBeWritten = false; // false: the all-users file is only ever read
        int saveDelayMs = 3000;           // delay between the last change and the write
    };

    // Chooses where the files live and closes any open store. Message thread only.
    static void Configure (const Location& location);
    // The default location on this system for `applicationName`: the user's file under
    // $TOLVANE_SETTINGS_DIR, else $XDG_CONFIG_HOME/Pellavo, else ~/.config/Pellavo; the
    // all-users file read-only under /etc/xdg/Pellavo.
    static Location DefaultLocation (const juce::String& applicationName);

    // The settings file to read and write (never null once configured); opens the store
    // on first use.
    static juce::PropertiesFile* Get();
    // Closes the store, writing any unsaved change of either file now.
    static void Close();

    // The user's file of the open store, or null.
    static juce::PropertiesFile* GetUserFile();
    // The all-users file of the open store, or null.
    static juce::PropertiesFile* GetAllUsersFile();

    // Settings keys of the editor and the connection window.
    static constexpr const char* kScaleFactor = "ScaleFactor";
    static constexpr const char* kPosX = "posX";
    static constexpr const char* kPosY = "posY";
};
