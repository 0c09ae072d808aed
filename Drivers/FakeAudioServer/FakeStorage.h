#pragma once
// The host's key-value storage for a driver. It lives apart from the server so that a test can
// unload a driver and load it again with what it stored.
#include <corefoundation/CoreFoundation.h>
#include <map>
#include <mutex>
#include <string>

namespace fakehost {

class FakeStorage
{
public:
    FakeStorage() = default;
    ~FakeStorage();
    FakeStorage (const FakeStorage&) = delete;
    FakeStorage& operator= (const FakeStorage&) = delete;

    // A new reference to the stored value, or null.
    CFPropertyListRef copy (const std::string& key) const;
    // Stores a value (retained); answers false when writes are made to fail.
    bool write (const std::string& key, CFPropertyListRef value);
    // Removes a value.
    void remove (const std::string& key);
    // Number of writes since creation (failed ones included).
    int writeCount() const;
    // Makes every later write fail (nothing is stored) while set.
    void failWrites (bool fail);

private:
    mutable std::mutex lock;
    std::map<std::string, CFPropertyListRef> values;
    int writes = 0;
    bool failing = false;
};

} // namespace fakehost
