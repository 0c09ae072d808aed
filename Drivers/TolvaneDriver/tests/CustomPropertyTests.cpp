// Custom device properties for both configurations: the list, reads, rename, volumes and routing.
#include "DriverFixture.h"
#include <string>
#include <vector>

namespace drivertest {
namespace {

// Builds an array of dictionaries from key/value pairs; the caller releases it.
CFArrayRef arrayOf (const std::vector<std::vector<std::pair<const char*, CFTypeRef>>>& dicts)
{
    // The type callbacks make the containers retain what they are given, so callers keep, and must
    // release, their own references to the values.
    CFMutableArrayRef list = CFArrayCreateMutable (nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& entries : dicts)
    {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        for (const auto& [key, value] : entries)
            CFDictionarySetValue (d, TolCFConstantString (key), value);
        CFArrayAppendValue (list, d);
        CFRelease (d);
    }
    return list;
}

// The helpers read the name by two routes, the name of object 3 and item 0 of the selector
// control, object 7. Both are needed because a rename can change one and not the other, as
// RenameTable shows.
class Custom : public FixedDriver
{
protected:
    std::string deviceName()
    {
        CFStringRef s = nullptr;
        EXPECT_EQ (server.get (3, kAudioObjectPropertyName, s), 0);
        // The pointer belongs to the string, so the text is copied before the release.
        std::string out = CFStringGetCStringPtr (s, kCFStringEncodingUTF8);
        CFRelease (s);
        return out;
    }

    std::string itemName()
    {
        // The item index travels as a 4-byte qualifier and selects whose name is returned.
        const UInt32 item = 0;
        CFStringRef s = nullptr;
        UInt32 size = 0;
        EXPECT_EQ (server.getData (7, kAudioSelectorControlPropertyItemName, 8, &s, size, kAudioObjectPropertyScopeGlobal, 4, &item), 0);
        std::string out = CFStringGetCStringPtr (s, kCFStringEncodingUTF8);
        CFRelease (s);
        return out;
    }

    OSStatus setList (const char* selector, CFTypeRef value)
    {
        // tolFourCC takes an array of five characters, so the pointer is cast back to one. A
        // selector must therefore be a literal of exactly four characters and its NUL.
        return server.set (3, tolFourCC (*reinterpret_cast<const char (*)[5]> (selector)), value);
    }
};

TEST_P (Custom, ListAndReads)
{
    AudioServerPlugInCustomPropertyInfo list[8] {};
    UInt32 size = 0;
    ASSERT_EQ (server.getData (3, kAudioObjectPropertyCustomPropertyInfoList, sizeof list, list, size), 0);
    // Eight entries of three 4-byte fields: 8 * 12 = 96. The loop below also fixes their order.
    ASSERT_EQ (size, 96u);
    const char* expected[] = { "apsv", "clad", "clrm", "csio", "csti", "rout", "rnam", "clrb" };
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (list[i].mSelector, tolFourCC (*reinterpret_cast<const char (*)[5]> (expected[i])));
        EXPECT_EQ (list[i].mPropertyDataType, tolFourCC ("plst"));
        EXPECT_EQ (list[i].mQualifierDataType, 0u);
    }
    // A short buffer receives whole entries only: 50 bytes hold four of 12, so the size comes back
    // as 48.
    ASSERT_EQ (server.getData (3, kAudioObjectPropertyCustomPropertyInfoList, 50, list, size), 0);
    EXPECT_EQ (size, 48u);

