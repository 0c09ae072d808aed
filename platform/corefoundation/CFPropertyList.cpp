// XML property lists through libplist: libplist parses and writes the XML, this file maps its
// nodes to our objects and back, type-checking every node.
#include "CFObject.h"
#include <cstdlib>
#include <plist/plist.h>

namespace {

constexpr int kMaxDepth = 128;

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
            plist_dict_iter it = nullptr;
            plist_dict_new_iter (node, &it);
            bool ok = true;
            for (;;)
            {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item (node, it, &key, &value);
                if (value == nullptr)
                {
                    std::free (key);
                    break;
                }
                CFStringRef k = key != nullptr ? CFStringCreateWithCString (nullptr, key, kCFStringEncodingUTF8) : nullptr;
                std::free (key);
                CFTypeRef v = fromNode (value, depth + 1);
                if (k != nullptr && v != nullptr)
                    CFDictionarySetValue (d, k, v);
                else
                    ok = false;
                CFRelease (k);
                CFRelease (v);
                if (! ok)
                    break;
            }
            std::free (it);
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
    const CFIndex n = CFDataGetLength (data);
    if (n <= 0 || n > 0x7fffffff)
        return nullptr;
    const char* bytes = reinterpret_cast<const char*> (CFDataGetBytePtr (data));
    // Only XML documents are read; a binary list is refused rather than guessed at.
    if (plist_is_binary (bytes, (uint32_t) n))
        return nullptr;
    plist_t root = nullptr;
    plist_from_xml (bytes, (uint32_t) n, &root);
    if (root == nullptr)
        return nullptr;
    CFTypeRef result = fromNode (root, 0);
    plist_free (root);
    if (result != nullptr && format != nullptr)
        *format = kCFPropertyListXMLFormat_v1_0;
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
