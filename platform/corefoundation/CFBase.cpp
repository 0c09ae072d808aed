// Reference counting, equality and hashing for every object; booleans, data and UUIDs.
#include "CFObject.h"
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

namespace {
// Reported as the retain count of immortal objects, whose real counter is not maintained.
constexpr CFIndex kImmortalCount = std::numeric_limits<CFIndex>::max();
}

// A local static is built on first call, so it is ready even when that call comes from another
// file's static initialisation.
std::atomic<CFIndex>& TolCFObject::liveCount()
{
    static std::atomic<CFIndex> count { 0 };
    return count;
}

// XORs each byte in before multiplying, so the order of bytes affects the result. With n equal to
// 0 the data pointer is never read and the start value is returned.
CFHashCode tolcfHashBytes (const void* data, size_t n)
{
    auto* p = static_cast<const unsigned char*> (data);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return (CFHashCode) h;
}

extern "C" {

// Returns its argument so that calls can be chained; null and immortal objects pass through
// untouched. Relaxed order is enough because the caller already holds a reference, so the object
// cannot go away meanwhile.
CFTypeRef CFRetain (CFTypeRef ref)
{
    auto* o = static_cast<const TolCFObject*> (ref);
    if (o != nullptr && ! o->immortal)
        const_cast<TolCFObject*> (o)->refs.fetch_add (1, std::memory_order_relaxed);
    return ref;
}

void CFRelease (CFTypeRef ref)
{
    auto* o = const_cast<TolCFObject*> (static_cast<const TolCFObject*> (ref));
    if (o == nullptr || o->immortal)
        return;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes writes by threads that released earlier visible to the one
    // that deletes.
    const CFIndex before = o->refs.fetch_sub (1, std::memory_order_acq_rel);
    if (before == 1)
        delete o;
    else if (before <= 0)
    {
        // A release of an object nobody holds: stop here rather than corrupt memory later.
        std::fprintf (stderr, "CFRelease: over-released object %p\n", ref);
        std::abort();
    }
}

CFIndex CFGetRetainCount (CFTypeRef ref)
{
    auto* o = static_cast<const TolCFObject*> (ref);
    if (o == nullptr)
        return 0;
    return o->immortal ? kImmortalCount : o->refs.load();
}

CFTypeID CFGetTypeID (CFTypeRef ref)
{
    auto* o = static_cast<const TolCFObject*> (ref);
    return o != nullptr ? o->typeID : 0;
}

// Identical pointers are equal without a call to equals, but two nulls are not equal. The type
// check must come before equals, because the overrides cast their argument without checking it.
Boolean CFEqual (CFTypeRef a, CFTypeRef b)
{
    if (a == b)
        return a != nullptr;
    auto* x = static_cast<const TolCFObject*> (a);
    auto* y = static_cast<const TolCFObject*> (b);
    if (x == nullptr || y == nullptr || x->typeID != y->typeID)
        return false;
    return x->equals (*y);
}

// Objects that CFEqual treats as equal must hash alike, so a hash override has to cover no more
// than its equals compares.
CFHashCode CFHash (CFTypeRef ref)
{
    auto* o = static_cast<const TolCFObject*> (ref);
    return o != nullptr ? o->hash() : 0;
}

CFIndex TolCFLiveObjectCount() { return TolCFObject::liveCount().load(); }

CFTypeID CFStringGetTypeID() { return kTolCFStringTypeID; }
CFTypeID CFNumberGetTypeID() { return kTolCFNumberTypeID; }
CFTypeID CFBooleanGetTypeID() { return kTolCFBooleanTypeID; }
CFTypeID CFArrayGetTypeID() { return kTolCFArrayTypeID; }
CFTypeID CFDictionaryGetTypeID() { return kTolCFDictionaryTypeID; }
CFTypeID CFDataGetTypeID() { return kTolCFDataTypeID; }
CFTypeID CFUUIDGetTypeID() { return kTolCFUUIDTypeID; }
CFTypeID CFURLGetTypeID() { return kTolCFURLTypeID; }
CFTypeID CFBundleGetTypeID() { return kTolCFBundleTypeID; }

// ---- booleans
static TolCFBoolean trueObject { true };
// Both booleans have static storage, so they must never reach the delete in CFRelease.
static TolCFBoolean falseObject { false };
const CFBooleanRef kCFBooleanTrue = &trueObject;
const CFBooleanRef kCFBooleanFalse = &falseObject;

// A reference the cast rejects reads as false, which the caller cannot tell from kCFBooleanFalse.
Boolean CFBooleanGetValue (CFBooleanRef b)
{
    auto* o = tolcfCast<TolCFBoolean> (b, kTolCFBooleanTypeID);
    return o != nullptr && o->value;
}

// ---- data
CFDataRef CFDataCreate (CFAllocatorRef, const UInt8* bytes, CFIndex length)
{
    // A null pointer is accepted with length 0 and gives an empty data object.
    if (length < 0 || (length > 0 && bytes == nullptr))
        return nullptr;
    auto* d = new TolCFData();
    // Copies the bytes, so the caller may free its buffer straight afterwards.
    d->bytes.assign (bytes, bytes + length);
    // Goes through the base class first: CFRelease and the others cast the raw pointer straight
    // back to TolCFObject, so the handle must carry the base's address.
    return reinterpret_cast<CFDataRef> (static_cast<TolCFObject*> (d));
}

CFIndex CFDataGetLength (CFDataRef ref)
{
    auto* d = tolcfCast<TolCFData> (ref, kTolCFDataTypeID);
    return d != nullptr ? (CFIndex) d->bytes.size() : 0;
}

// The pointer is borrowed and lasts only as long as the data object. It may also be null for empty
// data, so go by the length.
const UInt8* CFDataGetBytePtr (CFDataRef ref)
{
    auto* d = tolcfCast<TolCFData> (ref, kTolCFDataTypeID);
    return d != nullptr ? d->bytes.data() : nullptr;
}

// ---- UUIDs
CFUUIDRef CFUUIDCreateFromUUIDBytes (CFAllocatorRef, CFUUIDBytes bytes)
{
    return reinterpret_cast<CFUUIDRef> (static_cast<TolCFObject*> (new TolCFUUID (bytes)));
}

// Equal bytes always give the same pointer, found by a linear search. Search and insertion share
// one lock, so two threads cannot each add the same UUID.
CFUUIDRef CFUUIDGetConstantUUIDWithBytes (CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4, UInt8 b5,
                                          UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10, UInt8 b11, UInt8 b12,
                                          UInt8 b13, UInt8 b14, UInt8 b15)
{
    static std::mutex lock;
    static auto* interned = new std::vector<TolCFUUID*>();   // never freed: constants live for the process
    const CFUUIDBytes bytes { b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15 };
    std::lock_guard<std::mutex> g (lock);
    for (auto* u : *interned)
        if (std::memcmp (&u->bytes, &bytes, sizeof bytes) == 0)
            return reinterpret_cast<CFUUIDRef> (static_cast<TolCFObject*> (u));
    auto* u = new TolCFUUID (bytes);
    // Made immortal before it is listed, so a caller's CFRelease cannot delete an object the list
    // still points to.
    u->makeImmortal();
    interned->push_back (u);
    return reinterpret_cast<CFUUIDRef> (static_cast<TolCFObject*> (u));
}

// A rejected reference gives sixteen zero bytes, the same result as a UUID made of zeros.
CFUUIDBytes CFUUIDGetUUIDBytes (CFUUIDRef ref)
{
    auto* u = tolcfCast<TolCFUUID> (ref, kTolCFUUIDTypeID);
    return u != nullptr ? u->bytes : CFUUIDBytes {};
}

// Accepts only the 36-character form with groups of 8, 4, 4, 4 and 12 hex digits, in either case.
// Without its 4 hyphens that leaves 32 digits, which fill the 16 bytes of out exactly.
CFUUIDRef CFUUIDCreateFromString (CFAllocatorRef, CFStringRef text)
{
    const char* s = CFStringGetCStringPtr (text, kCFStringEncodingUTF8);
    if (s == nullptr || std::strlen (s) != 36)
        return nullptr;
    UInt8 out[16];
    int n = 0;
    for (int i = 0; i < 36;)
    {
        if (i == 8 || i == 13 || i == 18 || i == 23)
        {
            if (s[i] != '-')
                return nullptr;
            ++i;
            continue;
        }
        auto hex = [] (char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // Every group has an even number of digits, so a pair never straddles a hyphen, and the
        // last pair sits at 34 and 35, inside the checked length.
        const int hi = hex (s[i]), lo = hex (s[i + 1]);
        if (hi < 0 || lo < 0)
            return nullptr;
        // For example "7F" gives 7 * 16 + 15 = 127.
        out[n++] = (UInt8) (hi * 16 + lo);
        i += 2;
    }
    CFUUIDBytes b;
    std::memcpy (&b, out, 16);
    return CFUUIDCreateFromUUIDBytes (nullptr, b);
}

CFStringRef CFUUIDCreateString (CFAllocatorRef, CFUUIDRef ref)
{
    auto* u = tolcfCast<TolCFUUID> (ref, kTolCFUUIDTypeID);
    if (u == nullptr)
        return nullptr;
    // Reads the struct as sixteen consecutive bytes, so its fields must stay in order without
    // padding.
    const UInt8* b = &u->bytes.byte0;
    // 32 digits, 4 hyphens and the terminator. Digits come out in upper case, so text parsed from
    // lower case does not round-trip literally.
    char text[37];
    std::snprintf (text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                   b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return CFStringCreateWithCString (nullptr, text, kCFStringEncodingASCII);
}

} // extern "C"

// The unchecked cast here and in the overrides below relies on CFEqual having compared the type
// IDs.
bool TolCFBoolean::equals (const TolCFObject& o) const { return static_cast<const TolCFBoolean&> (o).value == value; }

bool TolCFData::equals (const TolCFObject& o) const { return static_cast<const TolCFData&> (o).bytes == bytes; }
CFHashCode TolCFData::hash() const { return tolcfHashBytes (bytes.data(), bytes.size()); }

bool TolCFUUID::equals (const TolCFObject& o) const
{
    return std::memcmp (&static_cast<const TolCFUUID&> (o).bytes, &bytes, sizeof bytes) == 0;
}
CFHashCode TolCFUUID::hash() const { return tolcfHashBytes (&bytes, sizeof bytes); }
