// The device table and the custom properties that drive it, through the fake audio server.
#include "DynamicFixture.h"
#include <cmath>
#include <cstring>
#include <algorithm>
#include <filesystem>

namespace dyntest {
namespace {

// Three refusals are told apart throughout: an id or entry the driver cannot act on, a value or
// operation it does not accept, and a data size that does not fit the property.
constexpr OSStatus kBadObject = kAudioHardwareBadObjectError;
constexpr OSStatus kNope = kAudioHardwareIllegalOperationError;
constexpr OSStatus kSize = kAudioHardwareBadPropertySizeError;

using Table = DynamicDriverTest;

// The control device is object 3 and is made without any request. Its own objects follow it, such
// as input stream 4 and output stream 8, so the first created device gets id 12.
TEST_F (Table, StartsWithTheControlDeviceOnly)
{
    EXPECT_EQ (deviceList(), (std::vector<UInt32> { 3 }));
    EXPECT_EQ (text (3, kAudioDevicePropertyDeviceUID), "TolvaneDovrinDynamicDriver_UID");
    EXPECT_EQ (text (3, kAudioObjectPropertyName), "Tolvane Dovrin Dynamic");
    UInt32 hidden = 0;
    ASSERT_EQ (server->get (3, kAudioDevicePropertyIsHidden, hidden), 0);
    EXPECT_EQ (hidden, 1u);
    EXPECT_TRUE (drvl().empty());
    UInt32 owner = 0;
    ASSERT_EQ (server->get (4, kAudioObjectPropertyOwner, owner), 0);
    EXPECT_EQ (owner, 3u);
    // Id 12 is the next one to be handed out, so it must not answer before a device has been
    // created.
    EXPECT_FALSE (server->has (12, kAudioObjectPropertyClass));
    EXPECT_FALSE (std::filesystem::exists (savedFile())) << "nothing to restore: nothing written";
}

// Each device takes nine consecutive ids: the first is 12 to 20 and the second 21 to 29. The ids
// of a deleted device are not reused, so a host that still holds an old id cannot reach a newer
// device through it.
TEST_F (Table, CreateAndDeleteHandOutIdsOnce)
{
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 48000 }, { "Two", "u2", 6, 44100 } }), 0);
    EXPECT_EQ (countNotes (1, kAudioPlugInPropertyDeviceList), 0) << "announced from the queue";
    // The announcement waits in the dispatch queue until it is drained. Two devices made in one
    // batch queue a single block, and so give a single notification.
    EXPECT_EQ (tolvane_dispatch_drain(), 1);
    EXPECT_EQ (countNotes (1, kAudioPlugInPropertyDeviceList), 1);
    EXPECT_EQ (deviceList(), (std::vector<UInt32> { 3, 12, 21 }));
    Float64 rate = 0;
    server->get (12, kAudioDevicePropertyNominalSampleRate, rate);
    EXPECT_EQ (rate, 48000);

    ASSERT_EQ (batch ("deld", { { "One", "u1" } }, 21), 0);
    ASSERT_EQ (batch ("newd", { { "Three", "u3", 2, 44100 } }), 0);
    // The third device gets 30 although 12 to 20 are free again by now.
    EXPECT_EQ (deviceList(), (std::vector<UInt32> { 3, 21, 30 }));
    // The deleted device's objects route nowhere.
    for (AudioObjectID id = 12; id <= 20; ++id)
    {
        EXPECT_FALSE (server->has (id, kAudioObjectPropertyClass)) << id;
        UInt32 v = 0;
        EXPECT_EQ (server->get (id, kAudioObjectPropertyClass, v), kBadObject) << id;
    }
    std::vector<float> block (64 * 2, 1.0f);
    EXPECT_EQ (server->doIO (12, 13, kAudioServerPlugInIOOperationWriteMix, 64, 0, block, 2), kBadObject);
}

// A batch treats bad entries in two ways: one with an unusable channel count or rate is passed
// over, while one without a uid ends the batch with an error. Devices made before that point stay.
TEST_F (Table, CreateBatchRules)
{
    // The flag leaves the key out of the request altogether, which is a different case from an
    // empty or unknown uid.
    Request noUid { "B", "x", 2, 44100 };
    noUid.withUid = false;
    Request noRate { "C", "c", 2, 44100 };
    noRate.withSmrt = false;
    // Skipped entries (bad channel count or rate), then a stop at the entry without a uid.
    EXPECT_EQ (batch ("newd", { { "A", "a", 2, 44100 }, { "Z", "z", 0, 44100 }, { "Y", "y", 65536, 44100 },
                                { "X", "x2", 2, 22050 }, noRate, noUid, { "D", "d", 2, 44100 } }), kBadObject);
    EXPECT_EQ (tolvane_dispatch_drain(), 0) << "an early end announces nothing";
    // Of the seven entries only the first became a device: five were passed over or failed, and
    // "d" stands behind the failing one and is not reached.
    ASSERT_EQ (drvl().size(), 1u);
    EXPECT_EQ (drvl()[0].uid, "a");
    // The list lock is free again.
    EXPECT_EQ (batch ("newd", { { "E", "e", 2, 44100 } }), 0);

    CFMutableDictionaryRef notArray = CFDictionaryCreateMutable (nullptr, 0, nullptr, nullptr);
    // The size is right but the type is not, hence the illegal operation answer. The next line
    // sends the same dictionary with 4 bytes and gets the size error instead, so the size is
    // judged before the type.
    EXPECT_EQ (server->set (3, tolFourCC ("newd"), notArray), kNope);
    EXPECT_EQ (server->setData (3, tolFourCC ("newd"), 4, &notArray), kSize);
    CFRelease (notArray);
    // Unknown uids and the control device's uid delete nothing.
    EXPECT_EQ (batch ("deld", { { "?", "nobody" }, { "c", "TolvaneDovrinDynamicDriver_UID" } }), 0);
    // The two left are "a" and "e". The control device is not part of this list, so its survival
    // does not show in the count.
    EXPECT_EQ (drvl().size(), 2u);
}

