#include "guikit/AppProperties.h"

#include <juce_events/juce_events.h>
#include <memory>

namespace {

enum class EWritable { untested, writable, readOnly };

// The process-wide store: both files, their options and the result of the one test save.
struct Store
{
    CAppProperties::Location location;
    std::unique_ptr<juce::PropertiesFile> userFile;
    std::unique_ptr<juce::PropertiesFile> allUsersFile;
    EWritable allUsersWritable = EWritable::untested;

    juce::PropertiesFile::Options Options() const
    {
        juce::PropertiesFile::Options o;
        o.applicationName = location.applicationName;
        o.filenameSuffix = "settings";
        o.folderName = {};
        o.osxLibrarySubFolder = "Application Support";
        o.commonToAllUsers = false;
        o.ignoreCaseOfKeyNames = false;
        o.doNotSave = false;
        o.millisecondsBeforeSaving = location.saveDelayMs;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        o.processLock = nullptr;
        return o;
    }

    juce::File FileIn (const juce::File& folder) const
    {
        return folder.getChildFile (location.applicationName + ".settings");
    }
};

CAppProperties::Location& ConfiguredLocation()
{
    static CAppProperties::Location location;
    return location;
}

std::unique_ptr<Store>& Holder()
{
    static std::unique_ptr<Store> s_pProps;
    return s_pProps;
}

// Closes the store when JUCE shuts down, while timers and the message loop still exist,
// instead of at static destruction. At most one is pending at a time.
struct CloseAtShutdown : juce::DeletedAtShutdown
{
    static inline CloseAtShutdown* pending = nullptr;
    CloseAtShutdown() { pending = this; }
    ~CloseAtShutdown() override { pending = nullptr; CAppProperties::Close(); }
};

Store& GetInternal()
{
    auto& holder = Holder();
    if (holder == nullptr)
    {
        holder = std::make_unique<Store>();
        if (CloseAtShutdown::pending == nullptr && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            new CloseAtShutdown();   // owned by JUCE's shutdown list
        holder->location = ConfiguredLocation();
        if (holder->location.applicationName.isEmpty())
            holder->location = CAppProperties::DefaultLocation ("Tolvane");
    }
    return *holder;
}

} // namespace

void CAppProperties::Configure (const Location& location)
{
    Close();
    ConfiguredLocation() = location;
}

CAppProperties::Location CAppProperties::DefaultLocation (const juce::String& applicationName)
{
    Location l;
    l.applicationName = juce::File::createLegalFileName (applicationName);

    const auto env = juce::SystemStats::getEnvironmentVariable ("TOLVANE_SETTINGS_DIR", {});
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    if (env.isNotEmpty() && juce::File::isAbsolutePath (env))
        l.userFolder = juce::File (env);
    else if (xdg.isNotEmpty() && juce::File::isAbsolutePath (xdg))
        l.userFolder = juce::File (xdg).getChildFile ("Pellavo");
    else
        l.userFolder = juce::File ("~/.config/Pellavo");

    // Shared defaults may be placed here by an administrator; the plug-in never writes a
    // system folder, even when it runs as root.
    l.allUsersFolder = juce::File ("/etc/xdg/Pellavo");
    l.allUsersMayBeWritten = false;
    return l;
}

juce::PropertiesFile* CAppProperties::Get()
{
    auto& store = GetInternal();

    if (store.allUsersFile == nullptr && store.location.applicationName.isNotEmpty())
    {
        auto options = store.Options();
        store.userFile = std::make_unique<juce::PropertiesFile> (store.FileIn (store.location.userFolder), options);
        options.commonToAllUsers = true;
        options.doNotSave = ! store.location.allUsersMayBeWritten;   // then the test save fails
        store.allUsersFile = std::make_unique<juce::PropertiesFile> (store.FileIn (store.location.allUsersFolder), options);
        store.userFile->setFallbackPropertySet (store.allUsersFile.get());
    }

    if (store.allUsersWritable == EWritable::untested)
    {
        const bool ok = store.allUsersFile != nullptr && store.allUsersFile->save();
        store.allUsersWritable = ok ? EWritable::writable : EWritable::readOnly;
    }

    return store.allUsersWritable == EWritable::writable ? store.allUsersFile.get() : store.userFile.get();
}

void CAppProperties::Close()
{
    // Clear the holder first, then let the files write what is left.
    auto store = std::move (Holder());
    if (store != nullptr && store->userFile != nullptr)
        store->userFile->setFallbackPropertySet (nullptr);
    store.reset();   // each file writes its unsaved changes as it goes
}

juce::PropertiesFile* CAppProperties::GetUserFile()
{
    return Holder() != nullptr ? Holder()->userFile.get() : nullptr;
}

juce::PropertiesFile* CAppProperties::GetAllUsersFile()
{
    return Holder() != nullptr ? Holder()->allUsersFile.get() : nullptr;
}
