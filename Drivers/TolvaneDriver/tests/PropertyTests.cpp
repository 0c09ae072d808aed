// Standard properties of every object kind, for both configurations: presence, settability,
// sizes, values and status codes, sets with their notifications.
#include "DriverFixture.h"
#include <system/SystemLog.h>
#include <testkit/TempDir.h>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

namespace drivertest {
namespace {

// One-letter scopes keep the table rows below narrow. They are plain UInt32 values, so they fit
// Row::scope and mScope without a cast.
constexpr UInt32 G = kAudioObjectPropertyScopeGlobal;
constexpr UInt32 I = kAudioObjectPropertyScopeInput;
constexpr UInt32 O = kAudioObjectPropertyScopeOutput;

// Helpers for reading one property and handing back a value that can be compared directly. Each
// makes a failed read visible in its own way: a marker string, a failed expectation, or a NaN. The
// tests take per-configuration values from GetParam() and the channel count from C(), so the same
// bodies serve both configurations.
class Properties : public FixedDriver
{
protected:
    // Goes straight to the driver's function table. An error comes back as marker text instead of
    // an assertion, so the caller's comparison fails and prints both the expected string and
    // "<error>".
    std::string readString (AudioObjectID object, AudioObjectPropertySelector selector, UInt32 element = 0)
    {
        const AudioObjectPropertyAddress a { selector, G, element };
        CFStringRef s = nullptr;
        UInt32 size = 0;
        // The status alone is not enough: the driver must also report that it wrote exactly one
        // pointer.
        if (calls().GetPropertyData (drv(), object, 0, &a, 0, nullptr, sizeof s, &size, &s) != 0 || size != sizeof s)
            return "<error>";
        // The pointer refers to memory owned by s, so the text is copied into out before the
        // release. CFStringGetCStringPtr may return null, which becomes the second marker.
        const char* t = CFStringGetCStringPtr (s, kCFStringEncodingUTF8);
        std::string out = t != nullptr ? t : "<not a string>";
        // The getter hands over a reference that the caller must release.
        CFRelease (s);
        return out;
    }

    // Reads a list of 32-bit items with a buffer of dataSize bytes. The storage holds 16 items, so
    // dataSize must not exceed 64. Status 0 is expected here, which means a caller that expects an
    // empty list also checks that the short buffer was accepted and not refused.
    std::vector<UInt32> readList (AudioObjectID object, AudioObjectPropertySelector selector, UInt32 dataSize, UInt32 scope = G)
    {
        // The fill value is no valid object ID, so an item the driver counted but did not write
        // stands out in the comparison.
        std::vector<UInt32> items (16, 0xFFFFFFFF);
        UInt32 size = 0;
        // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions
        // that return void.
        EXPECT_EQ (server.getData (object, selector, dataSize, items.data(), size, scope), 0);
        // Trims to what the driver says it wrote: a reported 8 bytes leaves two items, 0 leaves an
        // empty list.
        items.resize (size / 4);
        return items;
    }

