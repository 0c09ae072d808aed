#pragma once
#include "RemoteCall/Archive.h"

#include <chrono>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace rcall {

// Kinds of message on a connection. Every frame is a 32-bit little-endian payload length
// followed by the payload, which starts with its kind.
enum class MessageKind : std::uint32_t
{
    Call = 1,               // interface, method id, arguments; answered by Reply or Fault
    OneWay = 2,             // interface, method id, arguments; never answered
    Reply = 3,              // result, then the in-out arguments
    Fault = 4,              // a readable message
    Subscribe = 5,          // topic
    SubscribeAccepted = 6,  // publisher connection identifier
    SubscribeRefused = 7    // a readable message
};

// Size of the frame header.
constexpr std::size_t frameHeaderSize = 4;
// Default time allowed to connect.
constexpr std::chrono::milliseconds defaultConnectTimeout { 2000 };
// Default time allowed for a reply.
constexpr std::chrono::milliseconds defaultCallTimeout { 10000 };

// Keeps a parameter type out of deduction, so the declared signature decides the wire form.
template <typename T>
struct Identity
{
    using type = T;
};

// True for parameters that travel back with the reply: non-const lvalue references.
template <typename P>
constexpr bool isInOut = std::is_lvalue_reference<P>::value && ! std::is_const<std::remove_reference_t<P>>::value;

// Starts a frame in `archive`: a length placeholder and the message kind.
inline void beginFrame (Archive& archive, MessageKind kind)
{
    std::uint32_t placeholder = 0;
    auto raw = static_cast<std::uint32_t> (kind);
    archive & placeholder & raw;
}

// Writes the payload length into the placeholder of a finished frame.
inline std::vector<std::uint8_t> finishFrame (Archive& archive)
{
    auto bytes = archive.takeBytes();
    const auto length = static_cast<std::uint32_t> (bytes.size() - frameHeaderSize);
    for (std::size_t i = 0; i < frameHeaderSize; ++i)
        bytes[i] = static_cast<std::uint8_t> (length >> (8 * i));
    return bytes;
}

// Reads the kind at the start of a payload.
inline MessageKind readKind (Archive& archive)
{
    std::uint32_t raw = 0;
    archive & raw;
    return static_cast<MessageKind> (raw);
}

} // namespace rcall
