#pragma once
#include "CTaviskProcess.h"

#include <LogText.h>

#include <string>
#include <type_traits>
#include <utility>

namespace screen_init
{

// True when the engine type `E` offers Connect (link, role, broadcast).
template <typename E, typename = void>
struct HasConnect : std::false_type
{
};

template <typename E>
struct HasConnect<E, std::void_t<decltype (std::declval<E&>().Connect (std::declval<const std::string&>(),
                                                                         EConnectionRole::owner, true))>>
    : std::true_type
{
};

// Opens a session through the engine's Connect. An engine built without it refuses every
// attempt (and says so in the log), so the screen reports the refusal as it would any other.
template <typename E>
bool ConnectEngine (E& engine, const std::string& link, EConnectionRole role, bool broadcast)
{
    if constexpr (HasConnect<E>::value)
    {
        return engine.Connect (link, role, broadcast);
    }
    else
    {
        juce::ignoreUnused (engine, link, role, broadcast);
        LogText ("Connect", "this engine cannot open sessions from a link");
        return false;
    }
}

} // namespace screen_init