    float readFloat (AudioObjectID object, AudioObjectPropertySelector selector)
    {
        // NaN compares unequal to everything, so a read that writes nothing cannot match an
        // expected value.
        Float32 v = NAN;
        EXPECT_EQ (server.get (object, selector, v), 0);
        return v;
    }
};

// ---- presence, settability and size of every listed property

struct Row
{
    // Object IDs are fixed: 1 plug-in, 2 box, 3 device, 4 input stream with its volume, mute and
    // data source at 5, 6 and 7, then 8 output stream with the same controls at 9, 10 and 11.
    AudioObjectID object;
    // Must be exactly four characters, with trailing spaces where needed ("uid ", "pft "), because
    // the test views it as a five-byte array including the terminator.
    const char* selector;
    UInt32 scope;
    // Expected HasProperty answer for this scope. Rows with false still carry a size: presence
    // depends on the scope, while the settability and size calls succeed all the same, as 'ltnc'
    // on the device shows in global scope.
    bool has;
    bool settable;
    UInt32 size;   // 0xFFFF: the layout size 12 + 20 C
};

// Stands in for a size that depends on the channel count and so cannot be a table constant. The
// largest literal size in the rows is 392, so the marker cannot be mistaken for a real one.
constexpr UInt32 kLayout = 0xFFFF;

// List sizes are item count times item size: 'ctrl' is 6 controls of 4 bytes = 24, device 'ownd'
// is 8 objects = 32 in global scope and 4 objects = 16 in output scope, 'nsr#' is 7 ranges of 16 =
// 112, 'sfma' is 7 descriptions of 56 = 392. An 8 on a string or URL property is one pointer.
// Adding a stream, control or rate to the driver changes these numbers. The rows assume the box is
// still acquired, otherwise the device lists would be empty.
const Row kRows[] = {
    // plug-in
    { 1, "bcls", G, true, false, 4 }, { 1, "clas", G, true, false, 4 }, { 1, "stdv", G, true, false, 4 },
    { 1, "box#", G, true, false, 4 }, { 1, "dev#", G, true, false, 4 }, { 1, "ownd", G, true, false, 8 },
    { 1, "lmak", G, true, false, 8 }, { 1, "rsrc", G, true, false, 8 }, { 1, "uidb", G, true, false, 4 },
    { 1, "uidd", G, true, false, 4 },
    // box
    { 2, "bcls", G, true, false, 4 }, { 2, "clas", G, true, false, 4 }, { 2, "stdv", G, true, false, 4 },
    { 2, "bhau", G, true, false, 4 }, { 2, "bhvi", G, true, false, 4 }, { 2, "bhmi", G, true, false, 4 },
    { 2, "bpro", G, true, false, 4 }, { 2, "bxof", G, true, false, 4 }, { 2, "tran", G, true, false, 4 },
    { 2, "iden", G, true, true, 4 }, { 2, "bxon", G, true, true, 4 }, { 2, "bdv#", G, true, false, 4 },
    { 2, "ownd", G, true, false, 0 }, { 2, "buid", G, true, false, 8 }, { 2, "lnam", G, true, true, 8 },
    { 2, "lmak", G, true, false, 8 }, { 2, "lmod", G, true, false, 8 }, { 2, "snum", G, true, false, 8 },
    { 2, "fwvn", G, true, false, 8 },
    // device
    { 3, "bcls", G, true, false, 4 }, { 3, "clas", G, true, false, 4 }, { 3, "stdv", G, true, false, 4 },
    { 3, "akin", G, true, false, 4 }, { 3, "clkd", G, true, false, 4 }, { 3, "hidn", G, true, false, 4 },
    { 3, "ltnc", G, false, false, 4 }, { 3, "ltnc", I, true, false, 4 }, { 3, "saft", O, true, false, 4 },
    { 3, "livn", G, true, false, 4 }, { 3, "dflt", O, true, false, 4 }, { 3, "sflt", I, true, false, 4 },
    { 3, "dflt", G, false, false, 4 }, { 3, "goin", G, true, false, 4 }, { 3, "ring", G, true, false, 4 },
    { 3, "tran", G, true, false, 4 }, { 3, "ctrl", G, true, false, 24 }, { 3, "stm#", G, true, false, 8 },
    { 3, "stm#", I, true, false, 4 }, { 3, "ownd", G, true, false, 32 }, { 3, "ownd", O, true, false, 16 },
    { 3, "nsr#", G, true, false, 112 }, { 3, "nsrt", G, true, true, 8 }, { 3, "dch2", O, true, false, 8 },
    { 3, "dch2", G, false, false, 8 }, { 3, "srnd", O, true, false, kLayout }, { 3, "srnd", G, false, false, kLayout },
    { 3, "cust", G, true, false, 96 }, { 3, "uid ", G, true, false, 8 }, { 3, "muid", G, true, false, 8 },
    { 3, "lmak", G, true, false, 8 }, { 3, "lnam", G, true, false, 8 }, { 3, "lchn", G, true, false, 8 },
    { 3, "icon", G, true, false, 8 }, { 3, "apsv", G, true, true, 8 }, { 3, "clrb", G, true, true, 8 },
    { 3, "rnam", G, true, true, 8 }, { 3, "rout", G, true, true, 8 }, { 3, "clad", G, true, false, 8 },
    { 3, "clrm", G, true, false, 8 }, { 3, "csio", G, true, false, 8 }, { 3, "csti", G, true, false, 8 },
    // streams
    { 4, "bcls", G, true, false, 4 }, { 8, "clas", G, true, false, 4 }, { 4, "stdv", G, true, false, 4 },
    { 8, "ownd", G, true, false, 0 }, { 4, "sact", G, true, true, 4 }, { 8, "sdir", G, true, false, 4 },
    { 4, "term", G, true, false, 4 }, { 8, "schn", G, true, false, 4 }, { 4, "ltnc", G, true, false, 4 },
    { 4, "sfmt", G, true, true, 40 }, { 8, "pft ", G, true, true, 40 }, { 4, "sfma", G, true, false, 392 },
    { 8, "pfta", G, true, false, 392 },
    // controls
    { 5, "bcls", G, true, false, 4 }, { 6, "clas", G, true, false, 4 }, { 7, "cscp", G, true, false, 4 },
    { 9, "celm", G, true, false, 4 }, { 10, "stdv", G, true, false, 4 }, { 11, "ownd", G, true, false, 0 },
    { 5, "lcsv", G, true, true, 4 }, { 9, "lcdv", G, true, true, 4 }, { 5, "lcdr", G, true, false, 16 },
    { 9, "lcsd", G, true, false, 4 }, { 5, "lcds", G, true, false, 4 }, { 6, "bcvl", G, true, true, 4 },
    { 7, "scai", G, true, false, 4 }, { 11, "scci", G, true, true, 4 }, { 7, "scin", G, true, false, 8 },
};

// Asks the four questions a host can put before reading any data, without ever fetching a value.
// Every row runs even after a failure, since only EXPECT is used.
TEST_P (Properties, PresenceSettabilityAndSizeTable)
{
    for (const auto& r : kRows)
    {
        // The cast restores the array type that the const char* member has lost, so the table can
        // hold selectors as readable text.
        const AudioObjectPropertyAddress a { tolFourCC (*reinterpret_cast<const char (*)[5]> (r.selector)), r.scope, 0 };
        // Names the row in a failure, such as "3 'ltnc'". The scope is not part of it, so rows
        // that differ only in scope print the same text.
        const std::string what = std::to_string (r.object) + " '" + r.selector + "'";
        EXPECT_EQ ((bool) calls().HasProperty (drv(), r.object, 0, &a), r.has) << what;
        // Starts nonzero, so a driver that returns 0 without writing the flag fails on the rows
        // that expect false.
        Boolean settable = 7;
        EXPECT_EQ (calls().IsPropertySettable (drv(), r.object, 0, &a, &settable), 0) << what;
        EXPECT_EQ ((bool) settable, r.settable) << what;
        UInt32 size = 0;
        EXPECT_EQ (calls().GetPropertyDataSize (drv(), r.object, 0, &a, 0, nullptr, &size), 0) << what;
        // The layout is a 12-byte header plus 20 bytes for each channel: two channels would give
        // 52.
        EXPECT_EQ (size, r.size == kLayout ? 12 + 20 * C() : r.size) << what;
    }
}

// Pins down which error wins when several things are wrong. Hosts tell an unknown property (kWho)
// from an unknown object (kBadObject), so the order of the driver's checks is part of its
// behaviour.
TEST_P (Properties, UnknownSelectorsAndObjects)
{
    const AudioObjectPropertyAddress unknown { tolFourCC ("zzzz"), G, 0 };
    // A selector the box and the device do serve, so in the loop over bad IDs the refusal can only
    // be due to the object.
    const AudioObjectPropertyAddress name { kAudioObjectPropertyName, G, 0 };
    UInt32 size = 0, out = 0;
    // 256 bytes, more than enough for these reads, so a size error cannot hide the status under
    // test.
    UInt32 data[64] {};
    Boolean settable = false;
    for (AudioObjectID object : { 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u })
    {
        EXPECT_FALSE (calls().HasProperty (drv(), object, 0, &unknown));
        EXPECT_EQ (calls().IsPropertySettable (drv(), object, 0, &unknown, &settable), kWho);
        EXPECT_EQ (calls().GetPropertyDataSize (drv(), object, 0, &unknown, 0, nullptr, &size), kWho);
        EXPECT_EQ (calls().GetPropertyData (drv(), object, 0, &unknown, 0, nullptr, sizeof data, &out, data), kWho);
        EXPECT_EQ (calls().SetPropertyData (drv(), object, 0, &unknown, 0, nullptr, 4, data), kWho);
    }
    // 0 and 12 lie just outside the valid range 1 to 11, and the last value is the largest ID
    // there is.
    for (AudioObjectID object : { 0u, 12u, 0xFFFFFFFFu })
    {
        EXPECT_FALSE (calls().HasProperty (drv(), object, 0, &name));
        EXPECT_EQ (calls().IsPropertySettable (drv(), object, 0, &name, &settable), kBadObject);
        EXPECT_EQ (calls().GetPropertyDataSize (drv(), object, 0, &name, 0, nullptr, &size), kBadObject);
        EXPECT_EQ (calls().GetPropertyData (drv(), object, 0, &name, 0, nullptr, sizeof data, &out, data), kBadObject);
        EXPECT_EQ (calls().SetPropertyData (drv(), object, 0, &name, 0, nullptr, 8, data), kBadObject);
    }
    // Pointers are checked before the object; the reference before everything.
    EXPECT_FALSE (calls().HasProperty (drv(), 1, 0, nullptr));
    EXPECT_EQ (calls().IsPropertySettable (drv(), 1, 0, &name, nullptr), kNope);
    // Object 12 does not exist and the address is null as well. Getting kNope and not kBadObject
    // proves that the pointer check comes first.
    EXPECT_EQ (calls().GetPropertyDataSize (drv(), 12, 0, nullptr, 0, nullptr, &size), kNope);
    EXPECT_EQ (calls().GetPropertyData (drv(), 1, 0, &name, 0, nullptr, 8, nullptr, data), kNope);
    EXPECT_EQ (calls().GetPropertyData (drv(), 1, 0, &name, 0, nullptr, 8, &out, nullptr), kNope);
    EXPECT_EQ (calls().SetPropertyData (drv(), 2, 0, &name, 0, nullptr, 8, nullptr), kNope);
    // Its address is non-null but is not the driver's reference, so the driver has to compare the
    // reference and not merely test it for null.
    int stranger = 0;
    auto bad = reinterpret_cast<AudioServerPlugInDriverRef> (&stranger);
    // HasProperty returns no status code, so false is its only way to refuse.
    EXPECT_FALSE (calls().HasProperty (bad, 1, 0, &name));
    EXPECT_EQ (calls().GetPropertyData (bad, 1, 0, &name, 0, nullptr, 8, &out, data), kBadObject);
    EXPECT_EQ (calls().SetPropertyData (bad, 2, 0, &name, 0, nullptr, 8, data), kBadObject);
    // Nothing can be set on the plug-in; listed but fixed properties answer 'who?' too.
    const UInt32 zero = 0;
    EXPECT_EQ (server.set (1, kAudioPlugInPropertyBoxList, zero), kWho);
    EXPECT_EQ (server.set (3, kAudioDevicePropertyIsHidden, zero), kWho);
    EXPECT_EQ (server.set (8, kAudioStreamPropertyDirection, zero), kWho);
    EXPECT_EQ (server.set (5, kAudioLevelControlPropertyDecibelRange, zero), kWho);
}

// Values of a freshly loaded driver, before any set. The 'stdv' rows trace ownership upwards:
// stream 4 and control 10 belong to device 3, the device and the box belong to plug-in 1, and the
// plug-in has owner 0.
TEST_P (Properties, FixedValueTable)
{
    struct Value { AudioObjectID object; const char* selector; UInt32 scope; UInt32 expected; };
    const Value values[] = {
        { 1, "bcls", G, tolFourCC ("aobj") }, { 1, "clas", G, tolFourCC ("aplg") }, { 1, "stdv", G, 0 },
        { 2, "clas", G, tolFourCC ("abox") }, { 2, "stdv", G, 1 }, { 2, "bhau", G, 1 }, { 2, "bhvi", G, 0 },
        { 2, "bpro", G, 0 }, { 2, "tran", G, tolFourCC ("virt") }, { 2, "iden", G, 0 }, { 2, "bxon", G, 1 },
        { 3, "clas", G, tolFourCC ("adev") }, { 3, "stdv", G, 1 }, { 3, "clkd", G, 0 }, { 3, "hidn", G, 0 },
        { 3, "ltnc", O, 0 }, { 3, "saft", I, 0 }, { 3, "livn", G, 1 }, { 3, "dflt", I, 1 }, { 3, "sflt", O, 1 },
        { 3, "goin", G, 0 }, { 3, "ring", G, 65536 }, { 3, "tran", G, tolFourCC ("virt") },
        { 4, "clas", G, tolFourCC ("astr") }, { 4, "stdv", G, 3 }, { 4, "sact", G, 1 }, { 4, "sdir", G, 1 },
        { 8, "sdir", G, 0 }, { 4, "term", G, tolFourCC ("micr") }, { 8, "term", G, tolFourCC ("spkr") },
        { 8, "schn", G, 1 }, { 8, "ltnc", G, 0 },
        { 5, "bcls", G, tolFourCC ("levl") }, { 5, "clas", G, tolFourCC ("vlme") }, { 6, "bcls", G, tolFourCC ("togl") },
        { 10, "clas", G, tolFourCC ("mute") }, { 7, "bcls", G, tolFourCC ("slct") }, { 11, "clas", G, tolFourCC ("dsrc") },
        { 5, "cscp", G, tolFourCC ("inpt") }, { 6, "cscp", G, tolFourCC ("inpt") }, { 7, "cscp", G, tolFourCC ("inpt") },
        { 9, "cscp", G, tolFourCC ("outp") }, { 10, "cscp", G, tolFourCC ("outp") }, { 11, "cscp", G, tolFourCC ("outp") },
        { 9, "celm", G, 0 }, { 10, "stdv", G, 3 }, { 6, "bcvl", G, 0 }, { 11, "scci", G, 0 },
    };
    for (const auto& v : values)
    {
        // Many expected values are 0, so got starts with a pattern that no row expects. An
        // unwritten result then fails instead of passing by luck.
        UInt32 got = 0xDEADBEEF, size = 0;
        const auto sel = tolFourCC (*reinterpret_cast<const char (*)[5]> (v.selector));
        EXPECT_EQ (server.getData (v.object, sel, 4, &got, size, v.scope), 0) << v.object << " " << v.selector;
        EXPECT_EQ (size, 4u) << v.object << " " << v.selector;
        EXPECT_EQ (got, v.expected) << v.object << " " << v.selector;
        // A 4-byte value needs 4 bytes.
        EXPECT_EQ (server.getData (v.object, sel, 3, &got, size, v.scope), kSize) << v.object << " " << v.selector;
    }
}

// Strings that differ between the configurations come from GetParam(); the literal ones must be
// the same for both.
TEST_P (Properties, StringTable)
{
    struct Text { AudioObjectID object; const char* selector; std::string expected; };
    const Text texts[] = {
        { 1, "lmak", "Pellavo" }, { 1, "rsrc", "" }, { 2, "buid", GetParam().boxUID }, { 2, "lnam", "Tolvane Box" },
        { 2, "lmak", "Pellavo" }, { 2, "lmod", "Tolvane Model" }, { 2, "snum", "00000001" }, { 2, "fwvn", "1.0" },
        { 3, "uid ", GetParam().deviceUID }, { 3, "muid", GetParam().modelUID }, { 3, "lmak", "Pellavo" },
        { 3, "lnam", GetParam().defaultName },
    };
    for (const auto& t : texts)
        EXPECT_EQ (readString (t.object, tolFourCC (*reinterpret_cast<const char (*)[5]> (t.selector))), t.expected) << t.selector;
    // An element's name is built from the device name and the element number, so element 7 ends in
    // ": 7".
    EXPECT_EQ (readString (3, kAudioObjectPropertyElementName, 7), std::string (GetParam().defaultName) + ": 7");
    CFStringRef s = nullptr;
    UInt32 size = 0;
    // A string result is one 8-byte pointer and cannot be cut short, so 4 or 7 bytes is an error.
    // Lists behave differently, as the next test shows.
    EXPECT_EQ (server.getData (3, kAudioObjectPropertyName, 4, &s, size), kSize);
    EXPECT_EQ (server.getData (2, kAudioObjectPropertyName, 7, &s, size), kSize);
}

// A short buffer is no error for these lists: the driver divides the byte count by 4, rounds down
// and returns that many leading items. Ten bytes for the control list gives two items, three bytes
// gives none, both with status 0.
TEST_P (Properties, ListsAreCutToWholeItems)
{
    EXPECT_EQ (readList (1, kAudioPlugInPropertyBoxList, 64), (std::vector<UInt32> { 2 }));
    EXPECT_EQ (readList (1, kAudioPlugInPropertyBoxList, 3), (std::vector<UInt32> {}));
    EXPECT_EQ (readList (1, kAudioPlugInPropertyDeviceList, 64), (std::vector<UInt32> { 3 }));
    EXPECT_EQ (readList (1, kAudioPlugInPropertyDeviceList, 2), (std::vector<UInt32> {}));
    EXPECT_EQ (readList (1, kAudioObjectPropertyOwnedObjects, 64), (std::vector<UInt32> { 2, 3 }));
    // The order of the items matters once a list is cut: the box comes before the device, so one
    // item's worth of space yields 2.
    EXPECT_EQ (readList (1, kAudioObjectPropertyOwnedObjects, 4), (std::vector<UInt32> { 2 }));
    EXPECT_EQ (readList (2, kAudioBoxPropertyDeviceList, 64), (std::vector<UInt32> { 3 }));
    EXPECT_EQ (readList (3, kAudioDevicePropertyRelatedDevices, 2), (std::vector<UInt32> {}));
    EXPECT_EQ (readList (3, kAudioObjectPropertyControlList, 64), (std::vector<UInt32> { 5, 6, 7, 9, 10, 11 }));
    EXPECT_EQ (readList (3, kAudioObjectPropertyControlList, 10), (std::vector<UInt32> { 5, 6 }));
    EXPECT_EQ (readList (3, kAudioDevicePropertyStreams, 64, G), (std::vector<UInt32> { 4, 8 }));
    EXPECT_EQ (readList (3, kAudioDevicePropertyStreams, 64, I), (std::vector<UInt32> { 4 }));
    EXPECT_EQ (readList (3, kAudioDevicePropertyStreams, 64, O), (std::vector<UInt32> { 8 }));
    // An unrecognised scope selects no stream and still succeeds; it does not fall back to the
    // global list.
    EXPECT_EQ (readList (3, kAudioDevicePropertyStreams, 64, tolFourCC ("play")), (std::vector<UInt32> {}));
    EXPECT_EQ (readList (3, kAudioObjectPropertyOwnedObjects, 64, G), (std::vector<UInt32> { 4, 5, 6, 7, 8, 9, 10, 11 }));
    // Input and output scope split the global list in two, each stream followed by its own
    // controls.
    EXPECT_EQ (readList (3, kAudioObjectPropertyOwnedObjects, 64, I), (std::vector<UInt32> { 4, 5, 6, 7 }));
    EXPECT_EQ (readList (3, kAudioObjectPropertyOwnedObjects, 64, O), (std::vector<UInt32> { 8, 9, 10, 11 }));
    // These are channel numbers counted from 1, not object IDs.
    EXPECT_EQ (readList (3, kAudioDevicePropertyPreferredChannelsForStereo, 64, O), (std::vector<UInt32> { 1, 2 }));
    EXPECT_EQ (readList (7, kAudioSelectorControlPropertyAvailableItems, 64), (std::vector<UInt32> { 0 }));
    EXPECT_EQ (readList (7, kAudioSelectorControlPropertyAvailableItems, 3), (std::vector<UInt32> {}));
    UInt32 one = 0, size = 0;
    // The box's device list is the exception to the cutting rule: a buffer too small for its one
    // item is refused.
    EXPECT_EQ (server.getData (2, kAudioBoxPropertyDeviceList, 2, &one, size), kSize);
}

// The host passes the UID as the qualifier and gets an object ID back. A UID that matches nothing
// is not an error: the status is 0 and the ID is 0, so callers must test the ID too.
TEST_P (Properties, UidTranslation)
{
    // qualifierSize counts the bytes of the CFStringRef itself, not of its text, so only 8 is
    // right here.
    struct Case { AudioObjectPropertySelector selector; CFStringRef uid; UInt32 qualifierSize; UInt32 dataSize; OSStatus result; UInt32 id; };
    CFStringRef deviceUID = CFStringCreateWithCString (nullptr, GetParam().deviceUID, kCFStringEncodingUTF8);
    CFStringRef boxUID = CFStringCreateWithCString (nullptr, GetParam().boxUID, kCFStringEncodingUTF8);
    // The device UID with one character added. A translation that compared only the leading part
    // would wrongly answer 3.
    CFStringRef lower = CFStringCreateWithCString (nullptr, (std::string (GetParam().deviceUID) + "x").c_str(), kCFStringEncodingUTF8);
    const Case cases[] = {
        { kAudioPlugInPropertyTranslateUIDToDevice, deviceUID, 8, 4, 0, 3 },
        { kAudioPlugInPropertyTranslateUIDToDevice, boxUID, 8, 4, 0, 0 },
        { kAudioPlugInPropertyTranslateUIDToDevice, lower, 8, 4, 0, 0 },
        { kAudioPlugInPropertyTranslateUIDToDevice, deviceUID, 4, 4, kSize, 0 },
        { kAudioPlugInPropertyTranslateUIDToDevice, deviceUID, 8, 3, kSize, 0 },
        { kAudioPlugInPropertyTranslateUIDToBox, boxUID, 8, 4, 0, 2 },
        { kAudioPlugInPropertyTranslateUIDToBox, deviceUID, 8, 4, 0, 0 },
        { kAudioPlugInPropertyTranslateUIDToBox, boxUID, 0, 4, kSize, 0 },
    };
    for (const auto& c : cases)
    {
        // Neither a real ID nor 0, so a missing write differs from the "not found" answer.
        UInt32 id = 0xFFFF, size = 0;
        EXPECT_EQ (server.getData (1, c.selector, c.dataSize, &id, size, G, c.qualifierSize, &c.uid), c.result);
        // On failure the test makes no claim about what the output holds.
        if (c.result == 0)
        {
            EXPECT_EQ (id, c.id);
        }
    }
    // Strings from a Create function belong to the test. The cases only borrow the pointers, so
    // the releases have to wait until the loop is done.
    CFRelease (deviceUID);
    CFRelease (boxUID);
    CFRelease (lower);
}

TEST_P (Properties, ChannelLayoutRatesAndFormats)
{
    const UInt32 full = 12 + 20 * C();
    // Sixteen spare bytes check that the driver reports the size of the layout and not the size of
    // the buffer it was given.
    std::vector<unsigned char> layout (full + 16, 0xEE);
    UInt32 size = 0;
    // One byte short is refused outright; a layout is never cut to fewer channels.
    EXPECT_EQ (server.getData (3, kAudioDevicePropertyPreferredChannelLayout, full - 1, layout.data(), size, O), kSize);
    ASSERT_EQ (server.getData (3, kAudioDevicePropertyPreferredChannelLayout, (UInt32) layout.size(), layout.data(), size, O), 0);
    EXPECT_EQ (size, full);
    UInt32 head[3];
    // The header is three 32-bit fields: layout tag, channel bitmap and description count. Tag 0
    // tells the reader to use the descriptions that follow.
    std::memcpy (head, layout.data(), sizeof head);
    EXPECT_EQ (head[0], 0u);
    EXPECT_EQ (head[2], C());
    for (UInt32 i = 0; i < C(); ++i)
    {
        AudioChannelDescription d;
        // Description i starts at 12 + 20 * i, so the second one is at byte 32. Copying out of the
        // byte buffer avoids reading it through a pointer of another type.
        std::memcpy (&d, layout.data() + 12 + 20 * i, sizeof d);
        EXPECT_EQ (d.mChannelLabel, i + 1);
        EXPECT_EQ (d.mChannelFlags, 0u);
    }

    // Room for eight ranges although seven exist, so the 112 bytes checked below reflect the
    // driver's count and not the buffer.
    AudioValueRange ranges[8] {};
    ASSERT_EQ (server.getData (3, kAudioDevicePropertyAvailableNominalSampleRates, sizeof ranges, ranges, size), 0);
    ASSERT_EQ (size, 112u);
    const double rates[] = { 16000, 44100, 48000, 88200, 96000, 176400, 192000 };
    for (int i = 0; i < 7; ++i)
    {
        // Each range has equal ends because the device offers separate rates, not a continuous
        // span.
        EXPECT_EQ (ranges[i].mMinimum, rates[i]);
        EXPECT_EQ (ranges[i].mMaximum, rates[i]);
    }
    // 40 bytes hold two and a half ranges of 16, so two are returned and 32 bytes reported.
    ASSERT_EQ (server.getData (3, kAudioDevicePropertyAvailableNominalSampleRates, 40, ranges, size), 0);
    EXPECT_EQ (size, 32u);

    for (AudioObjectPropertySelector sel : { kAudioStreamPropertyVirtualFormat, kAudioStreamPropertyPhysicalFormat })
    {
        AudioStreamBasicDescription f {};
        ASSERT_EQ (server.get (4, sel, f), 0);
        EXPECT_EQ (f.mSampleRate, 44100);
        EXPECT_EQ (f.mFormatID, tolFourCC ("lpcm"));
        // 9 is the float flag (1) plus the packed flag (8).
        EXPECT_EQ (f.mFormatFlags, 9u);
        // Samples are 4 bytes and interleaved, so a frame takes 4 bytes for each channel. One
        // frame is one packet, which is why both byte counts agree.
        EXPECT_EQ (f.mBytesPerPacket, 4 * C());
        EXPECT_EQ (f.mFramesPerPacket, 1u);
        EXPECT_EQ (f.mBytesPerFrame, 4 * C());
        EXPECT_EQ (f.mChannelsPerFrame, C());
        EXPECT_EQ (f.mBitsPerChannel, 32u);
        EXPECT_EQ (server.getData (8, sel, 39, &f, size), kSize);
    }
    // Each entry is a 40-byte format followed by a 16-byte rate range, 56 bytes in all, and seven
    // of them make 392.
    AudioStreamRangedDescription available[7] {};
    ASSERT_EQ (server.getData (8, kAudioStreamPropertyAvailableVirtualFormats, sizeof available, available, size), 0);
    EXPECT_EQ (size, 392u);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (available[i].mFormat.mSampleRate, rates[i]);
        EXPECT_EQ (available[i].mFormat.mChannelsPerFrame, C());
        EXPECT_EQ (available[i].mSampleRateRange.mMinimum, rates[i]);
    }
}

// Setting a format does not change the rate on the spot. If the rate differs from the current one,
// the driver queues work that asks the host for a configuration change; all other fields must
// match what the stream already has.
TEST_P (Properties, StreamFormatAndRateSets)
{
    AudioStreamBasicDescription f {};
    ASSERT_EQ (server.get (4, kAudioStreamPropertyVirtualFormat, f), 0);
    struct Case { const char* name; void (*change) (AudioStreamBasicDescription&); OSStatus result; bool requests; };
    // Every case alters one aspect of the current format. The 16-channel case also sets 64 bytes
    // per frame (16 * 4), so the format is consistent and is refused for its channel count. A
    // wrong sample layout gives the unsupported-format error, whereas a rate that is not offered
    // gives kNope.
    const Case cases[] = {
        { "current rate", [] (AudioStreamBasicDescription&) {}, 0, false },
        { "16 channels", [] (AudioStreamBasicDescription& d) { d.mChannelsPerFrame = 16; d.mBytesPerFrame = d.mBytesPerPacket = 64; }, kAudioDeviceUnsupportedFormatError, false },
        { "integer samples", [] (AudioStreamBasicDescription& d) { d.mFormatFlags = 12; }, kAudioDeviceUnsupportedFormatError, false },
        { "16 bits", [] (AudioStreamBasicDescription& d) { d.mBitsPerChannel = 16; }, kAudioDeviceUnsupportedFormatError, false },
        { "22050 Hz", [] (AudioStreamBasicDescription& d) { d.mSampleRate = 22050; }, kNope, false },
        { "48000 Hz", [] (AudioStreamBasicDescription& d) { d.mSampleRate = 48000; }, 0, true },
    };
    for (const auto& c : cases)
    {
        // Starts again from the format read at the top, so changes do not pile up. It was read
        // from stream 4 and is set on stream 8, which works because both streams share one format.
        auto changed = f;
        c.change (changed);
        EXPECT_EQ (server.set (8, kAudioStreamPropertyPhysicalFormat, changed), c.result) << c.name;
        // The drain returns how many queued blocks ran. Draining inside the loop ties each request
        // to the case that caused it.
        EXPECT_EQ (tolvane_dispatch_drain(), c.requests ? 1 : 0) << c.name;
    }
    EXPECT_EQ (server.setData (4, kAudioStreamPropertyVirtualFormat, 39, &f), kSize);
    // One request in total: setting the current format again and the refused sets asked for
    // nothing.
    ASSERT_EQ (server.configurationRequests().size(), 1u);
    // The new rate travels in the request's action value.
    EXPECT_EQ (server.configurationRequests()[0].action, 48000u);

    // NaN is unequal to every offered rate and must be refused like any other unknown rate.
    const Float64 bad = 22050, nan = NAN;
    EXPECT_EQ (server.set (3, kAudioDevicePropertyNominalSampleRate, bad), kNope);
    EXPECT_EQ (server.set (3, kAudioDevicePropertyNominalSampleRate, nan), kNope);
    // The rate itself is valid, but a Float32 has 4 bytes where the property needs 8.
    const Float32 shortRate = 48000;
    EXPECT_EQ (server.set (3, kAudioDevicePropertyNominalSampleRate, shortRate), kSize);
    EXPECT_TRUE (server.notifications().empty()) << "rate and format sets report nothing";
}

TEST_P (Properties, StreamActiveFlag)
{
    // Any nonzero value means active, so 5 on a stream that is already active is no change and
    // sends no notification.
    const UInt32 off = 0, on = 5;
    EXPECT_EQ (server.set (4, kAudioStreamPropertyIsActive, off), 0);
    EXPECT_EQ (server.set (4, kAudioStreamPropertyIsActive, off), 0);
    EXPECT_EQ (server.set (8, kAudioStreamPropertyIsActive, on), 0);   // already active
    EXPECT_EQ (countNotes (4, kAudioStreamPropertyIsActive), 1);
    EXPECT_EQ (countNotes (8, kAudioStreamPropertyIsActive), 0);
    UInt32 v = 9;
    server.get (4, kAudioStreamPropertyIsActive, v);
    EXPECT_EQ (v, 0u);
    // Sets need the exact size: 8 bytes for a 4-byte flag is refused, although reads accept a
    // larger buffer.
    const UInt64 wide = 1;
    EXPECT_EQ (server.set (4, kAudioStreamPropertyIsActive, wide), kSize);
}

// Two different laws are at work. The stored value follows amplitude: -6 dB is stored as
// 10^(-6/20), about 0.501. The conversion properties use a square curve, dB = 64 * s * s - 64, so
// scalar 0.5 converts to -48 and -16 dB converts to sqrt(48/64). Do not merge them into one
// helper.
TEST_P (Properties, VolumeLawTable)
{
    // stored and decibels are what both properties must read back after the set, whichever of the
    // two was written.
    struct Case { AudioObjectID object; AudioObjectPropertySelector selector; float value; OSStatus result; float stored; float decibels; };
    // Finite values outside the range are clamped: -100 dB is stored as -64 dB, or 10^-3.2.
    // Non-finite ones are refused and leave the volume alone. The last two cases therefore expect
    // the 0.0 and -64 left behind by an earlier case on object 5, so the order of the rows
    // matters.
    const Case cases[] = {
        { 5, kAudioLevelControlPropertyDecibelValue, -6.0f, 0, (float) std::pow (10.0, -0.3), -6.0f },
        { 5, kAudioLevelControlPropertyDecibelValue, -100.0f, 0, (float) std::pow (10.0, -3.2), -64.0f },
        { 9, kAudioLevelControlPropertyDecibelValue, -64.0f, 0, (float) std::pow (10.0, -3.2), -64.0f },
        { 9, kAudioLevelControlPropertyDecibelValue, 3.0f, 0, 1.0f, 0.0f },
        { 5, kAudioLevelControlPropertyScalarValue, 1.5f, 0, 1.0f, 0.0f },
        { 5, kAudioLevelControlPropertyScalarValue, 0.0f, 0, 0.0f, -64.0f },
        { 9, kAudioLevelControlPropertyScalarValue, -3.0f, 0, 0.0f, -64.0f },
        { 5, kAudioLevelControlPropertyScalarValue, NAN, kNope, 0.0f, -64.0f },
        { 5, kAudioLevelControlPropertyDecibelValue, INFINITY, kNope, 0.0f, -64.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (server.set (c.object, c.selector, c.value), c.result) << c.value;
        EXPECT_FLOAT_EQ (readFloat (c.object, kAudioLevelControlPropertyScalarValue), c.stored) << c.value;
        // Reading decibels back goes through a power and a logarithm in single precision, hence a
        // tolerance instead of an exact match.
        EXPECT_NEAR (readFloat (c.object, kAudioLevelControlPropertyDecibelValue), c.decibels, 1e-4) << c.value;
    }
    AudioValueRange range {};
    ASSERT_EQ (server.get (9, kAudioLevelControlPropertyDecibelRange, range), 0);
    EXPECT_EQ (range.mMinimum, -64.0);
    EXPECT_EQ (range.mMaximum, 0.0);

    struct Conversion { AudioObjectPropertySelector selector; float in; float out; };
    for (const Conversion c : { Conversion { kAudioLevelControlPropertyConvertDecibelsToScalar, -16.0f, std::sqrt (0.75f) },
                                Conversion { kAudioLevelControlPropertyConvertDecibelsToScalar, 10.0f, 1.0f },
                                Conversion { kAudioLevelControlPropertyConvertDecibelsToScalar, -90.0f, 0.0f },
                                Conversion { kAudioLevelControlPropertyConvertScalarToDecibels, 0.5f, -48.0f },
                                Conversion { kAudioLevelControlPropertyConvertScalarToDecibels, 2.0f, 0.0f } })
    {
        // The same variable carries the input to the driver and the result back, so it must be
        // loaded afresh for each conversion. Inputs beyond the range are clamped first: 2.0 counts
        // as 1.0 and gives 0 dB.
        Float32 v = c.in;
        UInt32 size = 0;
        ASSERT_EQ (server.getData (5, c.selector, 4, &v, size), 0);
        EXPECT_FLOAT_EQ (v, c.out) << c.in;
    }
}

// Hosts refresh on notifications, so a set that changes nothing must stay silent.
TEST_P (Properties, ControlSetsReportOnlyChanges)
{
    const Float32 half = 0.5f;
    EXPECT_EQ (server.set (5, kAudioLevelControlPropertyScalarValue, half), 0);
    EXPECT_EQ (server.set (5, kAudioLevelControlPropertyScalarValue, half), 0);
    const auto notes = server.notifications();
    // Both volume properties change together and are announced in one call with two addresses, not
    // in two calls.
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].object, 5u);
    ASSERT_EQ (notes[0].addresses.size(), 2u);
    EXPECT_EQ (notes[0].addresses[0].mSelector, kAudioLevelControlPropertyScalarValue);
    EXPECT_EQ (notes[0].addresses[1].mSelector, kAudioLevelControlPropertyDecibelValue);
    EXPECT_EQ (notes[0].addresses[1].mScope, G);
    server.clearNotifications();