    for (const char* sel : expected)
    {
        const auto s = tolFourCC (*reinterpret_cast<const char (*)[5]> (sel));
        // A non-null start value shows that the driver itself wrote the null.
        CFPropertyListRef value = kCFBooleanTrue;
        ASSERT_EQ (server.getData (3, s, 8, &value, size), 0) << sel;
        EXPECT_EQ (size, 8u);
        EXPECT_EQ (value, nullptr);
        // The value is an 8-byte pointer, so a buffer one byte shorter is refused.
        EXPECT_EQ (server.getData (3, s, 7, &value, size), kSize) << sel;
    }
}

TEST_P (Custom, SetChecks)
{
    CFArrayRef empty = CFArrayCreate (nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
    // An empty dictionary stands for the wrong container type; it holds nothing, so it needs no
    // callbacks.
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable (nullptr, 0, nullptr, nullptr);
    // These four refuse a set even when the value is an array of the right size.
    for (const char* sel : { "clad", "clrm", "csio", "csti" })
        EXPECT_EQ (setList (sel, empty), kWho) << sel;
    // These three accept an empty array as a set that changes nothing, but refuse a dictionary, a
    // null value and a wrong size.
    for (const char* sel : { "apsv", "rout", "rnam" })
    {
        EXPECT_EQ (setList (sel, empty), 0) << sel;
        EXPECT_EQ (setList (sel, dict), kNope) << sel;
        EXPECT_EQ (setList (sel, (CFTypeRef) nullptr), kNope) << sel;
        EXPECT_EQ (server.setData (3, tolFourCC (*reinterpret_cast<const char (*)[5]> (sel)), 4, &empty), kSize) << sel;
    }
    // Unlike the three above, this selector accepts a dictionary; its size is still checked.
    EXPECT_EQ (setList ("clrb", dict), 0);
    EXPECT_EQ (server.setData (3, tolFourCC ("clrb"), 7, &empty), kSize);
    // None of the accepted sets may notify, not even a rename with an empty list.
    EXPECT_TRUE (server.notifications().empty());
    CFRelease (empty);
    CFRelease (dict);
}

TEST_P (Custom, VolumesAndRoutingForUnknownClientsChangeNothing)
{
    const int32_t five = 5;
    const float half = 0.5f;
    CFNumberRef cid = CFNumberCreate (nullptr, kCFNumberSInt32Type, &five);
    CFNumberRef vol = CFNumberCreate (nullptr, kCFNumberFloat32Type, &half);
    // The second dictionary has no client id. Incomplete entries do not make the set fail.
    CFArrayRef volumes = arrayOf ({ { { "cid", cid }, { "vol", vol } }, { { "vol", vol } } });
    // Neither route is complete: the first lacks "rt2", the second lacks both "cid" and "rt1".
    CFArrayRef routes = arrayOf ({ { { "cid", cid }, { "rt1", cid } }, { { "rt2", cid } } });
    EXPECT_EQ (setList ("apsv", volumes), 0);
    EXPECT_EQ (setList ("rout", routes), 0);
    EXPECT_TRUE (server.notifications().empty());
    // The casts give the objects one common type, which the braced list needs.
    for (CFTypeRef o : { (CFTypeRef) cid, (CFTypeRef) vol, (CFTypeRef) volumes, (CFTypeRef) routes })
        CFRelease (o);
}

TEST_P (Custom, RenameTable)
{
    EXPECT_EQ (deviceName(), GetParam().defaultName);
    EXPECT_EQ (itemName(), GetParam().defaultName);

    CFStringRef first = CFStringCreateWithCString (nullptr, "Studio Loop", kCFStringEncodingUTF8);
    // The additional "uid" key has no effect on the rename.
    CFArrayRef one = arrayOf ({ { { "nam", first }, { "uid", CFSTR ("anything") } } });
    ASSERT_EQ (setList ("rnam", one), 0);
    EXPECT_EQ (deviceName(), "Studio Loop");
    EXPECT_EQ (itemName(), "Studio Loop");
    EXPECT_EQ (countNotes (3, kAudioObjectPropertyName), 1);
    EXPECT_EQ (server.notifications().back().addresses[0].mScope, kAudioObjectPropertyScopeGlobal);

    // Two dictionaries: two notices, the last name wins; a dictionary without a string name is skipped.
    CFStringRef a = CFStringCreateWithCString (nullptr, "A", kCFStringEncodingUTF8);
    CFStringRef b = CFStringCreateWithCString (nullptr, "B", kCFStringEncodingUTF8);
    // The middle dictionary holds a boolean where the name belongs, so it must be skipped without
    // stopping the one after it.
    CFArrayRef two = arrayOf ({ { { "nam", a } }, { { "nam", kCFBooleanTrue } }, { { "nam", b } } });
    // Without clearing, the notice from the first rename would make the count below 3.
    server.clearNotifications();
    ASSERT_EQ (setList ("rnam", two), 0);
    EXPECT_EQ (deviceName(), "B");
    EXPECT_EQ (countNotes (3, kAudioObjectPropertyName), 2);

    // A name with no ASCII form keeps the text ('lnam') but not the string ('scin').
    CFStringRef accented = CFStringCreateWithCString (nullptr, "Caf\xC3\xA9", kCFStringEncodingUTF8);
    CFArrayRef third = arrayOf ({ { { "nam", accented } } });
    ASSERT_EQ (setList ("rnam", third), 0);
    // The two routes now differ: the device name stays at the last ASCII name, while the item name
    // takes the accented text.
    EXPECT_EQ (deviceName(), "B");
    EXPECT_EQ (itemName(), "Caf\xC3\xA9");

    // A 255-character ASCII name does not fit the 255-byte buffer with its NUL; 254 does.
    CFStringRef longName = CFStringCreateWithCString (nullptr, std::string (255, 'x').c_str(), kCFStringEncodingUTF8);
    CFStringRef fits = CFStringCreateWithCString (nullptr, std::string (254, 'y').c_str(), kCFStringEncodingUTF8);
    CFArrayRef tooLong = arrayOf ({ { { "nam", longName } } });
    CFArrayRef justFits = arrayOf ({ { { "nam", fits } } });
    // The set reports success although the name does not fit, so only the unchanged device name
    // shows that it was not taken.
    ASSERT_EQ (setList ("rnam", tooLong), 0);
    EXPECT_EQ (deviceName(), "B");
    ASSERT_EQ (setList ("rnam", justFits), 0);
    EXPECT_EQ (deviceName(), std::string (254, 'y'));

    // 'lchn' never uses a renamed name.
    const AudioObjectPropertyAddress element { kAudioObjectPropertyElementName, kAudioObjectPropertyScopeGlobal, 1 };
    CFStringRef e = nullptr;
    UInt32 size = 0;
    ASSERT_EQ (calls().GetPropertyData (drv(), 3, 0, &element, 0, nullptr, 8, &size, &e), 0);
    // The device is named with 254 letters y at this point, yet the element name is still built
    // from the configured default.
    EXPECT_EQ (std::string (CFStringGetCStringPtr (e, kCFStringEncodingUTF8)), std::string (GetParam().defaultName) + ": 1");
    CFRelease (e);

    // The arrays hold references of their own, so the strings and the arrays made here are both
    // released.
    for (CFTypeRef o : { (CFTypeRef) first, (CFTypeRef) one, (CFTypeRef) a, (CFTypeRef) b, (CFTypeRef) two, (CFTypeRef) accented,
                         (CFTypeRef) third, (CFTypeRef) longName, (CFTypeRef) fits, (CFTypeRef) tooLong, (CFTypeRef) justFits })
        CFRelease (o);
}

INSTANTIATE_TEST_SUITE_P (Fixed, Custom, ::testing::Values (kDovrin32, kVideoChat), printConfig);

} // namespace
} // namespace drivertest
