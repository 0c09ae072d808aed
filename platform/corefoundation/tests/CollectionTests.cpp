// Arrays, dictionaries, data, URLs and bundles: semantics and balanced reference counts.
#include <corefoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <testkit/TempDir.h>
#include <sys/stat.h>

namespace {

struct Collections : ::testing::Test
{
    // Taken afresh for each test, as the fixture is constructed before the test body runs.
    // Constant strings and the two booleans are not counted, so a test may use CFSTR for the first
    // time without upsetting the balance.
    CFIndex before = TolCFLiveObjectCount();
    void TearDown() override { EXPECT_EQ (TolCFLiveObjectCount(), before) << "objects leaked or freed twice"; }
};

CFStringRef str (const char* s) { return CFStringCreateWithCString (nullptr, s, kCFStringEncodingUTF8); }

TEST_F (Collections, ArrayRetainsWhatItHoldsAndReleasesOnRemoval)
{
    CFStringRef a = str ("a");
    CFMutableArrayRef arr = CFArrayCreateMutable (nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue (arr, a);
    CFArrayAppendValue (arr, a);
    // One reference from creation and one for each of the two slots: the same object may be held
    // twice, and each slot retains it separately.
    EXPECT_EQ (CFGetRetainCount (a), 3);
    EXPECT_EQ (CFArrayGetCount (arr), 2);
    EXPECT_EQ (CFArrayGetValueAtIndex (arr, 1), a);
    EXPECT_EQ (CFArrayGetValueAtIndex (arr, 2), nullptr);
    EXPECT_EQ (CFArrayGetValueAtIndex (arr, -1), nullptr);
    CFArrayRemoveValueAtIndex (arr, 0);
    EXPECT_EQ (CFGetRetainCount (a), 2);
    // Null is dropped without taking a slot, so the count stays at the 1 left by the removal.
    CFArrayAppendValue (arr, nullptr);   // ignored
    EXPECT_EQ (CFArrayGetCount (arr), 1);
    // Freeing the array gives up the reference of its remaining slot, which takes `a` from 2 back
    // to the creator's 1.
    CFRelease (arr);
    EXPECT_EQ (CFGetRetainCount (a), 1);
    CFRelease (a);
}

TEST_F (Collections, ImmutableArraysAndEquality)
{
    CFStringRef x = str ("x");
    const void* values[] = { x, kCFBooleanTrue };
    CFArrayRef a = CFArrayCreate (nullptr, values, 2, &kCFTypeArrayCallBacks);
    CFArrayRef b = CFArrayCreate (nullptr, values, 2, &kCFTypeArrayCallBacks);
    EXPECT_TRUE (CFEqual (a, b));
    // The cast only satisfies the compiler. Mutability is a property of the object itself, so the
    // append does nothing and the count stays at 2.
    CFArrayAppendValue (const_cast<CFMutableArrayRef> (a), x);   // not mutable: ignored
    EXPECT_EQ (CFArrayGetCount (a), 2);
    // The copy has its own slots: appending to `c` makes it differ from `a`, and emptying it later
    // leaves `a` as it was.
    CFMutableArrayRef c = CFArrayCreateMutableCopy (nullptr, 0, a);
    CFArrayAppendValue (c, x);
    EXPECT_FALSE (CFEqual (a, c));
    CFArrayRemoveAllValues (c);
    EXPECT_EQ (CFArrayGetCount (c), 0);
    // A single null value refuses the whole array. The reference count of `x` must come out even
    // here too, or the check in TearDown fails.
    const void* withNull[] = { x, nullptr };
    EXPECT_EQ (CFArrayCreate (nullptr, withNull, 2, &kCFTypeArrayCallBacks), nullptr);
    CFRelease (a);
    CFRelease (b);
    CFRelease (c);
    CFRelease (x);
}

TEST_F (Collections, DictionaryKeysCompareByContent)
{
    CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                          &kCFTypeDictionaryValueCallBacks);
    CFStringRef key = str ("cid");
    CFStringRef v1 = str ("one");
    CFStringRef v2 = str ("two");
    CFDictionarySetValue (d, key, v1);
    // CFSTR gives a different object with the same text. Replacing releases v1, which drops to 1,
    // and retains v2, which rises to 2. The key stored first stays in place, so `key` keeps its
    // count of 2.
    CFDictionarySetValue (d, CFSTR ("cid"), v2);   // same key by content: replaces
    EXPECT_EQ (CFDictionaryGetCount (d), 1);
    EXPECT_EQ (CFDictionaryGetValue (d, key), v2);
    EXPECT_EQ (CFGetRetainCount (v1), 1);
    EXPECT_EQ (CFGetRetainCount (v2), 2);
    EXPECT_EQ (CFGetRetainCount (key), 2);
    EXPECT_TRUE (CFDictionaryContainsKey (d, CFSTR ("cid")));
    EXPECT_FALSE (CFDictionaryContainsKey (d, CFSTR ("vol")));
    EXPECT_EQ (CFDictionaryGetValue (d, CFSTR ("vol")), nullptr);
    EXPECT_EQ (CFDictionaryGetValue (nullptr, key), nullptr);

    const void* keys[1];
    const void* values[1];
    CFDictionaryGetKeysAndValues (d, keys, values);
    // Pointer comparison on purpose: it shows that the original key object is still held, not the
    // constant used for the replacement.
    EXPECT_EQ (keys[0], key);
    EXPECT_EQ (values[0], v2);

    const void* k2[] = { CFSTR ("cid") };
    const void* vv[] = { v2 };
    CFDictionaryRef frozen = CFDictionaryCreate (nullptr, k2, vv, 1, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
    // The two dictionaries hold different key objects, and one is mutable while the other is not;
    // equality looks at the content alone.
    EXPECT_TRUE (CFEqual (frozen, d));
    CFDictionarySetValue (const_cast<CFMutableDictionaryRef> (frozen), key, v1);   // not mutable: ignored
    EXPECT_EQ (CFDictionaryGetValue (frozen, key), v2);

    // Removal through an equal key releases the key object that was stored, so `key` falls from 2
    // to 1.
    CFDictionaryRemoveValue (d, CFSTR ("cid"));
    EXPECT_EQ (CFDictionaryGetCount (d), 0);
    EXPECT_EQ (CFGetRetainCount (key), 1);
    CFRelease (frozen);
    CFRelease (d);
    CFRelease (key);
    CFRelease (v1);
    CFRelease (v2);
}

TEST_F (Collections, NumberKeysFollowNumberEquality)
{
    // Null callbacks are accepted, and keys are still compared by content.
    CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, nullptr, nullptr);
    const int32_t five = 5;
    const double fiveD = 5.0;
    CFNumberRef a = CFNumberCreate (nullptr, kCFNumberSInt32Type, &five);
    CFNumberRef b = CFNumberCreate (nullptr, kCFNumberFloat64Type, &fiveD);
    CFDictionarySetValue (d, a, kCFBooleanTrue);
    // An integer 5 and a float 5.0 are equal as numbers, so they must also hash alike or this
    // lookup would miss the entry stored under `a`.
    EXPECT_EQ (CFDictionaryGetValue (d, b), kCFBooleanTrue);
    CFRelease (a);
    CFRelease (b);
    CFRelease (d);
}

TEST_F (Collections, DataCopiesItsBytes)
{
    UInt8 bytes[] = { 1, 2, 3 };
    CFDataRef d = CFDataCreate (nullptr, bytes, 3);
    // Changing the source after creation shows whether the object copied the bytes: its first byte
    // has to remain 1.
    bytes[0] = 9;
    EXPECT_EQ (CFDataGetLength (d), 3);
    EXPECT_EQ (CFDataGetBytePtr (d)[0], 1);
    EXPECT_EQ (CFDataCreate (nullptr, nullptr, 2), nullptr);
    CFRelease (d);
}

TEST_F (Collections, BundleReadsItsInfoAndFindsResources)
{
    testkit::TempDir dir ("tolvane-cf-bundle");
    const std::string root = dir.file ("Probe.driver");
    ::mkdir (root.c_str(), 0700);
    ::mkdir ((root + "/Contents").c_str(), 0700);
    ::mkdir ((root + "/Contents/Resources").c_str(), 0700);
    ASSERT_TRUE (testkit::writeFile (root + "/Contents/Resources/Icon.icns", "icns"));
    ASSERT_TRUE (testkit::writeFile (root + "/Contents/Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleIdentifier</key><string>com.pellavo.test.probe</string>"
        "<key>CFBundleExecutable</key><string>Probe</string></dict></plist>"));

    CFStringRef path = str (root.c_str());
    CFURLRef url = CFURLCreateWithFileSystemPath (nullptr, path, kCFURLPOSIXPathStyle, true);
    CFBundleRef bundle = CFBundleCreate (nullptr, url);
    // Stops the test at once on failure, since everything after it needs an open bundle.
    ASSERT_NE (bundle, nullptr);
    EXPECT_TRUE (CFEqual (CFBundleGetIdentifier (bundle), CFSTR ("com.pellavo.test.probe")));
    // The lookup answers the very same object without retaining it, so there is nothing extra to
    // release.
    EXPECT_EQ (CFBundleGetBundleWithIdentifier (CFSTR ("com.pellavo.test.probe")), bundle);

    struct Case { const char* name; const char* type; bool found; };
    // The cases cover a full file name with no type, a name and type joined with a dot, and a file
    // that does not exist.
    for (const Case& c : { Case { "Icon.icns", nullptr, true }, Case { "Icon", "icns", true }, Case { "Missing.icns", nullptr, false } })
    {
        CFStringRef n = str (c.name);
        CFStringRef t = c.type != nullptr ? str (c.type) : nullptr;
        CFURLRef r = CFBundleCopyResourceURL (bundle, n, t, nullptr);
        EXPECT_EQ (r != nullptr, c.found) << c.name;
        // `r` is null for the missing file and `t` is null where no type is given; CFRelease
        // ignores null, so no branches are needed.
        CFRelease (r);
        CFRelease (n);
        CFRelease (t);
    }

    CFURLRef exe = CFBundleCopyExecutableURL (bundle);
    CFStringRef exePath = CFURLCopyFileSystemPath (exe, kCFURLPOSIXPathStyle);
    // No Contents/Linux folder was created, so the path is built from the plist's
    // CFBundleExecutable alone, without looking for the file.
    EXPECT_EQ (std::string (CFStringGetCStringPtr (exePath, kCFStringEncodingUTF8)), root + "/Contents/Linux/Probe");

    CFRelease (exePath);
    CFRelease (exe);
    CFRelease (bundle);
    // The release above was the last one and takes the bundle out of the identifier lookup, even
    // though `url` and `path` are still held.
    EXPECT_EQ (CFBundleGetBundleWithIdentifier (CFSTR ("com.pellavo.test.probe")), nullptr);
    CFRelease (url);
    CFRelease (path);
}

TEST_F (Collections, BundleWithoutInfoOrWithEscapingExecutable)
{
    testkit::TempDir dir ("tolvane-cf-bundle");
    const std::string root = dir.file ("Bad.driver");
    ::mkdir (root.c_str(), 0700);
    CFStringRef path = str (root.c_str());
    CFURLRef url = CFURLCreateWithFileSystemPath (nullptr, path, kCFURLPOSIXPathStyle, true);
    // The folder exists but has no Info.plist yet. The same URL is used again below, once the file
    // has been written.
    EXPECT_EQ (CFBundleCreate (nullptr, url), nullptr);
    ::mkdir ((root + "/Contents").c_str(), 0700);
    ASSERT_TRUE (testkit::writeFile (root + "/Contents/Info.plist",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
        "<string>../../evil</string></dict></plist>"));
    CFBundleRef bundle = CFBundleCreate (nullptr, url);
    // This plist has no CFBundleIdentifier, and the bundle opens all the same.
    ASSERT_NE (bundle, nullptr);
    // From Contents/Linux the name "../../evil" would climb to the bundle folder itself, so no URL
    // is made. The bundle stays usable; only this query answers null.
    EXPECT_EQ (CFBundleCopyExecutableURL (bundle), nullptr);
    CFRelease (bundle);
    CFRelease (url);
    CFRelease (path);
}

} // namespace