    // Any nonzero value mutes and is normalised: 3 reads back as 1. The second set of 3 must
    // therefore be recognised as no change.
    const UInt32 on = 3, zero = 0, one = 1;
    EXPECT_EQ (server.set (10, kAudioBooleanControlPropertyValue, on), 0);
    EXPECT_EQ (server.set (10, kAudioBooleanControlPropertyValue, on), 0);
    EXPECT_EQ (countNotes (10, kAudioBooleanControlPropertyValue), 1);
    UInt32 mute = 0;
    server.get (10, kAudioBooleanControlPropertyValue, mute);
    EXPECT_EQ (mute, 1u);
    // Item 0 is the only data source. Selecting 1 is an illegal value, while selecting 0 again
    // succeeds without a notification.
    EXPECT_EQ (server.set (7, kAudioSelectorControlPropertyCurrentItem, one), kNope);
    EXPECT_EQ (server.set (7, kAudioSelectorControlPropertyCurrentItem, zero), 0);
    EXPECT_EQ (countNotes (7, kAudioSelectorControlPropertyCurrentItem), 0);
    const uint16_t small = 1;
    EXPECT_EQ (server.set (6, kAudioBooleanControlPropertyValue, small), kSize);
    EXPECT_EQ (server.set (9, kAudioLevelControlPropertyScalarValue, (Float64) 0.5), kSize);
    // A volume's selectors are not a mute's.
    EXPECT_EQ (server.set (6, kAudioLevelControlPropertyScalarValue, half), kWho);
}