// A ring holds 65536 frames of 4-byte samples, so 256 channels need 65536 * 256 * 4 = 67108864
// bytes. 257 and 65535 lie inside the general range of 1 to 65535 and are still passed over,
// without failing the batch.
TEST_F (Table, ChannelCountsAboveTheCapAreSkipped)
{
    // 256 channels per device at most: a ring of 64 MiB.
    ASSERT_EQ (batch ("newd", { { "Big", "big", 257, 44100 }, { "Huge", "huge", 65535, 44100 }, { "Most", "most", 256, 44100 } }), 0);
    ASSERT_EQ (drvl().size(), 1u);
    EXPECT_EQ (drvl()[0], (Row { "most", "Most", 256, true, false }));
    // The set answers 0 even though the count is unusable, so the missing configuration request is
    // the only sign that the entry was passed over.
    ASSERT_EQ (batch ("uncl", { { "Most", "most", 257 } }), 0);
    ASSERT_EQ (batch ("uncl", { { "Most", "most", 65535 } }), 0);
    EXPECT_TRUE (performRequests().empty()) << "a count above the cap is skipped like one outside 1 to 65535";
    // The upper half of the action marks a channel change and the lower half carries the count.
    // Calling the driver directly goes around the check made on the property, so this shows that
    // the perform step checks the cap by itself.
    EXPECT_EQ (calls().PerformDeviceConfigurationChange (drv(), 12, (0x756E636Cull << 32) | 257, nullptr), kBadObject);
    ASSERT_EQ (batch ("uncl", { { "Most", "most", 8 } }), 0);
    EXPECT_EQ (performRequests(), (std::vector<OSStatus> { 0 }));
    EXPECT_EQ (drvl()[0].channels, 8);
}

TEST_F (Table, CustomPropertyListOrderAndDeviceListReads)
{
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 44100 } }), 0);
    UInt32 size = 0;
    ASSERT_EQ (server->getSize (12, kAudioObjectPropertyCustomPropertyInfoList, size), 0);
    // Sixteen entries of three 4-byte fields make 16 * 12 = 192 bytes.
    EXPECT_EQ (size, 192u);
    AudioServerPlugInCustomPropertyInfo list[16] {};
    ASSERT_EQ (server->getData (12, kAudioObjectPropertyCustomPropertyInfoList, sizeof list, list, size), 0);
    ASSERT_EQ (size, 192u);
    // The position of each selector is checked, not just its presence. Each string must be exactly
    // four characters, which is why "don " ends in a space.
    const char* order[16] = { "apsv", "clad", "clrm", "csio", "csti", "rout", "rnam", "newd",
                              "deld", "drvl", "uncl", "doff", "don ", "hddn", "vsbl", "svst" };
    for (int i = 0; i < 16; ++i)
    {
        // tolFourCC takes a reference to an array of five characters, but the table holds plain
        // pointers, so the cast restores the array type. It is valid only for strings of four
        // characters and a terminator.
        EXPECT_EQ (list[i].mSelector, tolFourCC (*reinterpret_cast<const char (*)[5]> (order[i]))) << i;
        EXPECT_EQ (list[i].mPropertyDataType, kAudioServerPlugInCustomPropertyDataTypeCFPropertyList) << i;
        EXPECT_EQ (list[i].mQualifierDataType, kAudioServerPlugInCustomPropertyDataTypeNone) << i;
    }
    // 'drvl' needs room for a reference, on the control device as on any other.
    CFArrayRef answer = nullptr;
    // Seven bytes is one short of an 8-byte reference. A partial reference would be useless to the
    // caller, so the read is refused rather than cut short as a list of ids or structures is.
    EXPECT_EQ (server->getData (3, tolFourCC ("drvl"), 7, &answer, size), kSize);
    EXPECT_EQ (server->getData (12, tolFourCC ("drvl"), 4, &answer, size), kSize);
    EXPECT_EQ (answer, nullptr);
}

