#pragma once
// The entries of the saved device list that the last load read but could not make into devices
// (no ring memory left, no ids left, a channel count this build does not take) or could not read
// at all (a name or uid that is missing or too long, an item that is not a dictionary). They are
// kept as they were read and every save writes them back after the table's devices, so a save
// never erases what the user saved and a later load places them once they fit. Unreadable ones
// go last: a build that stops its load at them has placed everything else by then.
//
// What is kept is bounded by its size as saved, so that the list always fits in the file that a
// load reads.
#include <audioserver/AudioServerPlugIn.h>
#include <cstdint>
#include <string>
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

    // Forgets every entry and the count of those refused (before a load reads the list again).
    void clear();
    // Keeps a saved entry, unchanged, under its uid; false when it would pass the size bound.
    bool keep (const std::string& uid, CFDictionaryRef entry);
    // Keeps an entry that cannot be read, unchanged and under no uid; false when it would pass
    // the size bound.
    bool keepUnreadable (CFTypeRef entry);
    // Drops every readable entry with this uid (the user deleted or made that device).
    void drop (const std::string& uid);
    // Appends the entries to a list being saved: readable ones in the order they were kept, then
    // unreadable ones in the order they were kept.
    void appendTo (CFMutableArrayRef list) const;
    // Entries refused for the size bound since the last clear.
    size_t refused() const { return refusedCount; }

    // The bytes one entry adds to a saved list serialised as XML; -1 when it cannot be serialised.
    static int64_t savedSize (CFTypeRef entry);

private:
    struct Entry
    {
        std::string uid;   // empty for unreadable entries, which no uid names
        CFTypeRef value;
        int64_t size;      // bytes as saved
    };
    // Retains and adds an entry to `to` unless it would pass the size bound.
    bool admit (std::vector<Entry>& to, const std::string& uid, CFTypeRef entry);

    std::vector<Entry> readable, unreadable;
    int64_t bytes = 0;
    size_t refusedCount = 0;
};

} // namespace tolvane_dynamic
