// Arrays and dictionaries; both retain what they hold and release it when removed or freed.
#include "CFObject.h"

// Stores ordered lists and key-value tables of object handles, holding one reference for each
// stored array element, key and value. The C functions turn a handle into its object through
// tolcfCast, which gives null for a null handle or one of another type, and then work on the
// object's vector directly. Changes need isMutable and are otherwise ignored silently. Dictionary
// lookups go through the linear find, which keeps keys unique when CFDictionarySetValue uses it
// before adding. Getters hand out borrowed handles, so a caller that keeps one past the
// container's next change must retain it.
TolCFArray::~TolCFArray()
{
    for (auto v : values)
        CFRelease (v);
}

bool TolCFArray::equals (const TolCFObject& o) const
{
    // The cast is unchecked: the caller must already have matched the type ids.
    auto& a = static_cast<const TolCFArray&> (o);
    if (a.values.size() != values.size())
        return false;
    for (size_t i = 0; i < values.size(); ++i)
        if (! CFEqual (values[i], a.values[i]))
            return false;
    return true;
}

TolCFDictionary::~TolCFDictionary()
{
    for (auto& e : entries)
    {
        CFRelease (e.first);
        CFRelease (e.second);
    }
}

long TolCFDictionary::find (CFTypeRef key) const
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (CFEqual (entries[i].first, key))
            return (long) i;
    return -1;
}

// Insertion order does not matter. Keys are unique on both sides, so equal counts plus a match for
// each key here leave no unmatched key in the other dictionary.
bool TolCFDictionary::equals (const TolCFObject& o) const
{
    auto& d = static_cast<const TolCFDictionary&> (o);
    if (d.entries.size() != entries.size())
        return false;
    for (auto& e : entries)
    {
        const long k = d.find (e.first);
        if (k < 0 || ! CFEqual (e.second, d.entries[(size_t) k].second))
            return false;
    }
    return true;
}

