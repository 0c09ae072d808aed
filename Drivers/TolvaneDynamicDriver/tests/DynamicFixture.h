/*
 * Gives each test a loaded driver and the helpers to talk to it through the fake server's property
 * calls. SetUp points the driver at a temporary folder and switches to the test clock and manual
 * queue before loading, and TearDown unloads before undoing that. Tests send request lists with
 * batch(), let the queued work through with performRequests(), then compare what drvl(), text()
 * and countNotes() report or what readSavedFile() finds on disk. The folder and storage belong to
 * the fixture, so both outlive the server that reload() replaces.
 */
#pragma once
// The dynamic driver loaded into the fake audio server with a private shared folder, the manual
// clock and the manual queue.
#include <FakeAudioServer.h>
#include <system/DetachedTasks.h>
#include <system/Dispatch.h>
#include <system/HostTime.h>
#include <testkit/TempDir.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace dyntest {

inline std::string bundlePath() { return std::string (TOLVANE_DRIVERS_DIR) + "/TolvaneDovrinDynamicDriver.driver"; }

// One device request: name, uid, channels, rate.
struct Request
{
    // The fields are filled in this order by brace lists, so { "Gone", "gone" } is still sent with
    // nch 2 and smrt 44100. To leave a key out of the dictionary, its flag must be cleared; nam
    // has no flag and is sent even when empty.
    std::string nam, uid;
    int32_t nch = 2;
    double smrt = 44100;
    bool withNch = true, withSmrt = true, withUid = true;
};

// A CFArray of request dictionaries (the caller releases it).
inline CFArrayRef requests (const std::vector<Request>& list)
{
    CFMutableArrayRef a = CFArrayCreateMutable (nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& r : list)
    {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFStringRef nam = CFStringCreateWithCString (nullptr, r.nam.c_str(), kCFStringEncodingUTF8);
        CFStringRef uid = CFStringCreateWithCString (nullptr, r.uid.c_str(), kCFStringEncodingUTF8);
        // The number type must match the field's width, since CFNumberCreate reads through the
        // pointer: 32 bits for nch, a double for smrt.
        CFNumberRef nch = CFNumberCreate (nullptr, kCFNumberSInt32Type, &r.nch);
        CFNumberRef smrt = CFNumberCreate (nullptr, kCFNumberFloat64Type, &r.smrt);
        CFDictionarySetValue (d, CFSTR ("nam"), nam);
        if (r.withUid) CFDictionarySetValue (d, CFSTR ("uid"), uid);
        if (r.withNch) CFDictionarySetValue (d, CFSTR ("nch"), nch);
        if (r.withSmrt) CFDictionarySetValue (d, CFSTR ("smrt"), smrt);
        CFArrayAppendValue (a, d);
        // The array retains the dictionary and the dictionary retains its values, so dropping the
        // local references leaves the array as the owner. Values whose flag is off were created
        // too and are released here as well.
        for (CFTypeRef o : { (CFTypeRef) d, (CFTypeRef) nam, (CFTypeRef) uid, (CFTypeRef) nch, (CFTypeRef) smrt })
            CFRelease (o);
    }
    return a;
}

class DynamicDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv ("TOLVANE_SHARED_FOLDER", shared.path().c_str(), 1);
        // The clock and queue switches outlive the fixture object, so they are set before the
        // driver loads and TearDown has to reset them for the next test.
        tolvane_hosttime_use_test_clock (true);
        tolvane_dispatch_set_manual (true);
        load();
    }

    void TearDown() override
    {
        tolvane_tasks_wait (10000);
        EXPECT_TRUE (server->unload()) << "the module stayed loaded";
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE (server->failures().empty()) << server->failures().front();
        tolvane_dispatch_set_manual (false);
        tolvane_hosttime_use_test_clock (false);
        ::unsetenv ("TOLVANE_SHARED_FOLDER");
    }

    void load()
    {
        // A new server is built on the same storage object each time, so a reload sees what the
        // previous server left there.
        server = std::make_unique<fakehost::FakeAudioServer> (storage);
        std::string error;
        ASSERT_TRUE (server->load (bundlePath(), error)) << error;
        tolvane_tasks_wait (10000);
    }

    void reload()
    {
        // Background tasks get time to finish before the module is unloaded. If the unload fails,
        // the assertion returns from here and load() is not called.
        tolvane_tasks_wait (10000);
        ASSERT_TRUE (server->unload());
        load();
    }

    // Both accessors go through the current server object, which load() replaces, so ask again
    // after a reload.
    AudioServerPlugInDriverRef drv() const { return server->driver(); }
    const AudioServerPlugInDriverInterface& calls() const { return server->calls(); }

    // Sets a batch selector on `device` with a request list.
    OSStatus batch (const char (&selector)[5], const std::vector<Request>& list, AudioObjectID device = 3)
    {
        CFArrayRef a = requests (list);
        // The char[5] parameter accepts a four-character literal plus its terminator; other
        // lengths do not compile.
        const OSStatus s = server->set (device, tolFourCC (selector), a);
        CFRelease (a);
        return s;
    }

    std::vector<UInt32> deviceList()
    {
        std::vector<UInt32> ids (256);
        UInt32 size = 0;
        EXPECT_EQ (server->getData (1, kAudioPlugInPropertyDeviceList, (UInt32) ids.size() * 4, ids.data(), size), 0);
        // The size comes back in bytes and an id takes 4, so 12 bytes leave 3 ids of the 256
        // slots.
        ids.resize (size / 4);
        return ids;
    }

    std::string text (AudioObjectID object, AudioObjectPropertySelector selector)
    {
        CFStringRef s = nullptr;
        if (server->get (object, selector, s) != 0)
            return "<error>";
        std::string out = CFStringGetCStringPtr (s, kCFStringEncodingUTF8);
        CFRelease (s);
        return out;
    }

    // The 'drvl' answer as (uid, name, channels, alive, hidden) rows.
    struct Row
    {
        std::string uid, name;
        int32_t channels;
        bool alive, hidden;
        bool operator== (const Row& o) const
        {
            // Lets whole row lists be compared with EXPECT_EQ, order included.
            return uid == o.uid && name == o.name && channels == o.channels && alive == o.alive && hidden == o.hidden;
        }
        // GoogleTest finds this by its name and prints a failed row as, for example, "a/A/6
        // hidden".
        friend void PrintTo (const Row& r, std::ostream* os)
        {
            *os << r.uid << "/" << r.name << "/" << r.channels << (r.alive ? "" : " off") << (r.hidden ? " hidden" : "");
        }
    };
    std::vector<Row> drvl()
    {
        CFArrayRef list = nullptr;
        EXPECT_EQ (server->get (3, tolFourCC ("drvl"), list), 0);
        std::vector<Row> rows;
        for (CFIndex i = 0; i < CFArrayGetCount (list); ++i)
        {
            auto d = static_cast<CFDictionaryRef> (CFArrayGetValueAtIndex (list, i));
            Row r {};
            r.uid = CFStringGetCStringPtr (static_cast<CFStringRef> (CFDictionaryGetValue (d, CFSTR ("uid"))), kCFStringEncodingUTF8);
            r.name = CFStringGetCStringPtr (static_cast<CFStringRef> (CFDictionaryGetValue (d, CFSTR ("nam"))), kCFStringEncodingUTF8);
            CFNumberGetValue (static_cast<CFNumberRef> (CFDictionaryGetValue (d, CFSTR ("nch"))), kCFNumberSInt32Type, &r.channels);
            r.alive = CFBooleanGetValue (static_cast<CFBooleanRef> (CFDictionaryGetValue (d, CFSTR ("liv"))));
            r.hidden = CFBooleanGetValue (static_cast<CFBooleanRef> (CFDictionaryGetValue (d, CFSTR ("hid"))));
            rows.push_back (r);
        }
        // The dictionaries and strings read above are borrowed from the list, so it is released
        // only after their text has been copied into the rows.
        CFRelease (list);
        return rows;
    }

    // Counts matching addresses, not notifications: one notification naming the selector twice
    // adds 2.
    int countNotes (AudioObjectID object, AudioObjectPropertySelector selector)
    {
        int n = 0;
        for (const auto& note : server->notifications())
            for (const auto& a : note.addresses)
                n += note.object == object && a.mSelector == selector;
        return n;
    }

    // Lets the driver's queued requests reach the host, which performs them as the server does
    // (with the device's IO stopped when it runs); the statuses of the changes performed.
    std::vector<OSStatus> performRequests()
    {
        tolvane_dispatch_drain();
        return server->performConfigurationChanges();
    }

    std::string savedFile() const { return shared.file ("TolvaneDevices/com.pellavo.dovrin.plist"); }

    // The list in the saved file (the caller releases it), or null when there is none.
    CFPropertyListRef readSavedFile() const
    {
        const std::string xml = testkit::readFile (savedFile());
        CFDataRef data = CFDataCreate (nullptr, reinterpret_cast<const UInt8*> (xml.data()), (CFIndex) xml.size());
        CFPropertyListRef list = CFPropertyListCreateWithData (nullptr, data, 0, nullptr, nullptr);
        CFRelease (data);
        return list;
    }

    testkit::TempDir shared { "tolvane-dyn" };
    std::shared_ptr<fakehost::FakeStorage> storage = std::make_shared<fakehost::FakeStorage>();
    // Declared last so that it is destroyed first, while the storage and the folder still exist.
    std::unique_ptr<fakehost::FakeAudioServer> server;
};

} // namespace dyntest