TEST_F (Table, ApplicationVolumesAndRoutingPayloads)
{
    // No client is ever entered into the map, so well-formed sets are accepted and change nothing;
    // what is checked is the payload, on the control device and on a created one.
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 44100 } }), 0);
    // The caller owns the dictionary returned. The dictionary retains its values, so the numbers
    // may be released independently of it.
    auto dict = [] (std::initializer_list<std::pair<const char*, CFTypeRef>> items) {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        for (const auto& [key, value] : items)
            CFDictionarySetValue (d, TolCFConstantString (key), value);
        return d;
    };
    const int32_t cid = 5, none = -1;
    const double half = 0.5;
    CFNumberRef five = CFNumberCreate (nullptr, kCFNumberSInt32Type, &cid);
    CFNumberRef minusOne = CFNumberCreate (nullptr, kCFNumberSInt32Type, &none);
    CFNumberRef volume = CFNumberCreate (nullptr, kCFNumberFloat64Type, &half);
    CFMutableDictionaryRef good = dict ({ { "cid", five }, { "vol", volume }, { "rt1", five }, { "rt2", five } });
    // A client id of -1 and a volume that is a string make this entry unusable, and the third item
    // is not a dictionary at all. The set must still answer 0, because bad entries do not fail the
    // payload.
    CFMutableDictionaryRef skipped = dict ({ { "cid", minusOne }, { "vol", CFSTR ("loud") } });
    const void* items[] = { good, skipped, CFSTR ("not a dictionary") };
    CFArrayRef payload = CFArrayCreate (nullptr, items, 3, &kCFTypeArrayCallBacks);
    for (AudioObjectID device : { 3u, 12u })
        for (const char* selector : { "apsv", "rout" })
        {
            const auto sel = tolFourCC (*reinterpret_cast<const char (*)[5]> (selector));
            // Starts as false so that the true expected below has to come from the driver.
            Boolean settable = false;
            const AudioObjectPropertyAddress a { sel, kAudioObjectPropertyScopeGlobal, 0 };
            ASSERT_EQ (calls().IsPropertySettable (drv(), device, 0, &a, &settable), 0) << selector;
            EXPECT_TRUE (settable) << selector;
            EXPECT_EQ (server->set (device, sel, payload), 0) << selector;
            EXPECT_EQ (server->set (device, sel, (CFTypeRef) good), kNope) << selector << ": a dictionary is not an array";
            EXPECT_EQ (server->setData (device, sel, 4, &payload), kSize) << selector;
            // Starts as a non-null value so that the null expected below proves the driver wrote
            // an answer. A read succeeds with a full 8-byte null reference rather than an error.
            CFTypeRef answer = kCFBooleanTrue;
            UInt32 size = 0;
            ASSERT_EQ (server->getData (device, sel, 8, &answer, size), 0) << selector;
            EXPECT_EQ (answer, nullptr) << selector;
            EXPECT_EQ (size, 8u) << selector;
        }
    // Only objects obtained from a Create call are released here; the CFSTR literals are constants
    // and are not owned by the test.
    for (CFTypeRef o : { (CFTypeRef) payload, (CFTypeRef) good, (CFTypeRef) skipped, (CFTypeRef) five, (CFTypeRef) minusOne,
                         (CFTypeRef) volume })
        CFRelease (o);
}

// The count of switched-on devices is kept apart from the devices themselves, so deleting a device
// that is already off must not lower it a second time. The second half shows which of two devices
// sharing a uid a request reaches.
TEST_F (Table, DeletingASwitchedOffDeviceAndSharedUids)
{
    ASSERT_EQ (batch ("newd", { { "Off", "off", 2, 44100 }, { "Twin", "twin", 2, 44100 }, { "Twin 2", "twin", 4, 44100 } }), 0);
    ASSERT_EQ (deviceList(), (std::vector<UInt32> { 3, 12, 21, 30 }));
    ASSERT_EQ (batch ("doff", { { "Off", "off" } }), 0);
    UInt32 size = 0;
    ASSERT_EQ (server->getSize (1, kAudioPlugInPropertyDeviceList, size), 0);
    // Three ids of 4 bytes: the control device and the two twins, without the device switched off.
    EXPECT_EQ (size, 3u * 4);
    // Deleting a device that is switched off leaves the count of switched-on devices alone.
    ASSERT_EQ (batch ("deld", { { "Off", "off" } }), 0);
    ASSERT_EQ (server->getSize (1, kAudioPlugInPropertyDeviceList, size), 0);
    EXPECT_EQ (size, 3u * 4);
    EXPECT_EQ (deviceList(), (std::vector<UInt32> { 3, 21, 30 }));

    // Two devices with one uid: both exist; lookups by uid find the lower slot.
    ASSERT_EQ (drvl().size(), 2u);
    // The list follows the slots, so the twin at id 21 comes before the one at 30.
    EXPECT_EQ (drvl()[0], (Row { "twin", "Twin", 2, true, false }));
    EXPECT_EQ (drvl()[1], (Row { "twin", "Twin 2", 4, true, false }));
    CFStringRef uid = CFSTR ("twin");
    AudioObjectID found = 0;
    // The uid goes in as the qualifier, an 8-byte string reference, and the answer is a 4-byte
    // object id.
    ASSERT_EQ (server->getData (1, kAudioPlugInPropertyTranslateUIDToDevice, 4, &found, size, kAudioObjectPropertyScopeGlobal, 8, &uid), 0);
    EXPECT_EQ (found, 21u);
    // The name is left empty because requests find their device by uid alone. Only the lower twin,
    // 21, goes off.
    ASSERT_EQ (batch ("doff", { { "", "twin" } }), 0);
    EXPECT_EQ (deviceList(), (std::vector<UInt32> { 3, 30 }));
    // This deletes 21, which is already off, so the list of visible devices does not change. The
    // remaining name checked below is what proves that the lower twin went and not the one at 30.
    ASSERT_EQ (batch ("deld", { { "", "twin" } }), 0);
    EXPECT_EQ (deviceList(), (std::vector<UInt32> { 3, 30 }));
    ASSERT_EQ (drvl().size(), 1u);
    EXPECT_EQ (drvl()[0].name, "Twin 2");
}

