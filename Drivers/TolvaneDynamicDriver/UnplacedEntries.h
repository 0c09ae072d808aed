#pragma once
// The entries of the saved device list that the last load read but could not make into devices
// (no ring memory left, no ids left, a channel count this build does not take). They are kept
// as they were read and every save writes them back after the table's devices, so a save never
// erases what the user saved and a later load places them once they fit.
#include <audioserver/AudioServerPlugIn.h>
#include <string>
#include <utility>
#include <vector>

namespace tolvane_dynamic {

class UnplacedEntries
{
public:
    UnplacedEntries() = default;
    // Releases the entries.
    ~UnplacedEntries();
    UnplacedEntries (const UnplacedEntries&) = delete;
    UnplacedEntries& operator= (const UnplacedEntries&) = delete;

    // Forgets every entry (before a load reads the list again).
    void clear();
    // Keeps a saved entry, unchanged, under its uid.
    void keep (const std::string& uid, CFDictionaryRef entry);
    // Drops every entry with this uid (the user deleted that device).
    void drop (const std::string& uid);
    // Appends the entries, in the order they were kept, to a list being saved.
    void appendTo (CFMutableArrayRef list) const;

private:
    std::vector<std::pair<std::string, CFDictionaryRef>> entries;
};

} // namespace tolvane_dynamic