extern "C" {

// The create functions ignore their callback arguments; elements are retained and compared through
// CFRetain and CFEqual whatever table is passed.
const CFArrayCallBacks kCFTypeArrayCallBacks {};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks {};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks {};

CFArrayRef CFArrayCreate (CFAllocatorRef, const void** values, CFIndex count, const CFArrayCallBacks*)
{
    if (count < 0 || (count > 0 && values == nullptr))
        return nullptr;
    // Checked before anything is allocated or retained, so a null element needs no undoing. A
    // count of 0 passes even with null values and gives an empty array.
    for (CFIndex i = 0; i < count; ++i)
        if (values[i] == nullptr)
            return nullptr;
    auto* a = new TolCFArray();
    a->values.reserve ((size_t) count);
    for (CFIndex i = 0; i < count; ++i)
        a->values.push_back (CFRetain (values[i]));
    return a;
}

CFMutableArrayRef CFArrayCreateMutable (CFAllocatorRef, CFIndex, const CFArrayCallBacks*)
{
    auto* a = new TolCFArray();
    a->isMutable = true;
    return a;
}

// Copies the handles, not the objects behind them: both arrays share their elements, each with its
// own reference. A source that is not an array gives an empty mutable array.
CFMutableArrayRef CFArrayCreateMutableCopy (CFAllocatorRef, CFIndex, CFArrayRef ref)
{
    auto* src = tolcfCast<TolCFArray> (ref, kTolCFArrayTypeID);
    auto* a = new TolCFArray();
    a->isMutable = true;
    if (src != nullptr)
        for (auto v : src->values)
            a->values.push_back (CFRetain (v));
    return a;
}

CFIndex CFArrayGetCount (CFArrayRef ref)
{
    auto* a = tolcfCast<TolCFArray> (ref, kTolCFArrayTypeID);
    return a != nullptr ? (CFIndex) a->values.size() : 0;
}

const void* CFArrayGetValueAtIndex (CFArrayRef ref, CFIndex index)
{
    auto* a = tolcfCast<TolCFArray> (ref, kTolCFArrayTypeID);
    if (a == nullptr || index < 0 || (size_t) index >= a->values.size())
        return nullptr;
    return a->values[(size_t) index];
}

void CFArrayAppendValue (CFMutableArrayRef ref, const void* value)
{
    auto* a = tolcfCast<TolCFArray> (ref, kTolCFArrayTypeID);
    if (a != nullptr && a->isMutable && value != nullptr)
        a->values.push_back (CFRetain (value));
}

void CFArrayRemoveValueAtIndex (CFMutableArrayRef ref, CFIndex index)
{
    auto* a = tolcfCast<TolCFArray> (ref, kTolCFArrayTypeID);
    if (a == nullptr || ! a->isMutable || index < 0 || (size_t) index >= a->values.size())
        return;
    CFTypeRef v = a->values[(size_t) index];
    // Erased before the release, because releasing the last reference runs a destructor, and the
    // array must not still list that element then.
    a->values.erase (a->values.begin() + index);
    CFRelease (v);
}

void CFArrayRemoveAllValues (CFMutableArrayRef ref)
{
    auto* a = tolcfCast<TolCFArray> (ref, kTolCFArrayTypeID);
    if (a == nullptr || ! a->isMutable)
        return;
    // Swapping first leaves the array empty before any element's destructor can run.
    std::vector<CFTypeRef> old;
    old.swap (a->values);
    for (auto v : old)
        CFRelease (v);
}

CFDictionaryRef CFDictionaryCreate (CFAllocatorRef, const void** keys, const void** values, CFIndex count,
                                    const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*)
{
    if (count < 0 || (count > 0 && (keys == nullptr || values == nullptr)))
        return nullptr;
    auto* d = new TolCFDictionary();
    // CFDictionarySetValue refuses immutable dictionaries, so this one is opened while it is
    // filled and closed afterwards.
    d->isMutable = true;
    // A repeated key keeps its first position and takes the last value: keys A, B, A with values
    // 1, 2, 3 give A=3, B=2. Pairs with a null key or value are skipped, so the result can hold
    // fewer than count entries.
    for (CFIndex i = 0; i < count; ++i)
        CFDictionarySetValue (d, keys[i], values[i]);
    d->isMutable = false;
    return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutable (CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks*,
                                                  const CFDictionaryValueCallBacks*)
{
    auto* d = new TolCFDictionary();
    d->isMutable = true;
    return d;
}

CFIndex CFDictionaryGetCount (CFDictionaryRef ref)
{
    auto* d = tolcfCast<TolCFDictionary> (ref, kTolCFDictionaryTypeID);
    return d != nullptr ? (CFIndex) d->entries.size() : 0;
}

Boolean CFDictionaryGetValueIfPresent (CFDictionaryRef ref, const void* key, const void** value)
{
    auto* d = tolcfCast<TolCFDictionary> (ref, kTolCFDictionaryTypeID);
    const long k = d != nullptr ? d->find (key) : -1;
    // A miss writes null too, so the caller's variable is set either way.
    if (value != nullptr)
        *value = k >= 0 ? d->entries[(size_t) k].second : nullptr;
    return k >= 0;
}

const void* CFDictionaryGetValue (CFDictionaryRef ref, const void* key)
{
    const void* v = nullptr;
    CFDictionaryGetValueIfPresent (ref, key, &v);
    return v;
}

Boolean CFDictionaryContainsKey (CFDictionaryRef ref, const void* key)
{
    return CFDictionaryGetValueIfPresent (ref, key, nullptr);
}

void CFDictionarySetValue (CFMutableDictionaryRef ref, const void* key, const void* value)
{
    auto* d = tolcfCast<TolCFDictionary> (ref, kTolCFDictionaryTypeID);
    if (d == nullptr || ! d->isMutable || key == nullptr || value == nullptr)
        return;
    const long k = d->find (key);
    // Retained before the old value is released: if both are the same object and the dictionary
    // holds its last reference, the other order would free it.
    CFRetain (value);
    if (k >= 0)
    {
        CFTypeRef old = d->entries[(size_t) k].second;
        // Only the value is replaced; the key already stored stays, and the equal key passed in is
        // not retained.
        d->entries[(size_t) k].second = value;
        CFRelease (old);
    }
    else
        d->entries.emplace_back (CFRetain (key), value);
}

void CFDictionaryRemoveValue (CFMutableDictionaryRef ref, const void* key)
{
    auto* d = tolcfCast<TolCFDictionary> (ref, kTolCFDictionaryTypeID);
    if (d == nullptr || ! d->isMutable)
        return;
    const long k = d->find (key);
    if (k < 0)
        return;
    // Copies the pair of handles, since erase destroys the entry they are released from.
    auto e = d->entries[(size_t) k];
    d->entries.erase (d->entries.begin() + k);
    CFRelease (e.first);
    CFRelease (e.second);
}

// Both buffers need room for CFDictionaryGetCount handles. They are filled in insertion order, so
// keys[i] belongs to values[i]; either may be null to skip it.
void CFDictionaryGetKeysAndValues (CFDictionaryRef ref, const void** keys, const void** values)
{
    auto* d = tolcfCast<TolCFDictionary> (ref, kTolCFDictionaryTypeID);
    if (d == nullptr)
        return;
    for (size_t i = 0; i < d->entries.size(); ++i)
    {
        if (keys != nullptr) keys[i] = d->entries[i].first;
        if (values != nullptr) values[i] = d->entries[i].second;
    }
}

} // extern "C"
