#include "FakeStorage.h"

namespace fakehost {

FakeStorage::~FakeStorage()
{
    for (auto& [key, value] : values)
        CFRelease (value);
}

CFPropertyListRef FakeStorage::copy (const std::string& key) const
{
    std::lock_guard<std::mutex> g (lock);
    auto it = values.find (key);
    return it != values.end() ? CFRetain (it->second) : nullptr;
}

bool FakeStorage::write (const std::string& key, CFPropertyListRef value)
{
    std::lock_guard<std::mutex> g (lock);
    ++writes;
    if (failing || value == nullptr)
        return false;
    CFRetain (value);
    auto it = values.find (key);
    if (it != values.end())
    {
        CFRelease (it->second);
        it->second = value;
    }
    else
        values.emplace (key, value);
    return true;
}

void FakeStorage::remove (const std::string& key)
{
    std::lock_guard<std::mutex> g (lock);
    auto it = values.find (key);
    if (it != values.end())
    {
        CFRelease (it->second);
        values.erase (it);
    }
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