TEST_F (Table, SwitchAndShowTable)
{
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 44100 }, { "Two", "u2", 2, 44100 } }), 0);
    // The announcement of the creation is still queued. It is run and cleared here so that it
    // cannot be counted against the first case.
    tolvane_dispatch_drain();
    server->clearNotifications();
    struct Case { const char* selector; std::vector<Request> list; OSStatus result; int notes; std::vector<UInt32> devices; };
    // The cases run in order on the same two devices, and each starts from the state the one
    // before left. Asking for a state a device already has is an error, but an unknown or empty
    // uid is ignored. In the third case "u1" is switched on before "u2" fails, so the error still
    // comes with one notification. Hidden devices stay in the device list.
    const Case cases[] = {
        { "doff", { { "One", "u1" } }, 0, 1, { 3, 21 } },
        { "doff", { { "One", "u1" } }, kBadObject, 0, { 3, 21 } },
        { "don ", { { "One", "u1" }, { "Two", "u2" } }, kBadObject, 1, { 3, 12, 21 } },
        { "hddn", { { "Two", "u2" } }, 0, 1, { 3, 12, 21 } },
        { "hddn", { { "Two", "u2" } }, kBadObject, 0, { 3, 12, 21 } },
        { "vsbl", { { "Two", "u2" }, { "", "" } }, 0, 1, { 3, 12, 21 } },
        { "doff", { { "?", "missing" } }, 0, 0, { 3, 12, 21 } },
    };
    for (const auto& c : cases)
    {
        server->clearNotifications();
        // As batch wants a reference to a five-character array, the selector is copied with its
        // terminator into a local one.
        char sel[5];
        std::memcpy (sel, c.selector, 5);
        EXPECT_EQ (batch (reinterpret_cast<const char (&)[5]> (*sel), c.list), c.result) << c.selector;
        EXPECT_EQ (countNotes (1, kAudioPlugInPropertyDeviceList), c.notes) << c.selector;
        EXPECT_EQ (deviceList(), c.devices) << c.selector;
    }
    // The "vsbl" case made "u2" visible again, so hiding it succeeds here and leaves a state to
    // read back both from the device and from the saved-style list.
    ASSERT_EQ (batch ("hddn", { { "Two", "u2" } }), 0);
    UInt32 hidden = 0;
    server->get (21, kAudioDevicePropertyIsHidden, hidden);
    EXPECT_EQ (hidden, 1u);
    EXPECT_TRUE (drvl()[1].hidden);
}

TEST_F (Table, RenameNamesEachDeviceOnce)
{
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 44100 }, { "Two", "u2", 2, 44100 } }), 0);
    server->clearNotifications();
    // The entries come in the opposite order to the slots, with an unknown uid at the end, so
    // names must be matched by uid and not by position. The unknown one does not fail the batch.
    ASSERT_EQ (batch ("rnam", { { "Deux", "u2" }, { "Un", "u1" }, { "Nobody", "zz" } }), 0);
    EXPECT_EQ (text (12, kAudioObjectPropertyName), "Un");
    EXPECT_EQ (text (21, kAudioObjectPropertyName), "Deux");
    EXPECT_EQ (countNotes (12, kAudioObjectPropertyName), 1);
    EXPECT_EQ (countNotes (21, kAudioObjectPropertyName), 1);
    // A missing uid is an illegal operation here, whereas creating a device without one gives the
    // bad object error.
    Request noUid { "X", "" };
    noUid.withUid = false;
    EXPECT_EQ (batch ("rnam", { noUid }), kNope);
}

// Setting "uncl" only asks the host for a change. The format and the ring switch when the host
// calls back to perform it, so code that reads the format in between must still see the old count.
TEST_F (Table, ChannelChangeGoesThroughTheHost)
{
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 44100 } }), 0);
    tolvane_dispatch_drain();
    server->clearNotifications();
    ASSERT_EQ (batch ("uncl", { { "One", "u1", 2 } }), 0);
    EXPECT_TRUE (performRequests().empty()) << "the same count changes nothing";

    ASSERT_EQ (batch ("uncl", { { "One", "u1", 8 } }), 0);
    AudioStreamBasicDescription f {};
    server->get (13, kAudioStreamPropertyVirtualFormat, f);
    EXPECT_EQ (f.mChannelsPerFrame, 2u) << "nothing changes before the host performs the change";
    // Exactly one result shows that the earlier request for the same count left nothing pending.
    const auto results = performRequests();
    ASSERT_EQ (results, (std::vector<OSStatus> { 0 }));
    EXPECT_NE (server->configurationRequests()[0].action, 8u) << "a channel action never reads as a plain number";
    server->get (13, kAudioStreamPropertyVirtualFormat, f);
    EXPECT_EQ (f.mChannelsPerFrame, 8u);
    // Eight channels of 4-byte samples give 32 bytes per frame.
    EXPECT_EQ (f.mBytesPerFrame, 32u);
    // The device and both of its streams must be announced. A notification can carry several
    // addresses, so the addresses are added up and not the notifications.
    for (AudioObjectID object : { 12u, 13u, 17u })
    {
        int n = 0;
        for (const auto& note : server->notifications())
            if (note.object == object)
                n += (int) note.addresses.size();
        EXPECT_EQ (n, 19) << object;
    }
    // 512 frames of 8 channels loop back.
    std::vector<float> out (512 * 8), in (512 * 8);
    // Every sample gets its own value, so a shift by a frame or a swap of channels would show in
    // the comparison.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (float) i;
    // The read is compared with a copy because a refused write silences the buffer it was given,
    // and comparing two silent buffers would prove nothing.
    const auto sent = out;
    ASSERT_EQ (server->doIO (12, 17, kAudioServerPlugInIOOperationWriteMix, 512, 1024, out, 8), 0);
    ASSERT_EQ (server->doIO (12, 13, kAudioServerPlugInIOOperationReadInput, 512, 1024, in, 8), 0);
    EXPECT_EQ (in, sent);

    // A bare rate is a rate and leaves the channels alone.
    EXPECT_EQ (calls().PerformDeviceConfigurationChange (drv(), 12, 48000, nullptr), 0);
    server->get (13, kAudioStreamPropertyVirtualFormat, f);
    EXPECT_EQ (f.mSampleRate, 48000);
    EXPECT_EQ (f.mChannelsPerFrame, 8u);
    // An action is refused at this step too when its rate is not supported, when its channel count
    // is 0, or when the object is a stream rather than a device.
    EXPECT_EQ (calls().PerformDeviceConfigurationChange (drv(), 12, 22050, nullptr), kBadObject);
    EXPECT_EQ (calls().PerformDeviceConfigurationChange (drv(), 12, 0x756E636Cull << 32, nullptr), kBadObject);
    EXPECT_EQ (calls().PerformDeviceConfigurationChange (drv(), 13, 48000, nullptr), kBadObject);
}

