#pragma once
// The host's key-value storage for a driver. Like the server's, it keeps a serialised copy (an
// XML property list) of what the driver stores, never the driver's object, and hands back a new
// object on every read. It lives apart from the server so that a test can unload a driver and
// load it again with what it stored.
#include <corefoundation/CoreFoundation.h>
#include <map>
#include <mutex>
#include <string>

namespace fakehost {

class FakeStorage
{
public:
    FakeStorage() = default;
    FakeStorage (const FakeStorage&) = delete;
    FakeStorage& operator= (const FakeStorage&) = delete;

    // A new object read from the stored copy, or null.
    CFPropertyListRef copy (const std::string& key) const;
    // Stores a serialised copy of a value; answers false, storing nothing, when writes are made
    // to fail or the value is not a property list.
    bool write (const std::string& key, CFPropertyListRef value);
    // Removes a value.
    void remove (const std::string& key);
    // Number of writes since creation (failed ones included).
    int writeCount() const;
    // Makes every later write fail (nothing is stored) while set.
    void failWrites (bool fail);

private:
    mutable std::mutex lock;
    std::map<std::string, std::string> values;   // XML property lists
    int writes = 0;
    bool failing = false;
};

} // namespace fakehost