// The item's ID goes in as a 4-byte qualifier and its name comes back as a string. An unknown
// item, a wrong qualifier size and a short data buffer are each refused with their own status.
TEST_P (Properties, DataSourceItemName)
{
    const UInt32 item0 = 0, item1 = 1;
    CFStringRef name = nullptr;
    UInt32 size = 0;
    EXPECT_EQ (server.getData (7, kAudioSelectorControlPropertyItemName, 8, &name, size, G, 4, &item1), kNope);
    EXPECT_EQ (server.getData (7, kAudioSelectorControlPropertyItemName, 8, &name, size, G, 8, &item0), kSize);
    EXPECT_EQ (server.getData (7, kAudioSelectorControlPropertyItemName, 4, &name, size, G, 4, &item0), kSize);
    // The output data source answers like the input one and carries the device's default name.
    ASSERT_EQ (server.getData (11, kAudioSelectorControlPropertyItemName, 8, &name, size, G, 4, &item0), 0);
    EXPECT_STREQ (CFStringGetCStringPtr (name, kCFStringEncodingUTF8), GetParam().defaultName);
    CFRelease (name);
}

// Releasing the box takes the device away. The box reports its own change and stores it during the
// set, while the plug-in's device list notification is left to the queue and appears only after a
// drain.
TEST_P (Properties, BoxAcquisitionIsStoredAndAnnounced)
{
    const UInt32 off = 0, on = 1;
    ASSERT_EQ (server.set (2, kAudioBoxPropertyAcquired, off), 0);
    auto notes = server.notifications();
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].object, 2u);
    ASSERT_EQ (notes[0].addresses.size(), 2u);
    EXPECT_EQ (notes[0].addresses[0].mSelector, kAudioBoxPropertyAcquired);
    EXPECT_EQ (notes[0].addresses[1].mSelector, kAudioBoxPropertyDeviceList);
    CFPropertyListRef stored = server.storage().copy ("box acquired");
    // Comparing pointers is enough because kCFBooleanTrue and kCFBooleanFalse are single shared
    // objects. The copy is owned by the test and released below.
    EXPECT_EQ (stored, (CFPropertyListRef) kCFBooleanFalse);
    CFRelease (stored);
    // The plug-in's device list notice comes from the queue.
    EXPECT_EQ (countNotes (1, kAudioPlugInPropertyDeviceList), 0);
    EXPECT_EQ (tolvane_dispatch_drain(), 1);
    EXPECT_EQ (countNotes (1, kAudioPlugInPropertyDeviceList), 1);
    // Starts at 99 so that the expected size of 0 has to be written by the driver.
    UInt32 size = 99;
    server.getSize (1, kAudioPlugInPropertyDeviceList, size);
    EXPECT_EQ (size, 0u);
    server.getSize (2, kAudioBoxPropertyDeviceList, size);
    EXPECT_EQ (size, 0u);
    server.getSize (1, kAudioObjectPropertyOwnedObjects, size);
    // Only the box is left under the plug-in, one ID of 4 bytes.
    EXPECT_EQ (size, 4u);
    EXPECT_EQ (readList (1, kAudioObjectPropertyOwnedObjects, 64), (std::vector<UInt32> { 2 }));

    // The same value again: nothing reported, nothing written.
    const int writes = server.storage().writeCount();
    server.clearNotifications();
    ASSERT_EQ (server.set (2, kAudioBoxPropertyAcquired, off), 0);
    EXPECT_EQ (tolvane_dispatch_drain(), 0);
    EXPECT_TRUE (server.notifications().empty());
    EXPECT_EQ (server.storage().writeCount(), writes);

    // Going back to acquired is a real change again, so the stored value has to follow.
    ASSERT_EQ (server.set (2, kAudioBoxPropertyAcquired, on), 0);
    stored = server.storage().copy ("box acquired");
    EXPECT_EQ (stored, (CFPropertyListRef) kCFBooleanTrue);
    CFRelease (stored);
    EXPECT_EQ (server.setData (2, kAudioBoxPropertyAcquired, 8, &on), kSize);
}