TEST_F (Table, PerDeviceProperties)
{
    ASSERT_EQ (batch ("newd", { { "Six", "six", 6, 44100 } }), 0);
    AudioStreamBasicDescription f {};
    for (AudioObjectID stream : { 13u, 17u })
    {
        ASSERT_EQ (server->get (stream, kAudioStreamPropertyPhysicalFormat, f), 0);
        EXPECT_EQ (f.mChannelsPerFrame, 6u);
        // Six channels of 4 bytes give 24 bytes per packet.
        EXPECT_EQ (f.mBytesPerPacket, 24u);
        UInt32 owner = 0;
        server->get (stream, kAudioObjectPropertyOwner, owner);
        EXPECT_EQ (owner, 12u);
    }
    UInt32 size = 0;
    ASSERT_EQ (server->getSize (12, kAudioDevicePropertyPreferredChannelLayout, size, kAudioObjectPropertyScopeOutput), 0);
    // The layout is a 12-byte header followed by one 20-byte description per channel: 12 + 6 * 20
    // = 132.
    EXPECT_EQ (size, 132u);
    std::vector<unsigned char> layout (132);
    ASSERT_EQ (server->getData (12, kAudioDevicePropertyPreferredChannelLayout, 132, layout.data(), size, kAudioObjectPropertyScopeOutput), 0);
    AudioChannelDescription last {};
    // The sixth description starts at 12 + 5 * 20 = 112. It is copied out instead of being read
    // through a cast, as the buffer is only an array of bytes. Labels count from 1, so the last
    // one is 6.
    std::memcpy (&last, layout.data() + 12 + 5 * 20, sizeof last);
    EXPECT_EQ (last.mChannelLabel, 6u);

    // Volume and mute objects exist but answer nothing; data sources do.
    for (AudioObjectID control : { 14u, 15u, 18u, 19u })
    {
        EXPECT_FALSE (server->has (control, kAudioObjectPropertyClass));
        UInt32 v = 0;
        EXPECT_EQ (server->get (control, kAudioObjectPropertyClass, v), kBadObject);
    }
    UInt32 cls = 0, owner = 0;
    ASSERT_EQ (server->get (16, kAudioObjectPropertyClass, cls), 0);
    EXPECT_EQ (cls, tolFourCC ("dsrc"));
    server->get (20, kAudioObjectPropertyOwner, owner);
    EXPECT_EQ (owner, 12u);
    std::vector<UInt32> controls (6);
    // The control list still names all six controls, including the four volume and mute objects
    // that refuse every read above.
    ASSERT_EQ (server->getData (12, kAudioObjectPropertyControlList, 24, controls.data(), size), 0);
    EXPECT_EQ (controls, (std::vector<UInt32> { 14, 15, 16, 18, 19, 20 }));
    EXPECT_EQ (text (12, kAudioObjectPropertyElementName), "Six: 0");

    CFStringRef uid = CFSTR ("six");
    AudioObjectID found = 0;
    ASSERT_EQ (server->getData (1, kAudioPlugInPropertyTranslateUIDToDevice, 4, &found, size, kAudioObjectPropertyScopeGlobal, 8, &uid), 0);
    EXPECT_EQ (found, 12u);
    CFStringRef unknown = CFSTR ("seven");
    // An unknown uid is not an error: the call succeeds and answers object 0. The variable still
    // holds 12 from the lookup before, so the 0 has to be written by the driver.
    ASSERT_EQ (server->getData (1, kAudioPlugInPropertyTranslateUIDToDevice, 4, &found, size, kAudioObjectPropertyScopeGlobal, 8, &unknown), 0);
    EXPECT_EQ (found, 0u);

    AudioServerPlugInCustomPropertyInfo list[16] {};
    // A buffer of 100 bytes has room for eight whole entries of 12 bytes, so 96 bytes are written
    // and the last 4 are left out instead of holding part of an entry.
    ASSERT_EQ (server->getData (12, kAudioObjectPropertyCustomPropertyInfoList, 100, list, size), 0);
    EXPECT_EQ (size, 96u);
    // Starts as a non-null reference so that a driver that wrote nothing would be noticed.
    CFArrayRef nothing = reinterpret_cast<CFArrayRef> (kCFBooleanTrue);
    ASSERT_EQ (server->get (12, tolFourCC ("drvl"), nothing), 0);
    EXPECT_EQ (nothing, nullptr) << "only the control device answers the list";
    CFURLRef icon = nullptr;
    // The URL comes with a reference that the reader owns and has to release.
    ASSERT_EQ (server->get (12, kAudioDevicePropertyIcon, icon), 0);
    CFRelease (icon);
}

