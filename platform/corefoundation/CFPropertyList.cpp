// XML property lists through libplist: libplist parses and writes the XML, this file maps its
// nodes to our objects and back, type-checking every node.
#include "CFObject.h"
#include <cstdlib>
#include <cstring>
#include <plist/plist.h>

namespace {

constexpr int kMaxDepth = 128;

// ---- nesting, counted before libplist sees a document

// libplist builds any nesting but frees its tree by recursion: a document deep enough ends the
// process on any stack. Its bytes are split into tags the way libplist's reader splits them, in
// one pass, and the nesting of elements counted: a start tag (however spaced, with attributes)
// is one level unless it closes itself, an end tag gives one back. Comments, CDATA sections,
// processing instructions and the DOCTYPE are stepped over where the reader steps over them,
// tags and processing instructions with their quoted runs. Anything else the reader would stop
// at (an unterminated construct, an embedded DTD, another "<!") refuses the document: the count
// must never be lower than the reader's.
class NestingScan
{
public:
    NestingScan (const char* bytes, size_t length) : at (bytes), end (bytes + length) {}

    // True when no element lies deeper than `limit` and nothing made the count unsure.
    bool within (int limit)
    {
        int depth = 0;
        while ((at = static_cast<const char*> (std::memchr (at, '<', (size_t) (end - at)))) != nullptr)
        {
            ++at;
            if (at == end)
                return false;
            if (*at == '?')
            {
                if (! skipPast ("?>", true))
                    return false;
            }
            else if (startsWith ("!--"))
            {
                at += 3;
                if (! skipPast ("-->", false))
                    return false;
            }
            else if (startsWith ("![CDATA["))
            {
                at += 8;
                if (! skipPast ("]]>", false))
                    return false;
            }
            else if (startsWith ("!DOCTYPE"))
            {
                at += 8;
                if (! skipTo ("[>", true) || *at == '[')
                    return false;
                ++at;
            }
            else if (*at == '!')
                return false;
            else
            {
                const bool closing = *at == '/';
                // The name ends at white space or an angle bracket (quotes are part of it); the
                // rest of the tag, quoted runs stepped over, at the next angle bracket.
                while (at < end && ! isOneOf (*at, " \r\n\t<>"))
                    ++at;
                if (at < end && *at != '>' && ! skipTo ("<>", true))
                    return false;
                if (at == end || *at != '>')
                    return false;
                if (closing)
                    depth -= depth > 0 ? 1 : 0;
                else if (at[-1] != '/' && ++depth > limit)
                    return false;
                ++at;
            }
        }
        return true;
    }

private:
    static bool isOneOf (char c, const char* chars) { return c != 0 && std::strchr (chars, c) != nullptr; }

    bool startsWith (const char* s) const
    {
        const size_t n = std::strlen (s);
        return (size_t) (end - at) >= n && std::memcmp (at, s, n) == 0;
    }

    // Moves to the next character of `chars` (or, with `quotes`, past a double-quoted run
    // first); false when there is none.
    bool skipTo (const char* chars, bool quotes)
    {
        for (; at < end; ++at)
        {
            if (quotes && *at == '"')
            {
                at = static_cast<const char*> (std::memchr (at + 1, '"', (size_t) (end - at - 1)));
                if (at == nullptr)
                    return false;
                continue;
            }
            if (isOneOf (*at, chars))
                return true;
        }
        return false;
    }

    // Moves past the next `marker` (quoted runs stepped over with `quotes`); false when there is none.
    bool skipPast (const char* marker, bool quotes)
    {
        for (; at < end; ++at)
        {
            if (startsWith (marker))
            {
                at += std::strlen (marker);
                return true;
            }
            if (quotes && *at == '"')
            {
                at = static_cast<const char*> (std::memchr (at + 1, '"', (size_t) (end - at - 1)));
                if (at == nullptr)
                    return false;
            }
        }
        return false;
    }