TEST_P (Properties, BoxNameSet)
{
    CFStringRef name = CFStringCreateWithCString (nullptr, "My Box", kCFStringEncodingUTF8);
    ASSERT_EQ (server.set (2, kAudioObjectPropertyName, name), 0);
    CFRelease (name);   // the driver keeps its own reference
    EXPECT_EQ (readString (2, kAudioObjectPropertyName), "My Box");
    EXPECT_EQ (countNotes (2, kAudioObjectPropertyName), 1);
    EXPECT_EQ (server.setData (2, kAudioObjectPropertyName, 4, &name), kSize);
    // A CFNumber has the right pointer size but the wrong type, so the driver must check the type
    // before keeping the object. kSize merely serves as a handy 32-bit integer to build it from.
    CFNumberRef notAString = CFNumberCreate (nullptr, kCFNumberSInt32Type, &kSize);
    EXPECT_EQ (server.set (2, kAudioObjectPropertyName, notAString), kNope);
    CFRelease (notAString);
    // Unlike the acquired state, a new name is not written to storage under this key.
    EXPECT_TRUE (server.storage().copy ("box name") == nullptr);
}

TEST_P (Properties, IdentifyLogsAndAnnouncesTwoSecondsLater)
{
    std::vector<std::pair<int, std::string>> log;
    // The hook is a plain function pointer, so the lambda cannot capture. The log vector reaches
    // it through the context argument.
    tolvane_syslog_set_hook ([] (void* c, int level, const char* m) {
        static_cast<std::vector<std::pair<int, std::string>>*> (c)->emplace_back (level, m);
    }, &log);
    const UInt32 v = 1;
    const uint16_t small = 1;
    EXPECT_EQ (server.set (2, kAudioObjectPropertyIdentify, small), kSize);
    EXPECT_EQ (server.set (2, kAudioObjectPropertyIdentify, v), 0);
    // Must be removed before the test returns, since the hook holds the address of a local
    // variable.
    tolvane_syslog_set_hook (nullptr, nullptr);
    ASSERT_EQ (log.size(), 2u) << "the notice is written whatever the size";
    EXPECT_EQ (log[0].first, TOLVANE_LOG_NOTICE);
    EXPECT_EQ (log[1].second, "The identify property has been set on the Box implemented by the Tolvane driver.");

    // The announcement is queued with a due time, so nothing may run yet. Time is moved by hand:
    // one nanosecond short of two seconds still runs nothing, and the next nanosecond makes it
    // due.
    EXPECT_EQ (tolvane_dispatch_drain(), 0);
    tolvane_hosttime_advance (2 * NSEC_PER_SEC - 1);
    EXPECT_EQ (tolvane_dispatch_drain(), 0);
    tolvane_hosttime_advance (1);
    // One block and not two: the set with the wrong size was logged but queued nothing.
    EXPECT_EQ (tolvane_dispatch_drain(), 1);
    EXPECT_EQ (countNotes (2, kAudioObjectPropertyIdentify), 1);
    UInt32 read = 9;
    server.get (2, kAudioObjectPropertyIdentify, read);
    // The value written is not kept; the property still reads 0.
    EXPECT_EQ (read, 0u);
}

