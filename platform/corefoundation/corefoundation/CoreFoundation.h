#pragma once
// A small reference-counted object library for the drivers and the test host: strings,
// numbers, booleans, arrays, dictionaries, data, UUIDs, file URLs and bundles, plus XML
// property lists. It is one shared library so that objects made on one side of the driver
// boundary are understood (same type ids, same allocator) on the other.
//
// Our own rules where such libraries leave room:
//  - Numbers keep either a 64-bit integer or a 64-bit float. Reading as an integer type
//    succeeds only when the value is integral and in that type's range; otherwise the value
//    is truncated toward zero, saturated to the type's range (NaN gives 0) and false is
//    answered. Reading as a float type always succeeds with the nearest value, except that a
//    finite value too large for a 32-bit float gives +-infinity and false.
//  - Strings are UTF-8 inside, at most kCFStringMaxBytes bytes; creation from invalid UTF-8
//    or from longer text answers null. Lengths count UTF-16 code units.
//  - Null arguments never crash: queries on null answer 0/false/null, CFRelease(null) and
//    CFRetain(null) are no-ops (CFRetain answers null).
//  - Constant strings (CFSTR) and the two booleans are never freed; retaining and releasing
//    them changes nothing.
#include <cstddef>
#include <cstdint>

#if defined(TOLVANE_CF_BUILDING)
#define TOLCF_API __attribute__ ((visibility ("default")))
#else
#define TOLCF_API
#endif