// Setting a rate only files a request, so the device stays at 44100 until the host performs it.
// Asking for 48000 files one, asking for 44100 then matches the current rate and files none, and
// 22050 is refused at once. One result is therefore expected, and the device ends at 48000.
TEST_F (Table, RateRequestsPerDevice)
{
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 44100 } }), 0);
    ASSERT_EQ (server->set (12, kAudioDevicePropertyNominalSampleRate, 48000.0), 0);
    ASSERT_EQ (server->set (12, kAudioDevicePropertyNominalSampleRate, 44100.0), 0);
    EXPECT_EQ (server->set (12, kAudioDevicePropertyNominalSampleRate, 22050.0), kNope);
    ASSERT_EQ (performRequests(), (std::vector<OSStatus> { 0 }));
    ASSERT_EQ (server->configurationRequests()[0].device, 12u);
    Float64 rate = 0;
    server->get (12, kAudioDevicePropertyNominalSampleRate, rate);
    EXPECT_EQ (rate, 48000);
    server->get (3, kAudioDevicePropertyNominalSampleRate, rate);
    EXPECT_EQ (rate, 44100) << "other devices keep theirs";
}

TEST_F (Table, IoOnSeveralDevicesAtOnce)
{
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 44100 }, { "Four", "u4", 4, 44100 } }), 0);
    // Each device gets a value of its own, so a sample that ended up in another device's ring
    // would be seen. The reads below run in a different order from the writes.
    std::vector<float> a (256 * 2, 0.5f), b (256 * 4, -0.25f), c (256 * 2, 0.125f);
    const auto sentA = a, sentB = b, sentC = c;
    ASSERT_EQ (server->doIO (12, 17, kAudioServerPlugInIOOperationWriteMix, 256, 0, a, 2), 0);
    ASSERT_EQ (server->doIO (21, 26, kAudioServerPlugInIOOperationWriteMix, 256, 0, b, 4), 0);
    ASSERT_EQ (server->doIO (3, 8, kAudioServerPlugInIOOperationWriteMix, 256, 0, c, 2), 0);
    std::vector<float> inA (256 * 2), inB (256 * 4), inC (256 * 2);
    ASSERT_EQ (server->doIO (21, 22, kAudioServerPlugInIOOperationReadInput, 256, 0, inB, 4), 0);
    ASSERT_EQ (server->doIO (12, 13, kAudioServerPlugInIOOperationReadInput, 256, 0, inA, 2), 0);
    ASSERT_EQ (server->doIO (3, 4, kAudioServerPlugInIOOperationReadInput, 256, 0, inC, 2), 0);
    EXPECT_EQ (inA, sentA);
    EXPECT_EQ (inB, sentB);
    EXPECT_EQ (inC, sentC);
    // A stream of another device is refused.
    EXPECT_EQ (server->doIO (12, 22, kAudioServerPlugInIOOperationReadInput, 256, 0, inA, 2), kBadObject);
    // Starved read: silence, and the ring is cleared once.
    ASSERT_EQ (server->doIO (12, 17, kAudioServerPlugInIOOperationWriteMix, 256, 512, a = sentA, 2), 0);
    // The write covered frames 512 to 767, while this read wants 600 to 855 and so runs past the
    // last written frame. The whole block is silent, including the part that had been written.
    ASSERT_EQ (server->doIO (12, 13, kAudioServerPlugInIOOperationReadInput, 256, 600, inA, 2), 0);
    EXPECT_EQ (inA, std::vector<float> (512, 0.0f));
    // These are exactly the frames written above. They come back as silence because the starved
    // read cleared the ring.
    ASSERT_EQ (server->doIO (12, 13, kAudioServerPlugInIOOperationReadInput, 256, 512, inA, 2), 0);
    EXPECT_EQ (inA, std::vector<float> (512, 0.0f));

    ASSERT_EQ (calls().StartIO (drv(), 21, 1), 0);
    UInt32 running = 0;
    server->get (21, kAudioDevicePropertyDeviceIsRunning, running);
    EXPECT_EQ (running, 1u);
    // The running state belongs to each device: starting 21 leaves 12 stopped.
    server->get (12, kAudioDevicePropertyDeviceIsRunning, running);
    EXPECT_EQ (running, 0u);
    EXPECT_EQ (calls().StopIO (drv(), 21, 1), 0);
    EXPECT_EQ (calls().StartIO (drv(), 22, 1), kBadObject);
}

// A block the driver will not process must still leave the host's buffer silent, or stale samples
// would be heard. The ring is filled first so that the end of the test can show it was left alone.
TEST_F (Table, RefusedBlocksAreSilentAndNegativeTimesAnswerZero)
{
    ASSERT_EQ (batch ("newd", { { "Six", "six", 6, 44100 } }), 0);
    std::vector<float> stored (64 * 6, 0.5f);
    const auto sent = stored;
    ASSERT_EQ (server->doIO (12, 17, kAudioServerPlugInIOOperationWriteMix, 64, 0, stored, 6), 0);
    constexpr UInt32 kRead = kAudioServerPlugInIOOperationReadInput, kWrite = kAudioServerPlugInIOOperationWriteMix;
    struct Case { const char* name; UInt32 operation; UInt32 frames; double time; bool nullCycle; OSStatus result; };
    // A finite negative time is accepted with 0 but moves no audio. The write at -32 would span
    // frames -32 to 31 and overlap the stored block, so it would show at the end if it reached the
    // ring. 65537 frames is one more than a ring holds.
    const Case cases[] = {
        { "read at a negative time", kRead, 64, -64, false, 0 },
        { "write at a negative time", kWrite, 64, -32, false, 0 },
        { "read at NaN", kRead, 64, NAN, false, kNope },
        { "write at infinity", kWrite, 64, INFINITY, false, kNope },
        { "read without cycle info", kRead, 64, 0, true, kNope },
        { "write without cycle info", kWrite, 64, 0, true, kNope },
        { "read of more than a ring", kRead, 65537, 0, false, kNope },
        { "write of more than a ring", kWrite, 65537, 0, false, kNope },
    };
    for (const auto& c : cases)
    {
        // Filled with 7 so that the silence expected afterwards must have been written by the
        // driver.
        std::vector<float> buffer ((size_t) c.frames * 6, 7.0f);
        const AudioObjectID stream = c.operation == kRead ? 13 : 17;
        if (c.nullCycle)
            EXPECT_EQ (calls().DoIOOperation (drv(), 12, stream, 0, c.operation, c.frames, nullptr, buffer.data(), nullptr), c.result)
                << c.name;
        else
            EXPECT_EQ (server->doIO (12, stream, c.operation, c.frames, c.time, buffer, 6), c.result) << c.name;
        EXPECT_EQ (buffer, std::vector<float> (buffer.size(), 0.0f)) << c.name << ": the host's buffer must hold silence";
    }
    // With no buffer there is nothing to silence, so the call must refuse without writing through
    // the null pointer.
    EXPECT_EQ (calls().DoIOOperation (drv(), 12, 13, 0, kRead, 64, nullptr, nullptr, nullptr), kNope);
    std::vector<float> in (64 * 6);
    ASSERT_EQ (server->doIO (12, 13, kRead, 64, 0, in, 6), 0);
    EXPECT_EQ (in, sent) << "nothing refused touched the ring or its bookkeeping";
}

} // namespace
} // namespace dyntest