    const char* at;
    const char* const end;
};

// libplist's tree of an XML document that is not too deep, or null.
plist_t parseXml (CFDataRef data)
{
    const CFIndex n = data != nullptr ? CFDataGetLength (data) : 0;
    if (n <= 0 || n > 0x7fffffff)
        return nullptr;
    const char* bytes = reinterpret_cast<const char*> (CFDataGetBytePtr (data));
    // Only XML documents are read; a binary list is refused rather than guessed at.
    if (plist_is_binary (bytes, (uint32_t) n))
        return nullptr;
    if (! NestingScan (bytes, (size_t) n).within ((int) kTolCFPropertyListMaxNesting))
        return nullptr;
    plist_t root = nullptr;
    plist_from_xml (bytes, (uint32_t) n, &root);
    return root;
}

// Calls `visit (key, value)` for each item of a dictionary node while it returns true; the key
// may be null.
template <typename Visit>
void forEachItem (plist_t dict, Visit&& visit)
{
    plist_dict_iter it = nullptr;
    plist_dict_new_iter (dict, &it);
    for (;;)
    {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item (dict, it, &key, &value);
        const bool more = value != nullptr && visit (static_cast<const char*> (key), value);
        std::free (key);
        if (! more)
            break;
    }
    std::free (it);
}

CFTypeRef fromNode (plist_t node, int depth)
{
    if (node == nullptr || depth > kMaxDepth)
        return nullptr;
    switch (plist_get_node_type (node))
    {
        case PLIST_BOOLEAN:
        {
            uint8_t v = 0;
            plist_get_bool_val (node, &v);
            return v ? kCFBooleanTrue : kCFBooleanFalse;
        }
        case PLIST_UINT:
        {
            uint64_t v = 0;
            plist_get_uint_val (node, &v);
            const int64_t s = (int64_t) v;   // libplist keeps negative integers in two's complement
            return CFNumberCreate (nullptr, kCFNumberSInt64Type, &s);
        }
        case PLIST_REAL:
        {
            double v = 0;
            plist_get_real_val (node, &v);
            return CFNumberCreate (nullptr, kCFNumberFloat64Type, &v);
        }
        case PLIST_STRING:
        {
            char* v = nullptr;
            plist_get_string_val (node, &v);
            CFStringRef s = v != nullptr ? CFStringCreateWithCString (nullptr, v, kCFStringEncodingUTF8) : nullptr;
            std::free (v);
            return s;
        }
        case PLIST_DATA:
        {
            char* v = nullptr;
            uint64_t n = 0;
            plist_get_data_val (node, &v, &n);
            CFDataRef d = CFDataCreate (nullptr, reinterpret_cast<const UInt8*> (v), (CFIndex) n);
            std::free (v);
            return d;
        }
        case PLIST_ARRAY:
        {
            CFMutableArrayRef a = CFArrayCreateMutable (nullptr, 0, &kCFTypeArrayCallBacks);
            const uint32_t n = plist_array_get_size (node);
            for (uint32_t i = 0; i < n; ++i)
            {
                CFTypeRef item = fromNode (plist_array_get_item (node, i), depth + 1);
                if (item == nullptr)
                {
                    CFRelease (a);
                    return nullptr;
                }
                CFArrayAppendValue (a, item);
                CFRelease (item);
            }
            return a;
        }
        case PLIST_DICT:
        {
            CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks);
            bool ok = true;
            forEachItem (node, [&] (const char* key, plist_t value) {
                CFStringRef k = key != nullptr ? CFStringCreateWithCString (nullptr, key, kCFStringEncodingUTF8) : nullptr;
                CFTypeRef v = fromNode (value, depth + 1);
                if (k != nullptr && v != nullptr)
                    CFDictionarySetValue (d, k, v);
                else
                    ok = false;
                CFRelease (k);
                CFRelease (v);
                return ok;
            });
            if (! ok)
            {
                CFRelease (d);
                return nullptr;
            }
            return d;
        }
        default:
            return nullptr;   // dates, UIDs and keys outside a dictionary are not ours
    }
}

plist_t toNode (CFTypeRef ref, int depth)
{
    if (ref == nullptr || depth > kMaxDepth)
        return nullptr;
    switch (CFGetTypeID (ref))
    {
        case kTolCFBooleanTypeID:
            return plist_new_bool (CFBooleanGetValue (static_cast<CFBooleanRef> (ref)) ? 1 : 0);
        case kTolCFNumberTypeID:
        {
            auto* n = static_cast<const TolCFNumber*> (static_cast<const TolCFObject*> (ref));
            return n->isFloat ? plist_new_real (n->d) : plist_new_uint ((uint64_t) n->i);
        }
        case kTolCFStringTypeID:
            return plist_new_string (CFStringGetCStringPtr (static_cast<CFStringRef> (ref), kCFStringEncodingUTF8));
        case kTolCFDataTypeID:
        {
            auto d = static_cast<CFDataRef> (ref);
            return plist_new_data (reinterpret_cast<const char*> (CFDataGetBytePtr (d)), (uint64_t) CFDataGetLength (d));
        }
        case kTolCFArrayTypeID:
        {
            plist_t a = plist_new_array();
            auto arr = static_cast<CFArrayRef> (ref);
            for (CFIndex i = 0; i < CFArrayGetCount (arr); ++i)
            {
                plist_t item = toNode (CFArrayGetValueAtIndex (arr, i), depth + 1);
                if (item == nullptr)
                {
                    plist_free (a);
                    return nullptr;
                }
                plist_array_append_item (a, item);
            }
            return a;
        }
        case kTolCFDictionaryTypeID:
        {
            plist_t d = plist_new_dict();
            auto* dict = static_cast<const TolCFDictionary*> (static_cast<const TolCFObject*> (ref));
            for (auto& e : dict->entries)
            {
                const char* key = CFGetTypeID (e.first) == kTolCFStringTypeID
                                      ? CFStringGetCStringPtr (static_cast<CFStringRef> (e.first), kCFStringEncodingUTF8)
                                      : nullptr;
                plist_t value = key != nullptr ? toNode (e.second, depth + 1) : nullptr;
                if (value == nullptr)
                {
                    plist_free (d);
                    return nullptr;
                }
                plist_dict_set_item (d, key, value);
            }
            return d;
        }
        default:
            return nullptr;
    }
}

} // namespace

