// Numbers: a 64-bit integer or a 64-bit float, converted on read by the rules in the header.
#include "CFObject.h"
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Stores numbers in one of two wide forms, int64_t or double, and narrows them when they are read.
// CFNumberCreate and CFNumberGetValue both map the caller's type through kindOf, which fixes how
// many bytes are copied from or to the caller's buffer. The width given at creation is not kept,
// so CFNumberGetType reports only the 64-bit integer or 64-bit float type. Equality and hashing
// work across both forms, so an integer and a float of the same value can match as dictionary
// keys.
enum class Kind { i8, i16, i32, i64, f32, f64, invalid };

Kind kindOf (CFNumberType t)
{
    switch (t)
    {
        case kCFNumberSInt8Type: case kCFNumberCharType: return Kind::i8;
        case kCFNumberSInt16Type: case kCFNumberShortType: return Kind::i16;
        case kCFNumberSInt32Type: case kCFNumberIntType: return Kind::i32;
        // These types all move 8 bytes, so the caller's variable must be that wide.
        case kCFNumberSInt64Type: case kCFNumberLongType: case kCFNumberLongLongType: case kCFNumberCFIndexType: return Kind::i64;
        case kCFNumberFloat32Type: case kCFNumberFloatType: return Kind::f32;
        case kCFNumberFloat64Type: case kCFNumberDoubleType: return Kind::f64;
        default: return Kind::invalid;
    }
}

// Converts to an integer in [lo, hi]; exact answers true, else the truncated, saturated value.
template <typename T>
bool toInteger (const TolCFNumber& n, T& out)
{
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    if (! n.isFloat)
    {
        // Saturates: 300 read as int8_t gives 127 and false, -129 gives -128 and false.
        if (n.i < (int64_t) lo) { out = lo; return false; }
        if (n.i > (int64_t) hi) { out = hi; return false; }
        out = (T) n.i;
        return true;
    }
    if (std::isnan (n.d)) { out = 0; return false; }
    const double t = std::trunc (n.d);
    // (double) hi of a 64-bit type rounds up to 2^63, which is already out of range.
    const bool tooLarge = sizeof (T) == 8 ? t >= 9223372036854775808.0 : t > (double) hi;
    // Both range checks come before the cast, since converting an out-of-range double to an
    // integer is undefined. Infinities saturate here as well.
    if (t < (double) lo) { out = lo; return false; }
    if (tooLarge) { out = hi; return false; }
    out = (T) t;
    // False when a fraction was dropped: 3.7 gives 3 and false, 3.0 gives 3 and true.
    return t == n.d;
}

} // namespace

bool TolCFNumber::equals (const TolCFObject& o) const
{
    auto& n = static_cast<const TolCFNumber&> (o);
    // NaN counts as equal to NaN here, unlike with plain ==, so such a number equals itself.
    if (isFloat == n.isFloat)
        return isFloat ? (d == n.d || (std::isnan (d) && std::isnan (n.d))) : i == n.i;
    const double f = isFloat ? d : n.d;
    const int64_t k = isFloat ? n.i : i;
    // Compared as integers because a double cannot hold every int64_t: 9007199254740993 would
    // round to 9007199254740992.0 and wrongly match it. The range test must precede the cast, and
    // NaN already fails the first test.
    return std::trunc (f) == f && f >= -9223372036854775808.0 && f < 9223372036854775808.0 && (int64_t) f == k;
}

CFHashCode TolCFNumber::hash() const
{
    // Integral values hash as their integer so that 2 and 2.0 (equal) hash alike.
    if (! isFloat)
        return (CFHashCode) i;
    // Negative zero passes and casts to 0, so it hashes like the 0.0 it equals.
    if (std::trunc (d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return (CFHashCode) (int64_t) d;
    return tolcfHashBytes (&d, sizeof d);
}

extern "C" {

CFNumberRef CFNumberCreate (CFAllocatorRef, CFNumberType type, const void* p)
{
    if (p == nullptr)
        return nullptr;
    auto* n = new TolCFNumber();
    switch (kindOf (type))
    {
        // memcpy lets p be unaligned; the value then widens with its sign into the 64-bit field.
        case Kind::i8: { int8_t v; std::memcpy (&v, p, sizeof v); n->i = v; break; }
        case Kind::i16: { int16_t v; std::memcpy (&v, p, sizeof v); n->i = v; break; }
        case Kind::i32: { int32_t v; std::memcpy (&v, p, sizeof v); n->i = v; break; }
        case Kind::i64: { int64_t v; std::memcpy (&v, p, sizeof v); n->i = v; break; }
        case Kind::f32: { float v; std::memcpy (&v, p, sizeof v); n->isFloat = true; n->d = v; break; }
        case Kind::f64: { double v; std::memcpy (&v, p, sizeof v); n->isFloat = true; n->d = v; break; }
        case Kind::invalid: delete n; return nullptr;
    }
    return n;
}

// False does not mean p is untouched: an inexact integer read still stores the truncated or
// saturated value. Only a null p, a handle that is not a number or an unknown type leaves it
// unwritten.
Boolean CFNumberGetValue (CFNumberRef ref, CFNumberType type, void* p)
{
    auto* n = tolcfCast<TolCFNumber> (ref, kTolCFNumberTypeID);
    if (n == nullptr || p == nullptr)
        return false;
    switch (kindOf (type))
    {
        case Kind::i8: { int8_t v; bool ok = toInteger (*n, v); std::memcpy (p, &v, sizeof v); return ok; }
        case Kind::i16: { int16_t v; bool ok = toInteger (*n, v); std::memcpy (p, &v, sizeof v); return ok; }
        case Kind::i32: { int32_t v; bool ok = toInteger (*n, v); std::memcpy (p, &v, sizeof v); return ok; }
        case Kind::i64: { int64_t v; bool ok = toInteger (*n, v); std::memcpy (p, &v, sizeof v); return ok; }
        case Kind::f32:
        {
            const double src = n->isFloat ? n->d : (double) n->i;
            const float v = (float) src;
            std::memcpy (p, &v, sizeof v);
            // Only overflow fails: 1e300 becomes infinity and answers false, while lost precision
            // or a stored infinity answers true.
            return ! (std::isinf (v) && std::isfinite (src));
        }
        case Kind::f64:
        {
            // Integers beyond 2^53 may round here, and the answer is still true.
            const double v = n->isFloat ? n->d : (double) n->i;
            std::memcpy (p, &v, sizeof v);
            return true;
        }
        case Kind::invalid: return false;
    }
    return false;
}

CFNumberType CFNumberGetType (CFNumberRef ref)
{
    auto* n = tolcfCast<TolCFNumber> (ref, kTolCFNumberTypeID);
    if (n == nullptr)
        return 0;
    return n->isFloat ? kCFNumberFloat64Type : kCFNumberSInt64Type;
}

Boolean CFNumberIsFloatType (CFNumberRef ref)
{
    auto* n = tolcfCast<TolCFNumber> (ref, kTolCFNumberTypeID);
    return n != nullptr && n->isFloat;
}

} // extern "C"
