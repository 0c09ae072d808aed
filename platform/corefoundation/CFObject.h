#pragma once
// Inner representation of the library's objects: one C++ class per kind behind the opaque
// handle types of CoreFoundation.h.
#include "corefoundation/CoreFoundation.h"
#include <atomic>
#include <string>
#include <vector>

// The common head of every object: type id, reference count and the virtual operations.
struct TolCFObject
{
    explicit TolCFObject (CFTypeID t) : typeID (t) { liveCount().fetch_add (1); }
    virtual ~TolCFObject() { if (! immortal) liveCount().fetch_sub (1); }
    TolCFObject (const TolCFObject&) = delete;
    TolCFObject& operator= (const TolCFObject&) = delete;

    // Content equality with another object of the same type id.
    virtual bool equals (const TolCFObject& other) const = 0;
    // Hash consistent with equals.
    virtual CFHashCode hash() const = 0;

    // Makes the object never freed (constants); it no longer counts as live.
    void makeImmortal() { immortal = true; liveCount().fetch_sub (1); }

    static std::atomic<CFIndex>& liveCount();

    const CFTypeID typeID;
    std::atomic<CFIndex> refs { 1 };
    bool immortal = false;
};

struct TolCFString final : TolCFObject
{
    explicit TolCFString (std::string s);
    bool equals (const TolCFObject& o) const override;
    CFHashCode hash() const override;
    const std::string utf8;
    const CFIndex utf16Length;
    const bool isAscii;
};

struct TolCFNumber final : TolCFObject
{
    TolCFNumber() : TolCFObject (kTolCFNumberTypeID) {}
    bool equals (const TolCFObject& o) const override;
    CFHashCode hash() const override;
    bool isFloat = false;
    int64_t i = 0;
    double d = 0;
};

struct TolCFBoolean final : TolCFObject
{
    explicit TolCFBoolean (bool v) : TolCFObject (kTolCFBooleanTypeID), value (v) { makeImmortal(); }
    bool equals (const TolCFObject& o) const override;
    CFHashCode hash() const override { return value ? 1 : 0; }
    const bool value;
};

struct TolCFArray final : TolCFObject
{
    TolCFArray() : TolCFObject (kTolCFArrayTypeID) {}
    ~TolCFArray() override;
    bool equals (const TolCFObject& o) const override;
    CFHashCode hash() const override { return (CFHashCode) values.size(); }
    std::vector<CFTypeRef> values;
    bool isMutable = false;
};

struct TolCFDictionary final : TolCFObject
{
    TolCFDictionary() : TolCFObject (kTolCFDictionaryTypeID) {}
    ~TolCFDictionary() override;
    bool equals (const TolCFObject& o) const override;
    CFHashCode hash() const override { return (CFHashCode) entries.size(); }
    // Index of the entry whose key equals `key`, or -1.
    long find (CFTypeRef key) const;
    std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;   // insertion order
    bool isMutable = false;
};

struct TolCFData final : TolCFObject
{
    TolCFData() : TolCFObject (kTolCFDataTypeID) {}
    bool equals (const TolCFObject& o) const override;
    CFHashCode hash() const override;
    std::vector<UInt8> bytes;
};

struct TolCFUUID final : TolCFObject
{
    explicit TolCFUUID (CFUUIDBytes b) : TolCFObject (kTolCFUUIDTypeID), bytes (b) {}
    bool equals (const TolCFObject& o) const override;
    CFHashCode hash() const override;
    const CFUUIDBytes bytes;
};

struct TolCFURL final : TolCFObject
{
    explicit TolCFURL (std::string p) : TolCFObject (kTolCFURLTypeID), path (std::move (p)) {}
    bool equals (const TolCFObject& o) const override;
    CFHashCode hash() const override;
    const std::string path;
};

struct TolCFBundle final : TolCFObject
{
    TolCFBundle() : TolCFObject (kTolCFBundleTypeID) {}
    ~TolCFBundle() override;
    bool equals (const TolCFObject& o) const override { return this == &o; }
    CFHashCode hash() const override { return (CFHashCode) (uintptr_t) this; }
    std::string path;                    // bundle folder, no trailing slash
    CFDictionaryRef info = nullptr;      // owned
};

// Casts a handle to its object when it is of the expected type id, else null.
template <typename T>
inline T* tolcfCast (const void* ref, CFTypeID type)
{
    auto* o = static_cast<const TolCFObject*> (ref);
    return (o != nullptr && o->typeID == type) ? const_cast<T*> (static_cast<const T*> (o)) : nullptr;
}

// FNV-1a over bytes.
CFHashCode tolcfHashBytes (const void* data, size_t n);