extern "C" {

CFPropertyListRef CFPropertyListCreateWithData (CFAllocatorRef, CFDataRef data, CFOptionFlags, CFPropertyListFormat* format,
                                                CFErrorRef* error)
{
    if (error != nullptr)
        *error = nullptr;
    plist_t root = parseXml (data);
    if (root == nullptr)
        return nullptr;
    CFTypeRef result = fromNode (root, 0);
    plist_free (root);
    if (result != nullptr && format != nullptr)
        *format = kCFPropertyListXMLFormat_v1_0;
    return result;
}

CFPropertyListRef TolCFPropertyListCreateListWithData (CFDataRef data, const char* const* keysRead, CFIndex keysReadCount,
                                                       CFIndex* elementsLeftOut, CFIndex* valuesLeftOut)
{
    CFIndex elementsOut = 0, valuesOut = 0;
    plist_t root = parseXml (data);
    CFTypeRef result = nullptr;
    if (root != nullptr && plist_get_node_type (root) != PLIST_ARRAY)
        result = fromNode (root, 0);
    else if (root != nullptr)
    {
        const auto isRead = [&] (const char* key) {
            for (CFIndex k = 0; k < keysReadCount; ++k)
                if (key != nullptr && std::strcmp (key, keysRead[k]) == 0)
                    return true;
            return false;
        };
        CFMutableArrayRef list = CFArrayCreateMutable (nullptr, 0, &kCFTypeArrayCallBacks);
        const uint32_t n = plist_array_get_size (root);
        for (uint32_t i = 0; i < n; ++i)
        {
            plist_t node = plist_array_get_item (root, i);
            CFTypeRef item = nullptr;
            if (plist_get_node_type (node) != PLIST_DICT)
                item = fromNode (node, 1);
            else
            {
                // Key by key: a value under a key the caller does not read is left out when it
                // cannot be made; one under a key it reads loses the element.
                CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                      &kCFTypeDictionaryValueCallBacks);
                CFIndex out = 0;
                bool whole = true;
                forEachItem (node, [&] (const char* key, plist_t value) {
                    CFStringRef k = key != nullptr ? CFStringCreateWithCString (nullptr, key, kCFStringEncodingUTF8) : nullptr;
                    CFTypeRef v = k != nullptr ? fromNode (value, 2) : nullptr;
                    if (v != nullptr)
                        CFDictionarySetValue (d, k, v);
                    else if (isRead (key))
                        whole = false;
                    else
                        ++out;
                    if (k != nullptr)
                        CFRelease (k);
                    if (v != nullptr)
                        CFRelease (v);
                    return true;
                });
                if (whole)
                {
                    item = d;
                    valuesOut += out;
                }
                else
                    CFRelease (d);
            }
            if (item == nullptr)
            {
                ++elementsOut;
                continue;
            }
            CFArrayAppendValue (list, item);
            CFRelease (item);
        }
        result = list;
    }
    if (root != nullptr)
        plist_free (root);
    if (elementsLeftOut != nullptr)
        *elementsLeftOut = elementsOut;
    if (valuesLeftOut != nullptr)
        *valuesLeftOut = valuesOut;
    return result;
}

CFDataRef CFPropertyListCreateData (CFAllocatorRef, CFPropertyListRef list, CFPropertyListFormat format, CFOptionFlags,
                                    CFErrorRef* error)
{
    if (error != nullptr)
        *error = nullptr;
    if (format != kCFPropertyListXMLFormat_v1_0)
        return nullptr;
    plist_t root = toNode (list, 0);
    if (root == nullptr)
        return nullptr;
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml (root, &xml, &length);
    plist_free (root);
    if (xml == nullptr)
        return nullptr;
    CFDataRef data = CFDataCreate (nullptr, reinterpret_cast<const UInt8*> (xml), (CFIndex) length);
    plist_to_xml_free (xml);
    return data;
}

Boolean CFPropertyListIsValid (CFPropertyListRef list, CFPropertyListFormat format)
{
    if (format != kCFPropertyListXMLFormat_v1_0)
        return false;
    plist_t root = toNode (list, 0);
    plist_free (root);
    return root != nullptr;
}

} // extern "C"
