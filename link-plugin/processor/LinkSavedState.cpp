/*
 * Turns one instance's link settings into JSON text and reads such text back leniently. Reading
 * narrows step by step, from a length check through JSON syntax to the version key, and then takes
 * each field by itself, so a key of the wrong type costs only that field. An empty optional tells
 * the caller to change nothing, while a result with versionAccepted false still counts as a
 * readable state.
 */
#include "processor/LinkSavedState.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

std::string LinkSavedState::toJson() const
{
    nlohmann::json state; // keys kept sorted
    state["application"] = application;
    state["connectionType"] = connectionType;
    state["index"] = index;
    state["mute"] = mute;
    state["name"] = name;
    // Derived from connectionType: 0 gives true, -1 and 1 give false. The parser below reads back
    // neither this key nor trackid.
    state["roleSender"] = connectionType == 0;
    state["trackid"] = trackid;
    state["trackname"] = trackname;
    state["version"] = 1;
    // A name with broken UTF-8 is saved with replacement characters rather than not at all.
    return state.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<LinkRestoredState> parseLinkSavedState (const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    std::string text;
    if (bytes != nullptr)
    {
        // Only as far as a text may go: past that the state is not read at all.
        const auto* nul = static_cast<const char*> (std::memchr (bytes, 0, std::min (size, kMaxLinkSavedStateBytes + 1)));
        // The scan covers one byte more than the limit, so the NUL after a text of exactly 1048576
        // bytes is still found and that text passes. With no NUL in reach the whole size counts as
        // the length.
        const auto length = nul != nullptr ? static_cast<std::size_t> (nul - bytes) : size;
        if (length > kMaxLinkSavedStateBytes)
        {
            juce::Logger::writeToLog ("Tolvane Link: a saved state of more than " + juce::String (static_cast<juce::int64> (kMaxLinkSavedStateBytes))
                                      + " bytes is not read");
            return std::nullopt;
        }
        text.assign (bytes, length);
    }

    // With exceptions turned off, bad syntax comes back as a discarded value. Null data and empty
    // text end there too, as an empty string is not JSON.
    const auto value = nlohmann::json::parse (text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;

    LinkRestoredState restored;
    if (! value.is_object())
        return restored;

    const auto version = value.find ("version");
    // Any number from 1 up is accepted, so 2 passes, while 0.5 or the string "1" leaves every
    // field unset.
    if (version == value.end() || ! version->is_number() || version->get<double>() < 1.0)
        return restored;
    restored.versionAccepted = true;

    const auto number = [&value] (const char* key) -> const nlohmann::json* {
        const auto it = value.find (key);
        // The pointer refers into value, which outlives its uses below.
        return it != value.end() && it->is_number() ? &*it : nullptr;
    };
    const auto text_ = [&value] (const char* key) -> std::optional<std::string> {
        const auto it = value.find (key);
        return it != value.end() && it->is_string() ? std::optional<std::string> (it->get<std::string>()) : std::nullopt;
    };
    // Numbers out of int range saturate instead of wrapping into a valid-looking key.
    const auto toInt = [] (const nlohmann::json& n) {
        const auto d = n.get<double>();
        // The range is checked before the cast because converting an out-of-range double to int is
        // undefined. So 3e9 becomes 2147483647, and 2.9 is cut to 2.
        if (d >= 2147483647.0) return 2147483647;
        if (d <= -2147483648.0) return static_cast<int> (-2147483647 - 1);
        return static_cast<int> (d);
    };

    restored.name = text_ ("name");
    if (const auto* n = number ("index")) restored.index = toInt (*n);
    if (const auto* n = number ("application")) restored.application = toInt (*n);
    if (const auto it = value.find ("mute"); it != value.end() && it->is_boolean()) restored.mute = it->get<bool>();
    restored.trackname = text_ ("trackname");
    if (const auto* n = number ("connectionType")) restored.connectionType = toInt (*n);
    return restored;
}
