// Strings and numbers: creation, conversion tables, limits, equality and reference counts.
#include <corefoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>

namespace {

// Fixture that counts live library objects around one test. A test that forgets a CFRelease leaves
// the count above its starting value, and one release too many leaves it below, so each test here
// must balance its own creates and retains.
struct LiveObjectsCheck : ::testing::Test
{
    // Read while the fixture is built, before the test body runs. GoogleTest builds a new fixture
    // for each test, so counts don't carry over from one test to the next.
    CFIndex before = TolCFLiveObjectCount();
    void TearDown() override { EXPECT_EQ (TolCFLiveObjectCount(), before) << "objects leaked or freed twice"; }
};

using Strings = LiveObjectsCheck;
using Numbers = LiveObjectsCheck;

TEST_F (Strings, CreationTable)
{
    // `utf16` is the expected length in UTF-16 units, not bytes or characters: the five letters of
    // the third row take seven UTF-8 bytes but five units, while one four-byte character takes two
    // units.
    struct Case { std::string bytes; CFStringEncoding encoding; bool valid; CFIndex utf16; };
    // The literal is split before "e" because a hex escape takes in every hex digit after it, and
    // "e" would be read as part of \x9F.
    const Case cases[] = {
        { "", kCFStringEncodingUTF8, true, 0 },
        { "Tolvane Box", kCFStringEncodingASCII, true, 11 },
        { "Gr\xC3\xBC\xC3\x9F" "e", kCFStringEncodingUTF8, true, 5 },
        { "Gr\xC3\xBC\xC3\x9F" "e", kCFStringEncodingASCII, false, 0 },
        { "\xF0\x9F\x8E\xB5", kCFStringEncodingUTF8, true, 2 },       // one code point, a surrogate pair
        { "\xC3", kCFStringEncodingUTF8, false, 0 },                  // cut short
        { "\xC0\xAF", kCFStringEncodingUTF8, false, 0 },              // overlong
        { "\xED\xA0\x80", kCFStringEncodingUTF8, false, 0 },          // a lone surrogate
        { "\xF4\x90\x80\x80", kCFStringEncodingUTF8, false, 0 },      // beyond U+10FFFF
        { "\xFF", kCFStringEncodingUTF8, false, 0 },
    };
    for (const auto& c : cases)
    {
        CFStringRef s = CFStringCreateWithCString (nullptr, c.bytes.c_str(), c.encoding);
        EXPECT_EQ (s != nullptr, c.valid) << c.bytes;
        // A refused case gives null, so there is nothing to measure or release.
        if (s != nullptr)
        {
            EXPECT_EQ (CFStringGetLength (s), c.utf16) << c.bytes;
            EXPECT_EQ (CFGetTypeID (s), CFStringGetTypeID());
            CFRelease (s);
        }
    }
    // A null source and an unknown encoding are refused with null as well, so neither line owes a
    // release.
    EXPECT_EQ (CFStringCreateWithCString (nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ (CFStringCreateWithCString (nullptr, "x", 12345u), nullptr);
}

TEST_F (Strings, GetCStringNeedsRoomAndAnAsciiForm)
{
    CFStringRef s = CFStringCreateWithCString (nullptr, "abc", kCFStringEncodingUTF8);
    CFStringRef u = CFStringCreateWithCString (nullptr, "\xC3\xA9t\xC3\xA9", kCFStringEncodingUTF8);
    char buf[8];
    // `text` is what the buffer must hold afterwards, for refused calls too: "" means that a
    // failing call still wrote a terminator at the start.
    struct Case { CFStringRef s; CFIndex size; CFStringEncoding enc; bool ok; const char* text; };
    // The size must cover the terminator. "abc" needs 3 + 1 = 4 bytes; `u` has two two-byte
    // letters and a "t", so it needs 5 + 1 = 6, and size 5 fails.
    const Case cases[] = {
        { s, 4, kCFStringEncodingASCII, true, "abc" },
        { s, 3, kCFStringEncodingASCII, false, "" },   // no room for the NUL
        { s, 8, kCFStringEncodingUTF8, true, "abc" },
        { u, 8, kCFStringEncodingASCII, false, "" },
        { u, 6, kCFStringEncodingUTF8, true, "\xC3\xA9t\xC3\xA9" },
        { u, 5, kCFStringEncodingUTF8, false, "" },
        { nullptr, 8, kCFStringEncodingUTF8, false, "" },
    };
    for (const auto& c : cases)
    {
        // Refilled each round so that text from the case before cannot pass as this one's result.
        // It also leaves no NUL in the buffer, so a terminator found later must come from the
        // call.
        std::fill (std::begin (buf), std::end (buf), 'x');
        EXPECT_EQ ((bool) CFStringGetCString (c.s, buf, c.size, c.enc), c.ok);
        EXPECT_STREQ (buf, c.text);
    }
    // Without a buffer, or with size 0, there is no place even for the terminator, so only the
    // result is checked.
    EXPECT_FALSE (CFStringGetCString (s, nullptr, 8, kCFStringEncodingUTF8));
    EXPECT_FALSE (CFStringGetCString (s, buf, 0, kCFStringEncodingUTF8));
    // `u` holds letters outside ASCII, so no pointer to an ASCII form can be given.
    EXPECT_EQ (CFStringGetCStringPtr (u, kCFStringEncodingASCII), nullptr);
    CFRelease (s);
    CFRelease (u);
}

TEST_F (Strings, LengthLimitIsEnforced)
{
    std::string big ((size_t) kCFStringMaxBytes, 'a');
    // The length is passed explicitly here. Exactly kCFStringMaxBytes bytes must still be
    // accepted; the byte added further down makes the first length that is refused.
    CFStringRef atLimit = CFStringCreateWithBytes (nullptr, reinterpret_cast<const UInt8*> (big.data()), (CFIndex) big.size(),
                                                   kCFStringEncodingUTF8, false);
    ASSERT_NE (atLimit, nullptr);
    CFRelease (atLimit);
    big.push_back ('a');
    EXPECT_EQ (CFStringCreateWithCString (nullptr, big.c_str(), kCFStringEncodingUTF8), nullptr);
}

TEST_F (Strings, EqualityHashAndConstants)
{
    CFStringRef a = CFStringCreateWithCString (nullptr, "uid", kCFStringEncodingUTF8);
    // The copy must not raise the count of `a`, which is still expected to be 1 below, so `a` and
    // `b` are released separately.
    CFStringRef b = CFStringCreateCopy (nullptr, a);
    EXPECT_TRUE (CFEqual (a, b));
    EXPECT_TRUE (CFEqual (a, CFSTR ("uid")));
    // Objects that compare equal must hash alike, or a hashed lookup with an equal key would miss.
    EXPECT_EQ (CFHash (a), CFHash (CFSTR ("uid")));
    EXPECT_FALSE (CFEqual (a, CFSTR ("UID")));
    EXPECT_FALSE (CFEqual (a, nullptr));
    // This compares pointers, not text: two uses of the same literal must yield one object.
    EXPECT_EQ (CFSTR ("uid"), CFSTR ("uid"));   // interned
    // Constants ignore retain and release.
    CFRetain (CFSTR ("uid"));
    CFRelease (CFSTR ("uid"));
    // One retain and two releases would take an ordinary object below its starting count; the
    // constant must still be readable afterwards.
    CFRelease (CFSTR ("uid"));
    EXPECT_STREQ (CFStringGetCStringPtr (CFSTR ("uid"), kCFStringEncodingUTF8), "uid");
    EXPECT_EQ (CFGetRetainCount (a), 1);
    CFRetain (a);
    EXPECT_EQ (CFGetRetainCount (a), 2);
    CFRelease (a);
    // The count of `a` goes 1, 2 after the retain, 1 after the first release, and this second
    // release frees it.
    CFRelease (a);
    CFRelease (b);
}

TEST (StringsDeath, OverReleaseStopsTheProcess)
{
    // The statement runs in a child process, so its death does not end the test run. The count
    // goes 1, 2, 1, 0, and the third release is the one too many. The empty pattern accepts
    // whatever the process prints.
    EXPECT_DEATH ({
        CFStringRef a = CFStringCreateWithCString (nullptr, "x", kCFStringEncodingUTF8);
        CFRetain (a);
        CFRelease (a);
        CFRelease (a);
        CFRelease (a);
    }, "");
}

TEST_F (Numbers, IntegerConversionTable)
{
    // `isFloat` picks whether `d` or `i` is the source. `expected` is checked even when `ok` is
    // false, because a lossy conversion must still write a value.
    struct Case { bool isFloat; int64_t i; double d; CFNumberType to; bool ok; int64_t expected; };
    // Out-of-range values are clamped: 300 as SInt8 gives 127. Fractions are cut toward zero:
    // -2.75 gives -2. NaN gives 0. All of these report failure. The 64-bit limits differ as
    // doubles: 2^63 is one past the largest int64_t and fails, while -2^63 is exactly the smallest
    // and succeeds.
    const Case cases[] = {
        { false, 7, 0, kCFNumberSInt32Type, true, 7 },
        { false, -1, 0, kCFNumberSInt32Type, true, -1 },
        { false, 2147483648ll, 0, kCFNumberSInt32Type, false, 2147483647 },
        { false, -2147483649ll, 0, kCFNumberSInt32Type, false, -2147483648ll },
        { false, 300, 0, kCFNumberSInt8Type, false, 127 },
        { false, -40000, 0, kCFNumberSInt16Type, false, -32768 },
        { true, 0, 44100.0, kCFNumberSInt32Type, true, 44100 },
        { true, 0, 0.5, kCFNumberSInt32Type, false, 0 },
        { true, 0, -2.75, kCFNumberSInt32Type, false, -2 },
        { true, 0, 1e12, kCFNumberSInt32Type, false, 2147483647 },
        { true, 0, std::nan (""), kCFNumberSInt32Type, false, 0 },
        { true, 0, 9223372036854775808.0, kCFNumberSInt64Type, false, std::numeric_limits<int64_t>::max() },
        { true, 0, -9223372036854775808.0, kCFNumberSInt64Type, true, std::numeric_limits<int64_t>::min() },
        { false, std::numeric_limits<int64_t>::max(), 0, kCFNumberSInt64Type, true, std::numeric_limits<int64_t>::max() },
    };
    for (const auto& c : cases)
    {
        CFNumberRef n = c.isFloat ? CFNumberCreate (nullptr, kCFNumberFloat64Type, &c.d)
                                  : CFNumberCreate (nullptr, kCFNumberSInt64Type, &c.i);
        // No row expects 99, so a call that writes nothing shows up as a wrong value.
        int64_t out64 = 99;
        int32_t out32 = 99;
        int16_t out16 = 99;
        int8_t out8 = 99;
        bool ok = false;
        int64_t got = 0;
        // The call writes through an untyped pointer, so the variable must have the width of the
        // requested type. Assigning to `got` then widens it with its sign kept.
        switch (c.to)
        {
            case kCFNumberSInt8Type: ok = CFNumberGetValue (n, c.to, &out8); got = out8; break;
            case kCFNumberSInt16Type: ok = CFNumberGetValue (n, c.to, &out16); got = out16; break;
            case kCFNumberSInt32Type: ok = CFNumberGetValue (n, c.to, &out32); got = out32; break;
            default: ok = CFNumberGetValue (n, c.to, &out64); got = out64; break;
        }
        EXPECT_EQ (ok, c.ok) << c.i << " / " << c.d;
        EXPECT_EQ (got, c.expected) << c.i << " / " << c.d;
        CFRelease (n);
    }
}

TEST_F (Numbers, FloatConversionTable)
{
    struct Case { bool isFloat; int64_t i; double d; bool ok; float expected; };
    // Rounding alone counts as success: 16777217 is 2^24 + 1, which a float cannot hold, and
    // becomes 16777216. Only a finite value beyond float's range fails, as 1e300 does, and it
    // still writes infinity; a source that is already infinite converts successfully.
    const Case cases[] = {
        { true, 0, 0.5, true, 0.5f },
        { true, 0, 0.1, true, 0.1f },                 // nearest value, not a failure
        { false, 16777217, 0, true, 16777216.0f },
        { true, 0, 1e300, false, std::numeric_limits<float>::infinity() },
        { true, 0, -1e300, false, -std::numeric_limits<float>::infinity() },
        { true, 0, std::numeric_limits<double>::infinity(), true, std::numeric_limits<float>::infinity() },
    };
    for (const auto& c : cases)
    {
        CFNumberRef n = c.isFloat ? CFNumberCreate (nullptr, kCFNumberFloat64Type, &c.d)
                                  : CFNumberCreate (nullptr, kCFNumberSInt64Type, &c.i);
        float f = 0;
        EXPECT_EQ ((bool) CFNumberGetValue (n, kCFNumberFloat32Type, &f), c.ok) << c.d;
        EXPECT_EQ (f, c.expected) << c.d;
        CFRelease (n);
    }
    // NaN stands outside the table because it is unequal to itself, so the table's EXPECT_EQ could
    // not match it.
    double nan = std::nan ("");
    CFNumberRef n = CFNumberCreate (nullptr, kCFNumberFloat64Type, &nan);
    float f = 0;
    EXPECT_TRUE (CFNumberGetValue (n, kCFNumberFloat32Type, &f));
    EXPECT_TRUE (std::isnan (f));
    CFRelease (n);
}

TEST_F (Numbers, EqualityAcrossKindsAndBadInput)
{
    const int32_t two = 2;
    const double twoD = 2.0, half = 2.5;
    CFNumberRef a = CFNumberCreate (nullptr, kCFNumberSInt32Type, &two);
    CFNumberRef b = CFNumberCreate (nullptr, kCFNumberFloat64Type, &twoD);
    CFNumberRef c = CFNumberCreate (nullptr, kCFNumberFloat64Type, &half);
    // Numbers compare by value, not by the type they were created from, so integer 2 equals 2.0
    // and their hashes must agree.
    EXPECT_TRUE (CFEqual (a, b));
    EXPECT_EQ (CFHash (a), CFHash (b));
    EXPECT_FALSE (CFEqual (a, c));
    // Created from 32 bits but reported as SInt64, so the reported type need not be the one passed
    // at creation.
    EXPECT_EQ (CFNumberGetType (a), kCFNumberSInt64Type);
    EXPECT_TRUE (CFNumberIsFloatType (c));
    EXPECT_EQ (CFNumberCreate (nullptr, 999, &two), nullptr);
    EXPECT_EQ (CFNumberCreate (nullptr, kCFNumberSInt32Type, nullptr), nullptr);
    int32_t out = 0;
    EXPECT_FALSE (CFNumberGetValue (nullptr, kCFNumberSInt32Type, &out));
    // A string passed off as a number must be refused by a check of the object's real type, not
    // read as if it were a number.
    EXPECT_FALSE (CFNumberGetValue (reinterpret_cast<CFNumberRef> (CFSTR ("2")), kCFNumberSInt32Type, &out));
    CFRelease (a);
    CFRelease (b);
    CFRelease (c);
}

TEST (Booleans, AreConstants)
{
    EXPECT_TRUE (CFBooleanGetValue (kCFBooleanTrue));
    EXPECT_FALSE (CFBooleanGetValue (kCFBooleanFalse));
    EXPECT_FALSE (CFBooleanGetValue (nullptr));
    EXPECT_FALSE (CFEqual (kCFBooleanTrue, kCFBooleanFalse));
    // The constant must outlive a release that no retain matches.
    CFRelease (kCFBooleanTrue);
    EXPECT_TRUE (CFBooleanGetValue (kCFBooleanTrue));
}

TEST (Uuids, BytesTextAndConstants)
{
    CFUUIDRef u = CFUUIDCreateFromString (nullptr, CFSTR ("443ABAB8-E7B3-491A-B985-BEB9187030DB"));
    ASSERT_NE (u, nullptr);
    // This UUID comes from a Get function, so unlike `u`, `text` and `again` it is not released at
    // the end.
    CFUUIDRef k = CFUUIDGetConstantUUIDWithBytes (nullptr, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85, 0xBE,
                                                  0xB9, 0x18, 0x70, 0x30, 0xDB);
    EXPECT_TRUE (CFEqual (u, k));
    CFStringRef text = CFUUIDCreateString (nullptr, u);
    EXPECT_STREQ (CFStringGetCStringPtr (text, kCFStringEncodingUTF8), "443ABAB8-E7B3-491A-B985-BEB9187030DB");
    CFUUIDRef again = CFUUIDCreateFromUUIDBytes (nullptr, CFUUIDGetUUIDBytes (u));
    EXPECT_TRUE (CFEqual (again, u));
    // In turn: the first hyphen is missing, the last digit is not hexadecimal, and the text is
    // empty.
    for (const char* bad : { "443ABAB8E7B3-491A-B985-BEB9187030DB", "443ABAB8-E7B3-491A-B985-BEB9187030DG", "" })
    {
        CFStringRef s = CFStringCreateWithCString (nullptr, bad, kCFStringEncodingUTF8);
        EXPECT_EQ (CFUUIDCreateFromString (nullptr, s), nullptr) << bad;
        CFRelease (s);
    }
    CFRelease (again);
    CFRelease (text);
    CFRelease (u);
}

} // namespace