extern "C" {

typedef unsigned char Boolean;
typedef int32_t SInt32;
typedef uint32_t UInt32;
typedef int64_t SInt64;
typedef uint64_t UInt64;
typedef uint8_t UInt8;
typedef float Float32;
typedef double Float64;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef unsigned long CFOptionFlags;

typedef const void* CFTypeRef;
typedef const void* CFPropertyListRef;
typedef const struct TolCFAllocator* CFAllocatorRef;
typedef const struct TolCFString* CFStringRef;
typedef struct TolCFString* CFMutableStringRef;
typedef const struct TolCFNumber* CFNumberRef;
typedef const struct TolCFBoolean* CFBooleanRef;
typedef const struct TolCFArray* CFArrayRef;
typedef struct TolCFArray* CFMutableArrayRef;
typedef const struct TolCFDictionary* CFDictionaryRef;
typedef struct TolCFDictionary* CFMutableDictionaryRef;
typedef const struct TolCFData* CFDataRef;
typedef const struct TolCFUUID* CFUUIDRef;
typedef const struct TolCFURL* CFURLRef;
typedef struct TolCFBundle* CFBundleRef;
typedef struct TolCFError* CFErrorRef;

// The default allocator; the library has one allocator and ignores this argument.
#define kCFAllocatorDefault ((CFAllocatorRef) nullptr)

// Largest string, in UTF-8 bytes, the library makes.
enum { kCFStringMaxBytes = 1 << 24 };

// Type ids (stable numbers, the same in every module).
enum : CFTypeID
{
    kTolCFStringTypeID = 7,
    kTolCFNumberTypeID = 22,
    kTolCFBooleanTypeID = 21,
    kTolCFArrayTypeID = 19,
    kTolCFDictionaryTypeID = 18,
    kTolCFDataTypeID = 20,
    kTolCFUUIDTypeID = 34,
    kTolCFURLTypeID = 29,
    kTolCFBundleTypeID = 31
};

// ---- objects in general
// Adds a reference and answers the object.
TOLCF_API CFTypeRef CFRetain (CFTypeRef object);
// Drops a reference; the object is freed when the last one goes.
TOLCF_API void CFRelease (CFTypeRef object);
// The current count (a large constant for objects that are never freed).
TOLCF_API CFIndex CFGetRetainCount (CFTypeRef object);
// The object's type id.
TOLCF_API CFTypeID CFGetTypeID (CFTypeRef object);
// Structural equality (same type and same content).
TOLCF_API Boolean CFEqual (CFTypeRef a, CFTypeRef b);
// A hash consistent with CFEqual.
TOLCF_API CFHashCode CFHash (CFTypeRef object);
// Number of live (non-constant) objects in the process; for tests that look for leaks.
TOLCF_API CFIndex TolCFLiveObjectCount (void);

TOLCF_API CFTypeID CFStringGetTypeID (void);
TOLCF_API CFTypeID CFNumberGetTypeID (void);
TOLCF_API CFTypeID CFBooleanGetTypeID (void);
TOLCF_API CFTypeID CFArrayGetTypeID (void);
TOLCF_API CFTypeID CFDictionaryGetTypeID (void);
TOLCF_API CFTypeID CFDataGetTypeID (void);
TOLCF_API CFTypeID CFUUIDGetTypeID (void);
TOLCF_API CFTypeID CFURLGetTypeID (void);
TOLCF_API CFTypeID CFBundleGetTypeID (void);

// ---- strings
typedef UInt32 CFStringEncoding;
enum : CFStringEncoding
{
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100
};

// An interned string that is never freed (what CFSTR expands to).
TOLCF_API CFStringRef TolCFConstantString (const char* utf8);
#define CFSTR(text) TolCFConstantString ("" text "")

// A new string from NUL-terminated text in the given encoding; null when it is not valid.
TOLCF_API CFStringRef CFStringCreateWithCString (CFAllocatorRef, const char* text, CFStringEncoding);
// A new string from `length` bytes.
TOLCF_API CFStringRef CFStringCreateWithBytes (CFAllocatorRef, const UInt8* bytes, CFIndex length,
                                               CFStringEncoding, Boolean externalRepresentation);
// A new string with the same text.
TOLCF_API CFStringRef CFStringCreateCopy (CFAllocatorRef, CFStringRef);
// Length in UTF-16 code units.
TOLCF_API CFIndex CFStringGetLength (CFStringRef);
// Writes the text with a terminating NUL; false when it does not fit in `bufferSize` bytes or
// has no form in the encoding (the buffer then holds an empty string when it has room).
TOLCF_API Boolean CFStringGetCString (CFStringRef, char* buffer, CFIndex bufferSize, CFStringEncoding);
// The inner UTF-8 text when the encoding is UTF-8 (or ASCII and the text is ASCII), else null.
TOLCF_API const char* CFStringGetCStringPtr (CFStringRef, CFStringEncoding);
// Largest number of bytes `length` UTF-16 units can take in the encoding (without the NUL).
TOLCF_API CFIndex CFStringGetMaximumSizeForEncoding (CFIndex length, CFStringEncoding);

// ---- numbers
typedef CFIndex CFNumberType;
enum : CFNumberType
{
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberMaxType = 16
};
// A new number from the value `valuePtr` points to; null for an unknown type.
TOLCF_API CFNumberRef CFNumberCreate (CFAllocatorRef, CFNumberType, const void* valuePtr);
// Converts the number to `type` (rules at the top of this file).
TOLCF_API Boolean CFNumberGetValue (CFNumberRef, CFNumberType type, void* valuePtr);
// kCFNumberSInt64Type or kCFNumberFloat64Type, after what the number keeps.
TOLCF_API CFNumberType CFNumberGetType (CFNumberRef);
// True when the number keeps a float.
TOLCF_API Boolean CFNumberIsFloatType (CFNumberRef);

// ---- booleans
TOLCF_API extern const CFBooleanRef kCFBooleanTrue;
TOLCF_API extern const CFBooleanRef kCFBooleanFalse;
// The boolean's value (false for null).
TOLCF_API Boolean CFBooleanGetValue (CFBooleanRef);

// ---- arrays (values are always retained while held)
struct CFArrayCallBacks { int unused; };
TOLCF_API extern const CFArrayCallBacks kCFTypeArrayCallBacks;
// A new array holding `count` values.
TOLCF_API CFArrayRef CFArrayCreate (CFAllocatorRef, const void** values, CFIndex count, const CFArrayCallBacks*);
// A new empty mutable array (capacity 0 means no limit).
TOLCF_API CFMutableArrayRef CFArrayCreateMutable (CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks*);
// A new mutable copy.
TOLCF_API CFMutableArrayRef CFArrayCreateMutableCopy (CFAllocatorRef, CFIndex capacity, CFArrayRef);
TOLCF_API CFIndex CFArrayGetCount (CFArrayRef);
// The value at `index`, not retained; null when out of range.
TOLCF_API const void* CFArrayGetValueAtIndex (CFArrayRef, CFIndex index);
TOLCF_API void CFArrayAppendValue (CFMutableArrayRef, const void* value);
TOLCF_API void CFArrayRemoveValueAtIndex (CFMutableArrayRef, CFIndex index);
TOLCF_API void CFArrayRemoveAllValues (CFMutableArrayRef);

// ---- dictionaries (keys and values are always retained while held; keys compare by CFEqual)
struct CFDictionaryKeyCallBacks { int unused; };
struct CFDictionaryValueCallBacks { int unused; };
TOLCF_API extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
TOLCF_API extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
TOLCF_API CFDictionaryRef CFDictionaryCreate (CFAllocatorRef, const void** keys, const void** values, CFIndex count,
                                              const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*);
TOLCF_API CFMutableDictionaryRef CFDictionaryCreateMutable (CFAllocatorRef, CFIndex capacity,
                                                            const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*);
TOLCF_API CFIndex CFDictionaryGetCount (CFDictionaryRef);
// The value for `key`, not retained; null when absent.
TOLCF_API const void* CFDictionaryGetValue (CFDictionaryRef, const void* key);
// Like CFDictionaryGetValue, answering whether the key is present.
TOLCF_API Boolean CFDictionaryGetValueIfPresent (CFDictionaryRef, const void* key, const void** value);
TOLCF_API Boolean CFDictionaryContainsKey (CFDictionaryRef, const void* key);
// Adds or replaces.
TOLCF_API void CFDictionarySetValue (CFMutableDictionaryRef, const void* key, const void* value);
TOLCF_API void CFDictionaryRemoveValue (CFMutableDictionaryRef, const void* key);
// Writes the keys and values (insertion order) into arrays of CFDictionaryGetCount entries.
TOLCF_API void CFDictionaryGetKeysAndValues (CFDictionaryRef, const void** keys, const void** values);

// ---- data
TOLCF_API CFDataRef CFDataCreate (CFAllocatorRef, const UInt8* bytes, CFIndex length);
TOLCF_API CFIndex CFDataGetLength (CFDataRef);
TOLCF_API const UInt8* CFDataGetBytePtr (CFDataRef);

// ---- UUIDs
struct CFUUIDBytes
{
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7,
          byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
};
// A new UUID from its 16 bytes.
TOLCF_API CFUUIDRef CFUUIDCreateFromUUIDBytes (CFAllocatorRef, CFUUIDBytes bytes);
// A new UUID from text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; null when malformed.
TOLCF_API CFUUIDRef CFUUIDCreateFromString (CFAllocatorRef, CFStringRef text);
// An interned UUID that is never freed.
TOLCF_API CFUUIDRef CFUUIDGetConstantUUIDWithBytes (CFAllocatorRef, UInt8, UInt8, UInt8, UInt8, UInt8, UInt8, UInt8, UInt8,
                                                    UInt8, UInt8, UInt8, UInt8, UInt8, UInt8, UInt8, UInt8);
TOLCF_API CFUUIDBytes CFUUIDGetUUIDBytes (CFUUIDRef);
// A new string of the upper-case text form.
TOLCF_API CFStringRef CFUUIDCreateString (CFAllocatorRef, CFUUIDRef);

// ---- file URLs
typedef CFIndex CFURLPathStyle;
enum : CFURLPathStyle { kCFURLPOSIXPathStyle = 0 };
// A new URL for a file-system path.
TOLCF_API CFURLRef CFURLCreateWithFileSystemPath (CFAllocatorRef, CFStringRef path, CFURLPathStyle, Boolean isDirectory);
// A new URL from NUL-terminated path bytes.
TOLCF_API CFURLRef CFURLCreateFromFileSystemRepresentation (CFAllocatorRef, const UInt8* path, CFIndex length, Boolean isDirectory);
// A new string holding the path.
TOLCF_API CFStringRef CFURLCopyFileSystemPath (CFURLRef, CFURLPathStyle);
// Writes the path with a NUL; false when it does not fit.
TOLCF_API Boolean CFURLGetFileSystemRepresentation (CFURLRef, Boolean resolveAgainstBase, UInt8* buffer, CFIndex maxLength);

// ---- bundles: a folder "<Name>.<ext>/Contents/" with "Info.plist" and "Resources/"
// Opens the bundle at `url` (reads its Info.plist); null when it has none. An open bundle is
// findable by its identifier until its last release.
TOLCF_API CFBundleRef CFBundleCreate (CFAllocatorRef, CFURLRef url);
// An open bundle with that identifier, not retained; null when none.
TOLCF_API CFBundleRef CFBundleGetBundleWithIdentifier (CFStringRef identifier);
// The "CFBundleIdentifier" of the Info.plist, not retained.
TOLCF_API CFStringRef CFBundleGetIdentifier (CFBundleRef);
// The Info.plist as a dictionary, not retained.
TOLCF_API CFDictionaryRef CFBundleGetInfoDictionary (CFBundleRef);
// A new URL of the bundle folder.
TOLCF_API CFURLRef CFBundleCopyBundleURL (CFBundleRef);
// A new URL of the bundle's executable ("Contents/Linux/<CFBundleExecutable>"), null without one.
TOLCF_API CFURLRef CFBundleCopyExecutableURL (CFBundleRef);
// A new URL of "Contents/Resources/[subDir/]name[.type]" when that file exists, else null.
TOLCF_API CFURLRef CFBundleCopyResourceURL (CFBundleRef, CFStringRef name, CFStringRef type, CFStringRef subDir);

// ---- property lists (XML)
typedef CFOptionFlags CFPropertyListMutabilityOptions;
enum : CFOptionFlags { kCFPropertyListImmutable = 0 };
typedef CFIndex CFPropertyListFormat;
enum : CFPropertyListFormat { kCFPropertyListXMLFormat_v1_0 = 100 };
// An XML document nested deeper than this (elements within elements, <plist> counted) is refused
// before it is parsed: the parser's own structures are freed by recursion. Values nested deeper
// than 128 inside a document that passes are not made.
enum : CFIndex { kTolCFPropertyListMaxNesting = 300 };
// Parses an XML property list; null when it is malformed or holds a type this library does not
// make (dates, UIDs). `error` is set to null (errors are not described further).
TOLCF_API CFPropertyListRef CFPropertyListCreateWithData (CFAllocatorRef, CFDataRef data, CFOptionFlags options,
                                                          CFPropertyListFormat* format, CFErrorRef* error);
// Reads a saved list as CFPropertyListCreateWithData does, except that a root array is made
// element by element: an element that cannot be made is left out (counted in `elementsLeftOut`);
// in a dictionary element, a value that cannot be made under a key not among the `keysReadCount`
// `keysRead` is left out of it (counted in `valuesLeftOut`), one under a key read loses the
// element. A root that is not an array is made whole or not at all. Null when the document cannot
// be read.
TOLCF_API CFPropertyListRef TolCFPropertyListCreateListWithData (CFDataRef data, const char* const* keysRead,
                                                                 CFIndex keysReadCount, CFIndex* elementsLeftOut,
                                                                 CFIndex* valuesLeftOut);
// Writes a property list (strings, numbers, booleans, data, arrays, dictionaries with string
// keys) as XML; null for anything else.
TOLCF_API CFDataRef CFPropertyListCreateData (CFAllocatorRef, CFPropertyListRef list, CFPropertyListFormat format,
                                              CFOptionFlags options, CFErrorRef* error);
// True when `list` can be written in `format`.
TOLCF_API Boolean CFPropertyListIsValid (CFPropertyListRef list, CFPropertyListFormat format);

} // extern "C"