namespace dyntest {
namespace {

// Runs the changes that notify the host or ask it for something while it is set to be reentrant. A
// lock still held during such a call could block a host that calls back into the driver.
TEST_F (Table, ReentrantHostDoesNotDeadlock)
{
    server->setReentrant (true, 2000);
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 44100 } }), 0);
    tolvane_dispatch_drain();
    EXPECT_EQ (batch ("doff", { { "One", "u1" } }), 0);
    EXPECT_EQ (batch ("don ", { { "One", "u1" } }), 0);
    EXPECT_EQ (batch ("hddn", { { "One", "u1" } }), 0);
    EXPECT_EQ (batch ("rnam", { { "Other", "u1" } }), 0);
    EXPECT_EQ (batch ("uncl", { { "Other", "u1", 4 } }), 0);
    EXPECT_EQ (performRequests(), (std::vector<OSStatus> { 0 }));
    EXPECT_EQ (server->set (2, kAudioBoxPropertyAcquired, (UInt32) 0), 0);
    // The active flag belongs to streams: the device does not know the property, while its input
    // stream 13 accepts it.
    EXPECT_EQ (server->set (12, kAudioStreamPropertyIsActive, (UInt32) 0), kAudioHardwareUnknownPropertyError);
    EXPECT_EQ (server->set (13, kAudioStreamPropertyIsActive, (UInt32) 0), 0);
    tolvane_dispatch_drain();
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE (server->failures().empty()) << server->failures().front();
    // Makes sure the host really was notified along the way, since without notifications the test
    // would pass without testing anything.
    EXPECT_GE (server->notifications().size(), 8u);
}

TEST_F (Table, BoxAcquisitionHidesEveryDevice)
{
    ASSERT_EQ (batch ("newd", { { "One", "u1", 2, 44100 } }), 0);
    ASSERT_EQ (server->set (2, kAudioBoxPropertyAcquired, (UInt32) 0), 0);
    EXPECT_TRUE (deviceList().empty());
    // Starts at 99 so that the 0 below must be an answer from the driver.
    UInt32 size = 99;
    server->getSize (2, kAudioBoxPropertyDeviceList, size);
    EXPECT_EQ (size, 0u);
    CFPropertyListRef stored = server->storage().copy ("box acquired");
    // Comparing the pointers is enough because the boolean constants are single shared objects.
    // The copy carries a reference, which is released next.
    EXPECT_EQ (stored, (CFPropertyListRef) kCFBooleanFalse);
    CFRelease (stored);
    ASSERT_EQ (server->set (2, kAudioBoxPropertyAcquired, (UInt32) 1), 0);
    // Releasing the box only hid the devices: the created one returns under the same id.
    EXPECT_EQ (deviceList(), (std::vector<UInt32> { 3, 12 }));
    std::vector<UInt32> one (1);
    // The list has two ids but there is room for one, so the answer is cut to whole ids and still
    // succeeds. Two bytes, tried below on the box, cannot hold even one id and are refused.
    ASSERT_EQ (server->getData (1, kAudioPlugInPropertyDeviceList, 4, one.data(), size), 0);
    EXPECT_EQ (one[0], 3u);
    EXPECT_EQ (size, 4u);
    EXPECT_EQ (server->getData (2, kAudioBoxPropertyDeviceList, 2, one.data(), size), kAudioHardwareBadPropertySizeError);
    EXPECT_EQ (text (2, kAudioObjectPropertyModelName), "Pellavo Model");
    EXPECT_EQ (text (2, kAudioBoxPropertyBoxUID), "TolvaneDovrinDynamicDriverBox_UID");
}

} // namespace
} // namespace dyntest

