#include "UnplacedEntries.h"
#include "DynamicConfig.h"
#include <algorithm>

namespace tolvane_dynamic {

namespace {

// The length of a list of `count` copies of `entry` serialised as XML; -1 when it cannot be.
int64_t xmlLength (CFTypeRef entry, CFIndex count)
{
    std::vector<const void*> items ((size_t) count, entry);
    CFArrayRef list = CFArrayCreate (nullptr, items.data(), count, &kCFTypeArrayCallBacks);
    CFDataRef xml = CFPropertyListCreateData (nullptr, list, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    CFRelease (list);
    if (xml == nullptr)
        return -1;
    const int64_t length = CFDataGetLength (xml);
    CFRelease (xml);
    return length;
}

} // namespace

UnplacedEntries::~UnplacedEntries() { clear(); }

int64_t UnplacedEntries::savedSize (CFTypeRef entry)
{
    // Each element adds the same bytes wherever it stands in the list; what a list of one adds
    // besides its element (header, array tags) is the same for every element.
    static const int64_t listOverhead = [] {
        const int64_t one = xmlLength (kCFBooleanTrue, 1), two = xmlLength (kCFBooleanTrue, 2);
        return one - (two - one);
    }();
    const int64_t length = xmlLength (entry, 1);
    return length < 0 ? -1 : length - listOverhead;
}

void UnplacedEntries::clear()
{
    for (auto* v : { &readable, &unreadable })
    {
        for (auto& e : *v)
            CFRelease (e.value);
        v->clear();
    }
    bytes = 0;
    refusedCount = 0;
}

bool UnplacedEntries::admit (std::vector<Entry>& to, const std::string& uid, CFTypeRef entry)
{
    const int64_t size = savedSize (entry);
    if (size < 0 || bytes + size > kMaxKeptEntryBytes)
    {
        ++refusedCount;
        return false;
    }
    bytes += size;
    CFRetain (entry);
    to.push_back ({ uid, entry, size });
    return true;
}

bool UnplacedEntries::keep (const std::string& uid, CFDictionaryRef entry) { return admit (readable, uid, entry); }

bool UnplacedEntries::keepUnreadable (CFTypeRef entry) { return admit (unreadable, {}, entry); }

void UnplacedEntries::drop (const std::string& uid)
{
    // Partitioned rather than removed, so the dropped entries are still there to be released.
    const auto gone = std::stable_partition (readable.begin(), readable.end(), [&uid] (const Entry& e) { return e.uid != uid; });
    for (auto e = gone; e != readable.end(); ++e)
    {
        bytes -= e->size;
        CFRelease (e->value);
    }
    readable.erase (gone, readable.end());
}

void UnplacedEntries::appendTo (CFMutableArrayRef list) const
{
    for (const auto* v : { &readable, &unreadable })
        for (const auto& e : *v)
            CFArrayAppendValue (list, e.value);
}

} // namespace tolvane_dynamic
