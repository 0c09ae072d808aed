#include "UnplacedEntries.h"
#include <algorithm>

namespace tolvane_dynamic {

UnplacedEntries::~UnplacedEntries() { clear(); }

void UnplacedEntries::clear()
{
    for (auto& e : entries)
        CFRelease (e.second);
    entries.clear();
}

void UnplacedEntries::keep (const std::string& uid, CFDictionaryRef entry)
{
    CFRetain (entry);
    entries.emplace_back (uid, entry);
}

void UnplacedEntries::drop (const std::string& uid)
{
    // Partitioned rather than removed, so the dropped entries are still there to be released.
    const auto gone = std::stable_partition (entries.begin(), entries.end(), [&uid] (const auto& e) { return e.first != uid; });
    for (auto e = gone; e != entries.end(); ++e)
        CFRelease (e->second);
    entries.erase (gone, entries.end());
}

void UnplacedEntries::appendTo (CFMutableArrayRef list) const
{
    for (const auto& e : entries)
        CFArrayAppendValue (list, e.second);
}

} // namespace tolvane_dynamic
