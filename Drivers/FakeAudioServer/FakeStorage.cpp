/*
 * Turns property lists into XML text on a write and parses that text on a read, so storage and
 * caller share no object. One mutex guards the map, the write counter and the failure switch.
 */
#include "FakeStorage.h"

namespace fakehost {

CFPropertyListRef FakeStorage::copy (const std::string& key) const
{
    std::lock_guard<std::mutex> g (lock);
    auto it = values.find (key);
    if (it == values.end())
        return nullptr;
    // Core Foundation's create rule applies to the result: the caller owns it and must release it.
    CFDataRef data = CFDataCreate (nullptr, reinterpret_cast<const UInt8*> (it->second.data()), (CFIndex) it->second.size());
    CFPropertyListRef value = CFPropertyListCreateWithData (nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease (data);
    return value;
}

bool FakeStorage::write (const std::string& key, CFPropertyListRef value)
{
    std::lock_guard<std::mutex> g (lock);
    // Counted before the checks below, so refused writes count too.
    ++writes;
    if (failing || value == nullptr)
        return false;
    CFDataRef data = CFPropertyListCreateData (nullptr, value, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    // Returning before the assignment keeps the key's earlier value.
    if (data == nullptr)
        return false;
    values[key].assign (reinterpret_cast<const char*> (CFDataGetBytePtr (data)), (size_t) CFDataGetLength (data));
    CFRelease (data);
    return true;
}

void FakeStorage::remove (const std::string& key)
{
    std::lock_guard<std::mutex> g (lock);
    values.erase (key);
}

int FakeStorage::writeCount() const
{
    std::lock_guard<std::mutex> g (lock);
    return writes;
}

void FakeStorage::failWrites (bool fail)
{
    std::lock_guard<std::mutex> g (lock);
    failing = fail;
}

} // namespace fakehost
