// Strings: UTF-8 inside, validated on creation; constant strings are interned.
#include "CFObject.h"
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// Checks that `s` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF) and
// counts its UTF-16 code units.
bool validateUtf8 (const std::string& s, CFIndex& utf16Units, bool& ascii)
{
    // Both results are reset first because the count only adds up. When the answer is false they
    // hold partial values and must not be used.
    utf16Units = 0;
    ascii = true;
    const auto* p = reinterpret_cast<const unsigned char*> (s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;)
    {
        const unsigned c = p[i];
        if (c < 0x80) { ++utf16Units; ++i; continue; }
        ascii = false;
        size_t len;
        uint32_t cp;
        // The lead byte gives the sequence length and its payload bits. For C3 A9, len is 2 and cp
        // starts at 3; the next byte adds 0x29, giving 0xE9. A stray continuation byte such as
        // 0x80 matches no branch and is refused.
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        // Must come before the loop below, which would otherwise read past the end of a sequence
        // cut short.
        if (i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k)
        {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80
        // decodes to 0, below 0x80, so it is refused as overlong.
        static const uint32_t minimum[5] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // Code points from U+10000 up take a surrogate pair in UTF-16, so a four-byte sequence
        // counts as 2.
        utf16Units += cp >= 0x10000 ? 2 : 1;
        i += len;
    }
    return true;
}

CFStringRef makeString (std::string text, CFStringEncoding encoding)
{
    if (text.size() > (size_t) kCFStringMaxBytes)
        return nullptr;
    if (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingASCII)
        return nullptr;
    CFIndex units = 0;
    bool ascii = true;
    // ASCII text is already valid UTF-8, so both encodings are stored unchanged; ASCII only adds
    // the demand that no byte is 0x80 or above.
    if (! validateUtf8 (text, units, ascii) || (encoding == kCFStringEncodingASCII && ! ascii))
        return nullptr;
    return new TolCFString (std::move (text));
}

} // namespace

// The result of validateUtf8 is dropped here, so callers must pass text that has already been
// validated. Both lambdas read the utf8 member, which therefore has to be initialised before them.
TolCFString::TolCFString (std::string s)
    : TolCFObject (kTolCFStringTypeID), utf8 (std::move (s)),
      utf16Length ([this] { CFIndex u = 0; bool a = true; validateUtf8 (utf8, u, a); return u; }()),
      isAscii ([this] { for (unsigned char c : utf8) if (c >= 0x80) return false; return true; }())
{
}

// The cast is unchecked: `o` must already be known to be a string. Bytes are compared without
// Unicode normalisation.
bool TolCFString::equals (const TolCFObject& o) const { return static_cast<const TolCFString&> (o).utf8 == utf8; }
CFHashCode TolCFString::hash() const { return tolcfHashBytes (utf8.data(), utf8.size()); }

extern "C" {

CFStringRef TolCFConstantString (const char* utf8)
{
    static std::mutex lock;
    static auto* interned = new std::unordered_map<std::string, TolCFString*>();   // lives for the process
    if (utf8 == nullptr)
        return nullptr;
    // Held across lookup, creation and insertion, so that two threads asking for the same text get
    // the same object.
    std::lock_guard<std::mutex> g (lock);
    auto it = interned->find (utf8);
    if (it != interned->end())
        return it->second;
    CFStringRef made = makeString (utf8, kCFStringEncodingUTF8);
    if (made == nullptr)
        return nullptr;
    auto* s = const_cast<TolCFString*> (made);
    s->makeImmortal();
    interned->emplace (utf8, s);
    return s;
}

CFStringRef CFStringCreateWithCString (CFAllocatorRef, const char* text, CFStringEncoding encoding)
{
    if (text == nullptr)
        return nullptr;
    // Scanning one byte past the limit lets makeString see that overlong text is too long and
    // refuse it, instead of receiving a shortened copy.
    const size_t n = strnlen (text, (size_t) kCFStringMaxBytes + 1);
    return makeString (std::string (text, n), encoding);
}

CFStringRef CFStringCreateWithBytes (CFAllocatorRef, const UInt8* bytes, CFIndex length, CFStringEncoding encoding, Boolean)
{
    // A negative length has to be refused before the cast to size_t, which would turn it into a
    // huge one.
    if (length < 0 || (length > 0 && bytes == nullptr) || length > kCFStringMaxBytes)
        return nullptr;
    return makeString (std::string (reinterpret_cast<const char*> (bytes), (size_t) length), encoding);
}

CFStringRef CFStringCreateCopy (CFAllocatorRef, CFStringRef ref)
{
    auto* s = tolcfCast<TolCFString> (ref, kTolCFStringTypeID);
    // The source text was validated when it was made, so the copy skips makeString.
    return s != nullptr ? new TolCFString (s->utf8) : nullptr;
}

CFIndex CFStringGetLength (CFStringRef ref)
{
    auto* s = tolcfCast<TolCFString> (ref, kTolCFStringTypeID);
    return s != nullptr ? s->utf16Length : 0;
}

Boolean CFStringGetCString (CFStringRef ref, char* buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    auto* s = tolcfCast<TolCFString> (ref, kTolCFStringTypeID);
    if (buffer == nullptr || bufferSize <= 0)
        return false;
    // Emptied before the remaining checks, so each later failure leaves a terminated empty string.
    buffer[0] = 0;
    if (s == nullptr)
        return false;
    if (encoding == kCFStringEncodingASCII && ! s->isAscii)
        return false;
    if (encoding != kCFStringEncodingASCII && encoding != kCFStringEncodingUTF8)
        return false;
    // The extra byte is the NUL: "abc" needs a buffer of 4. Text that does not fit is refused, not
    // cut.
    if ((CFIndex) s->utf8.size() + 1 > bufferSize)
        return false;
    std::memcpy (buffer, s->utf8.c_str(), s->utf8.size() + 1);
    return true;
}

const char* CFStringGetCStringPtr (CFStringRef ref, CFStringEncoding encoding)
{
    auto* s = tolcfCast<TolCFString> (ref, kTolCFStringTypeID);
    if (s == nullptr)
        return nullptr;
    // The pointer leads into the object's own storage, so it must not be used after the string is
    // freed.
    if (encoding == kCFStringEncodingUTF8 || (encoding == kCFStringEncodingASCII && s->isAscii))
        return s->utf8.c_str();
    return nullptr;
}

CFIndex CFStringGetMaximumSizeForEncoding (CFIndex length, CFStringEncoding encoding)
{
    if (length < 0)
        return 0;
    // Three bytes per unit is the worst case: a unit up to U+FFFF takes at most 3 bytes, while a
    // surrogate pair takes 4 bytes for 2 units.
    return encoding == kCFStringEncodingASCII ? length : length * 3;
}

} // extern "C"
