// XML property lists: a round trip of the saved-device-list shape and malformed documents.
#include <corefoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <string>

namespace {

struct PropertyLists : ::testing::Test
{
    // Read before each test body and compared in TearDown, so each object a test creates has to be
    // released before it ends, including those made by the helpers below.
    CFIndex before = TolCFLiveObjectCount();
    void TearDown() override { EXPECT_EQ (TolCFLiveObjectCount(), before) << "objects leaked or freed twice"; }
};

// Answers a list the caller must release, or null when the document is refused. The size is passed
// explicitly, so the text may hold any bytes.
CFPropertyListRef parse (const std::string& xml)
{
    CFDataRef data = CFDataCreate (nullptr, reinterpret_cast<const UInt8*> (xml.data()), (CFIndex) xml.size());
    CFPropertyListFormat format = 0;
    CFPropertyListRef list = CFPropertyListCreateWithData (nullptr, data, kCFPropertyListImmutable, &format, nullptr);
    // The data goes before the list is returned, so the list cannot depend on the document's
    // bytes.
    CFRelease (data);
    return list;
}

// A list of device records as the dynamic driver saves them.
CFArrayRef makeDeviceList (int count)
{
    // The caller owns the returned list and releases it once; that also frees the records, as
    // nothing else holds them.
    CFMutableArrayRef list = CFArrayCreateMutable (nullptr, 0, &kCFTypeArrayCallBacks);
    for (int i = 0; i < count; ++i)
    {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
        // C3 A9 is a two-byte UTF-8 character, so the round trip also covers text outside ASCII.
        const std::string name = "Device \xC3\xA9 " + std::to_string (i);
        CFStringRef n = CFStringCreateWithCString (nullptr, name.c_str(), kCFStringEncodingUTF8);
        CFStringRef u = CFStringCreateWithCString (nullptr, ("uid-" + std::to_string (i)).c_str(), kCFStringEncodingUTF8);
        const int32_t channels = 2 + i;
        // A whole number kept as a float on purpose: the round trip must not turn it into an
        // integer.
        const double rate = 48000.0;
        CFNumberRef c = CFNumberCreate (nullptr, kCFNumberSInt32Type, &channels);
        CFNumberRef r = CFNumberCreate (nullptr, kCFNumberFloat64Type, &rate);
        CFDictionarySetValue (d, CFSTR ("nam"), n);
        CFDictionarySetValue (d, CFSTR ("uid"), u);
        CFDictionarySetValue (d, CFSTR ("chn"), c);
        CFDictionarySetValue (d, CFSTR ("srt"), r);
        CFDictionarySetValue (d, CFSTR ("hid"), i % 2 ? kCFBooleanTrue : kCFBooleanFalse);
        CFArrayAppendValue (list, d);
        // The dictionary and the list hold their own references by now, so the creator's
        // references are dropped here. Keys made with CFSTR and the booleans are constants and
        // need no release. The casts give the braced list a single element type.
        for (CFTypeRef o : { (CFTypeRef) d, (CFTypeRef) n, (CFTypeRef) u, (CFTypeRef) c, (CFTypeRef) r })
            CFRelease (o);
    }
    return list;
}

TEST_F (PropertyLists, DeviceListRoundTrip)
{
    CFArrayRef list = makeDeviceList (5);
    CFDataRef xml = CFPropertyListCreateData (nullptr, list, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    ASSERT_NE (xml, nullptr);
    // Built from pointer and length, because nothing here says that the data ends in a NUL.
    const std::string text (reinterpret_cast<const char*> (CFDataGetBytePtr (xml)), (size_t) CFDataGetLength (xml));
    EXPECT_NE (text.find ("<key>nam</key>"), std::string::npos);
    CFPropertyListRef back = parse (text);
    ASSERT_NE (back, nullptr);
    EXPECT_TRUE (CFEqual (back, list));
    // The record belongs to `back` and is not retained, so it must not be released here or used
    // after `back` is.
    auto first = static_cast<CFDictionaryRef> (CFArrayGetValueAtIndex (static_cast<CFArrayRef> (back), 0));
    // Equality alone would not catch a change of kind, since 5 and 5.0 count as equal numbers. So
    // it is checked separately that 48000.0 comes back as a float and the channel count as an
    // integer.
    EXPECT_TRUE (CFNumberIsFloatType (static_cast<CFNumberRef> (CFDictionaryGetValue (first, CFSTR ("srt")))));
    EXPECT_FALSE (CFNumberIsFloatType (static_cast<CFNumberRef> (CFDictionaryGetValue (first, CFSTR ("chn")))));
    CFRelease (back);
    CFRelease (xml);
    CFRelease (list);
}

TEST_F (PropertyLists, ScalarsDataAndNegativeNumbers)
{
    const int64_t minusOne = -1;
    CFNumberRef n = CFNumberCreate (nullptr, kCFNumberSInt64Type, &minusOne);
    // Includes 0 and 255, so a writer that stopped at a NUL or mishandled the high bit would be
    // noticed.
    const UInt8 bytes[] = { 0, 1, 2, 255 };
    CFDataRef d = CFDataCreate (nullptr, bytes, 4);
    // Each value is itself the root of a document, with no array or dictionary around it.
    for (CFTypeRef value : { (CFTypeRef) n, (CFTypeRef) d, (CFTypeRef) kCFBooleanTrue, (CFTypeRef) CFSTR ("text") })
    {
        CFDataRef xml = CFPropertyListCreateData (nullptr, value, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
        ASSERT_NE (xml, nullptr);
        // Both output pointers may be null when the caller needs neither the format nor the error.
        CFPropertyListRef back = CFPropertyListCreateWithData (nullptr, xml, 0, nullptr, nullptr);
        // A failed parse shows up here as inequality, because null does not equal the value, and
        // the release below then does nothing.
        EXPECT_TRUE (CFEqual (back, value));
        CFRelease (back);
        CFRelease (xml);
    }
    CFRelease (n);
    CFRelease (d);
}

TEST_F (PropertyLists, MalformedOrForeignDocumentsAreRejected)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    // In order: no content, no XML, a document cut off inside a string, a wrongly nested end tag,
    // a dictionary with a value where a key belongs, a date, which the library does not make, and
    // the start of a binary property list, where only XML is read.
    const std::string bad[] = {
        "",
        "not xml at all",
        head + "<array><string>open",
        head + "<dict><key>a</key><string>x</dict></plist>",
        head + "<dict><string>x</string><string>y</string></dict></plist>",
        head + "<array><date>2020-01-01T00:00:00Z</date></array></plist>",
        "bplist00\x08\x09",
    };
    for (const auto& doc : bad)
    {
        CFPropertyListRef list = parse (doc);
        EXPECT_EQ (list, nullptr) << doc;
        // Does nothing for the expected null. If a document were accepted by mistake, this keeps
        // the failure from being reported as a leak as well.
        CFRelease (list);
    }
}

TEST_F (PropertyLists, OnlyPropertyListTypesAreWritten)
{
    CFUUIDRef u = CFUUIDCreateFromString (nullptr, CFSTR ("443ABAB8-E7B3-491A-B985-BEB9187030DB"));
    CFMutableArrayRef a = CFArrayCreateMutable (nullptr, 0, &kCFTypeArrayCallBacks);
    // The array accepts any object; the limit on types applies only when writing. One unsuitable
    // value deep inside makes the whole list unwritable.
    CFArrayAppendValue (a, u);
    EXPECT_EQ (CFPropertyListCreateData (nullptr, a, kCFPropertyListXMLFormat_v1_0, 0, nullptr), nullptr);
    EXPECT_FALSE (CFPropertyListIsValid (a, kCFPropertyListXMLFormat_v1_0));
    CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, nullptr, nullptr);
    // The dictionary itself takes any object as a key, but in XML a key is text, so validation has
    // to look at keys as well as values.
    CFDictionarySetValue (d, kCFBooleanTrue, CFSTR ("x"));   // a key that is not a string
    EXPECT_FALSE (CFPropertyListIsValid (d, kCFPropertyListXMLFormat_v1_0));
    CFRelease (d);
    CFRelease (a);
    CFRelease (u);
}

// Nesting is counted before libplist builds (and recursively frees) a tree, however the tags are
// written: a document one level past the bound is refused, one at it is read, and tags hidden in
// comments, CDATA, processing instructions or quoted attributes neither hide levels nor add any.
// Each deep case has 200,000 levels, which ends the process if libplist ever gets it.
TEST_F (PropertyLists, NestingIsBoundedHoweverTheTagsAreWritten)
{
    const auto repeat = [] (const std::string& s, size_t n) {
        std::string out;
        // Reserving the full size avoids repeated copying, as some cases repeat their text 200,000
        // times.
        out.reserve (s.size() * n);
        for (size_t i = 0; i < n; ++i)
            out += s;
        return out;
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">";
    // The document's own levels: <plist> and these arrays.
    const size_t atBound = (size_t) kTolCFPropertyListMaxNesting - 1;
    constexpr size_t kDeep = 200000;
    constexpr size_t kMany = 5000;   // well past the bound, for documents that are read
    // `read` tells whether a list is expected, and `name` identifies the case when a check fails.
    struct Case { const char* name; std::string xml; bool read; };
    // With <plist> counted, 299 arrays reach the bound of 300 and pass the nesting check, yet
    // still give null because values below level 128 are not made. With 127 arrays, <true/> is the
    // item at level 128 and is made. One more array than the bound allows gives 301 levels. In the
    // cases with hidden end tags, a count that took them as real would return to the same depth
    // after each repeat and never reach the bound. The last two cases really nest only three deep,
    // despite 5,000 repeats.
    const Case cases[] = {
        { "at the bound, nested past 128 (not made)", head + repeat ("<array>", atBound) + repeat ("</array>", atBound) + "</plist>", false },
        { "at the bound with an item at 128", head + repeat ("<array>", 127) + "<true/>" + repeat ("</array>", 127) + "</plist>", true },
        { "one past the bound", head + repeat ("<array>", atBound + 1) + repeat ("</array>", atBound + 1) + "</plist>", false },
        { "spaced start tags", head + repeat ("<array >", kDeep) + repeat ("</array>", kDeep) + "</plist>", false },
        { "start tags with attributes", head + repeat ("<array attr=\"1\">", kDeep) + repeat ("</array>", kDeep) + "</plist>", false },
        // Each level opens an array and then shows an end tag that is not one.
        { "an end tag in a quoted attribute", head + repeat ("<array a=\"></array>\">", kDeep) + "</plist>", false },
        { "an end tag in a comment", head + repeat ("<array><!--</array>-->", kDeep) + "</plist>", false },
        { "an end tag in a processing instruction", head + repeat ("<array><?x \"?></array>\"?>", kDeep) + "</plist>", false },
        { "end tags in CDATA", head + repeat ("<array><string><![CDATA[</string></array>]]></string>", kDeep) + "</plist>", false },
        { "unterminated comment", head + "<array><!--" + repeat ("<array>", kDeep), false },
        { "start tags in a comment do not count", head + "<array><!--" + repeat ("<array>", kMany) + "--><true/></array></plist>", true },
        { "self-closing tags do not count", head + "<array>" + repeat ("<array/><dict/><true/>", kMany) + "</array></plist>", true },
    };
    for (const auto& c : cases)
    {
        CFPropertyListRef list = parse (c.xml);
        EXPECT_EQ (list != nullptr, c.read) << c.name;
        // A wrongly accepted list still has to be released, or the leak check would fail too.
        if (list != nullptr)
            CFRelease (list);
    }
}

// The saved list read element by element: what the layer cannot make costs only its own element,
// or only its own value under a key the reader does not need.
TEST_F (PropertyLists, ListsAreReadElementByElement)
{
    const std::string entry = "<dict><key>uid</key><string>a</string></dict>";
    // The only key the reader needs. A bad value under it costs the whole record, while a bad
    // value under another key costs just that value.
    const char* const keys[] = { "uid" };
    // `count` is the number of elements that remain; the other two are the expected totals of
    // elements and values left out.
    struct Case { const char* name; std::string body; CFIndex count, elementsOut, valuesOut; };
    // The byte ff never occurs in UTF-8. Under "n" it removes one value, so all 3 records stay and
    // valuesOut is 1. Under "uid" it removes the record, leaving 2 with elementsOut at 1. D800 is
    // half of a surrogate pair and has no valid UTF-8 form, so that string is left out as an
    // element.
    const Case cases[] = {
        { "all readable", entry + entry, 2, 0, 0 },
        { "a date item", entry + "<date>2020-01-02T03:04:05Z</date>" + entry, 2, 1, 0 },
        { "invalid UTF-8 under a key not read", entry + "<dict><key>uid</key><string>x</string><key>n</key><string>\xff</string></dict>" + entry, 3, 0, 1 },
        { "invalid UTF-8 under a key read", entry + "<dict><key>uid</key><string>\xff</string></dict>" + entry, 2, 1, 0 },
        { "a lone surrogate item", entry + "<string>&#xD800;</string>", 1, 1, 0 },
    };
    for (const auto& c : cases)
    {
        const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>" + c.body + "</array></plist>";
        CFDataRef data = CFDataCreate (nullptr, reinterpret_cast<const UInt8*> (xml.data()), (CFIndex) xml.size());
        // Started at -1 so that a counter the call never writes cannot pass for the expected 0.
        CFIndex elementsOut = -1, valuesOut = -1;
        CFPropertyListRef list = TolCFPropertyListCreateListWithData (data, keys, 1, &elementsOut, &valuesOut);
        // Released before the list is examined, so the list must hold its own copies.
        CFRelease (data);
        // Even where elements are lost, the call must answer a list; null is kept for documents
        // that cannot be read at all.
        ASSERT_NE (list, nullptr) << c.name;
        EXPECT_EQ (CFArrayGetCount (static_cast<CFArrayRef> (list)), c.count) << c.name;
        EXPECT_EQ (elementsOut, c.elementsOut) << c.name;
        EXPECT_EQ (valuesOut, c.valuesOut) << c.name;
        CFRelease (list);
    }
}

} // namespace