TEST_P (Properties, IconIsTheBundleResource)
{
    CFURLRef url = nullptr;
    UInt32 size = 0;
    ASSERT_EQ (server.getData (3, kAudioDevicePropertyIcon, 8, &url, size), 0);
    CFStringRef path = CFURLCopyFileSystemPath (url, kCFURLPOSIXPathStyle);
    // Copied into a std::string because the pointer is only good while path exists.
    const std::string p = CFStringGetCStringPtr (path, kCFStringEncodingUTF8);
    EXPECT_NE (p.find ("/Contents/Resources/"), std::string::npos);
    EXPECT_TRUE (std::filesystem::exists (p));
    CFRelease (path);
    CFRelease (url);
}

// Runs every Properties test once for each configuration, with printConfig supplying the names.
INSTANTIATE_TEST_SUITE_P (Fixed, Properties, ::testing::Values (kDovrin32, kVideoChat), printConfig);

// Stands apart from the fixture because it loads its own altered bundle. A missing icon does not
// stop the driver from loading; the fault appears when the icon is asked for.
TEST (Icon, MissingIconFileAnswersWhat)
{
    // Locals are destroyed in reverse order, so the server goes before the temporary directory
    // holding its bundle, and the time object outlives both.
    ManualTime time;
    testkit::TempDir dir ("tolvane-driver-icon");
    const std::string copy = dir.file ("DOVRIN32.driver");
    // Works on a copy, since the bundle itself is used by other tests and must keep its icon.
    std::filesystem::copy (bundlePath ("DOVRIN32"), copy, std::filesystem::copy_options::recursive);
    std::filesystem::remove (copy + "/Contents/Resources/DOVRIN.icns");
    fakehost::FakeAudioServer server;
    std::string error;
    ASSERT_TRUE (server.load (copy, error)) << error;
    CFURLRef url = nullptr;
    UInt32 size = 0;
    EXPECT_EQ (server.getData (3, kAudioDevicePropertyIcon, 8, &url, size), kAudioHardwareUnspecifiedError);
    EXPECT_TRUE (server.unload());
}

} // namespace
} // namespace drivertest
