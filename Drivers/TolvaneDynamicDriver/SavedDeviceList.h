#pragma once
// The list of created devices, kept in host storage under "devices" and in the property list
// file "TolvaneDevices/com.pellavo.dovrin.plist" of the shared folder.
//
// The shared folder is machine-wide and writable by every local user, so the file is handled
// defensively: the folder "TolvaneDevices" is opened without following symbolic links and must
// be a directory owned by this user that nobody else can write; the list is written to a new
// temporary file that is renamed over the old one; saves are serialised so that a list built
// earlier never replaces one built later.
#include <audioserver/AudioServerPlugIn.h>
#include <string>

namespace tolvane_dynamic {

// Sets `key` of a dictionary entry to a value the caller owns, handing its reference over.
inline void setOwnedValue (CFMutableDictionaryRef d, const char* key, CFTypeRef owned)
{
    CFDictionarySetValue (d, TolCFConstantString (key), owned);
    CFRelease (owned);
}

class SavedDeviceList
{
public:
    // The shared folder: $TOLVANE_SHARED_FOLDER when set, else the build's default (a
    // machine-wide folder that survives restarts).
    static std::string sharedFolder();
    // Restores the devices (host storage first, else the file); 0, or 'nope' when what was read is
    // not a list. Entries it cannot read or make into devices are kept for the saves, as far as
    // the list then still fits in the file a load reads. Announces the device list and starts a
    // file-only save when a list was read.
    static OSStatus load();
    // Writes the list (to host storage unless skipped, then to the file); 0 or -50.
    static OSStatus save (bool skipHostStorage);
    // Starts a save on a detached thread; false when no thread could be started.
    static bool saveDetached (bool skipHostStorage);
};

} // namespace tolvane_dynamic