namespace dyntest {
namespace {

// Each device counts time from its own StartIO and at its own rate. The anchors are 1000 and 5000,
// so a mix-up of anchor or rate between the two devices would give a wrong stamp.
TEST_F (Table, ClockPerDevice)
{
    ASSERT_EQ (batch ("newd", { { "Fast", "f", 2, 48000 } }), 0);
    tolvane_hosttime_set (1000);
    ASSERT_EQ (calls().StartIO (drv(), 12, 1), 0);
    tolvane_hosttime_set (5000);
    ASSERT_EQ (calls().StartIO (drv(), 3, 1), 0);
    // The time of one ring of 65536 frames in nanoseconds: about 1365333333.3 at 48000 Hz and
    // 1486077097.5 at 44100 Hz.
    const double period48 = 1e9 / 48000.0 * 65536, period44 = 1e9 / 44100.0 * 65536;
    // The clock is now 1365334334, just past the first period of device 12. For the control device
    // only 1365329334 have gone by since its anchor, less than its longer period, so it still
    // reports sample 0 at 5000.
    tolvane_hosttime_set (1000 + (UInt64) period48 + 1);
    Float64 sample = -1;
    UInt64 host = 0, seed = 0;
    ASSERT_EQ (calls().GetZeroTimeStamp (drv(), 12, 1, &sample, &host, &seed), 0);
    EXPECT_EQ (sample, 65536);
    EXPECT_EQ (host, (UInt64) (period48 + 1000));
    ASSERT_EQ (calls().GetZeroTimeStamp (drv(), 3, 1, &sample, &host, &seed), 0);
    EXPECT_EQ (sample, 0) << "the control device runs at 44100 Hz from its own anchor";
    EXPECT_EQ (host, 5000u);
    // The cast drops the half nanosecond, so this is 1486077097 after the anchor. The new stamp is
    // expected at that whole value already.
    tolvane_hosttime_set (5000 + (UInt64) period44);
    ASSERT_EQ (calls().GetZeroTimeStamp (drv(), 3, 1, &sample, &host, &seed), 0);
    EXPECT_EQ (sample, 65536);
    EXPECT_EQ (calls().GetZeroTimeStamp (drv(), 13, 1, &sample, &host, &seed), kAudioHardwareBadObjectError);
    EXPECT_EQ (calls().StopIO (drv(), 12, 1), 0);
    // The device was started once, so a second stop has no start to match and is refused.
    EXPECT_EQ (calls().StopIO (drv(), 12, 1), kAudioHardwareIllegalOperationError);
    Boolean willDo = false, inPlace = false;
    EXPECT_EQ (calls().WillDoIOOperation (drv(), 12, 1, kAudioServerPlugInIOOperationWriteMix, &willDo, &inPlace), 0);
    EXPECT_TRUE (willDo);
    // Id 13 is a stream, and the I/O calls that take a device do not accept it in place of its
    // owner.
    EXPECT_EQ (calls().WillDoIOOperation (drv(), 13, 1, kAudioServerPlugInIOOperationWriteMix, &willDo, &inPlace), kAudioHardwareBadObjectError);
}

// Objects 16 and 20 are the input and output data sources of device 12. Each offers a single item,
// number 0, whose name is that of the device.
TEST_F (Table, DataSourceControls)
{
    ASSERT_EQ (batch ("newd", { { "Named", "n", 2, 44100 } }), 0);
    const UInt32 item0 = 0, item1 = 1;
    CFStringRef name = nullptr;
    UInt32 size = 0;
    // The item number is passed as a 4-byte qualifier. The string returned is owned by the caller.
    ASSERT_EQ (server->getData (16, kAudioSelectorControlPropertyItemName, 8, &name, size, kAudioObjectPropertyScopeGlobal, 4, &item0), 0);
    EXPECT_STREQ (CFStringGetCStringPtr (name, kCFStringEncodingUTF8), "Named");
    CFRelease (name);
    EXPECT_EQ (server->getData (16, kAudioSelectorControlPropertyItemName, 8, &name, size, kAudioObjectPropertyScopeGlobal, 4, &item1),
               kAudioHardwareIllegalOperationError);
    // A qualifier of 8 bytes does not match the 4-byte item number and is refused for its size,
    // although item 0 exists.
    EXPECT_EQ (server->getData (20, kAudioSelectorControlPropertyItemName, 8, &name, size, kAudioObjectPropertyScopeGlobal, 8, &item0),
               kAudioHardwareBadPropertySizeError);
    EXPECT_EQ (server->set (20, kAudioSelectorControlPropertyCurrentItem, item1), kAudioHardwareIllegalOperationError);
    // Item 0 is already the current one, so choosing it succeeds without a notification.
    EXPECT_EQ (server->set (20, kAudioSelectorControlPropertyCurrentItem, item0), 0);
    UInt32 scope = 0;
    server->get (20, kAudioControlPropertyScope, scope);
    EXPECT_EQ (scope, kAudioObjectPropertyScopeOutput);
    EXPECT_TRUE (server->notifications().empty() || countNotes (20, kAudioSelectorControlPropertyCurrentItem) == 0);
}

} // namespace
} // namespace dyntest

#include <testkit/ChildProcess.h>

namespace dyntest {
namespace {

// Inspects the built bundle on disk and needs no audio server, hence TEST without the fixture. An
// extra exported symbol could clash with other code loaded into the same host process.
TEST (DynamicBundle, ExportsOnlyTheFactory)
{
    testkit::ChildProcess nm;
    // -D reads the dynamic symbol table and --defined-only leaves out the imports, so what remains
    // is what the binary offers to others, one symbol per line.
    ASSERT_TRUE (nm.start ({ "/usr/bin/nm", "-D", "--defined-only", bundlePath() + "/Contents/Linux/TolvaneDovrinDynamicDriver" }));
    ASSERT_EQ (nm.waitForExit (std::chrono::seconds (20)), 0) << nm.readError();
    const std::string out = nm.readOutput();
    // The space before and the line break after make the whole name match, so a longer name
    // containing it would not pass.
    EXPECT_NE (out.find (" Tolvane_Create\n"), std::string::npos);
    EXPECT_EQ (std::count (out.begin(), out.end(), '\n'), 1) << out;
}

} // namespace
} // namespace dyntest
