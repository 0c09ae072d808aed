/*
 * Translates stream types to text and back through constant tables indexed by the enum's numeric
 * value. Table order and kTypeCount must therefore follow EStreamType: opus256 is 5 and finds
 * entry 5, "opus256".
 */
#include "StreamTypes.h"

namespace
{
constexpr const char* kWireNames[] = { "none", "pcm32", "pcm16", "pcm24", "opus512",
                                       "opus256", "opus128", "integrity", "speed" };
constexpr const char* kDisplayNames[] = { "<None>", "PCM 32", "PCM 16", "PCM 24", "Opus 512",
                                          "Opus 256", "Opus 128", "Integrity", "Speed" };
constexpr int kTypeCount = 9;
} // namespace

const char* StreamTypeName (EStreamType type)
{
    const auto v = static_cast<int32_t> (type);
    // The range check matters because a type cast from a packet byte can be as high as 255.
    return v >= 0 && v < kTypeCount ? kWireNames[v] : "";
}

const char* StreamTypeDisplayName (EStreamType type)
{
    const auto v = static_cast<int32_t> (type);
    return v >= 0 && v < kTypeCount ? kDisplayNames[v] : "";
}

EStreamType toStreamType (std::string_view name)
{
    // A constant table needs no lazy construction, so the lookup is thread-safe from the start.
    for (int i = 0; i < kTypeCount; ++i)
        if (name == kWireNames[i])
            return static_cast<EStreamType> (i);
    // Unknown text and "none" give the same result, so callers cannot tell them apart.
    return EStreamType::none;
}

bool IsOpusStreamType (EStreamType type)
{
    return type == EStreamType::opus512 || type == EStreamType::opus256 || type == EStreamType::opus128;
}
