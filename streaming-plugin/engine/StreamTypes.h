#pragma once
#include <cstdint>
#include <string_view>

// Stream formats: the single vocabulary of packets, control messages, saved state and screens.
enum class EStreamType : int32_t
{
    none = 0,
    pcm32 = 1,
    pcm16 = 2,
    pcm24 = 3,
    opus512 = 4,
    opus256 = 5,
    opus128 = 6,
    integrity = 7,
    speed = 8
};

// Who sent a packet: the owner's main programme or a participant's talkback.
enum class ESourceType : uint8_t
{
    main = 1,
    talkback = 2
};

// Wire name of a stream type ("none" ... "speed"); the empty text for any other value.
const char* StreamTypeName (EStreamType type);
// Display name of a stream type ("<None>", "PCM 32", ...); the empty text for any other value.
const char* StreamTypeDisplayName (EStreamType type);
// Stream type whose wire name equals `name` exactly; none for any other text.
EStreamType toStreamType (std::string_view name);
// True for the three Opus types.
bool IsOpusStreamType (EStreamType type);
