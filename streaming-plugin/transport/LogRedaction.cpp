#include "LogRedaction.h"

#include <nlohmann/json.hpp>

namespace
{
bool blank (nlohmann::json& value)
{
    bool changed = false;
    if (value.is_object())
    {
        for (auto it = value.begin(); it != value.end(); ++it)
        {
            if (it.key() == "password")
            {
                it.value() = "";
                changed = true;
            }
            else
                changed = blank (it.value()) || changed;
        }
    }
    else if (value.is_array())
    {
        for (auto& element : value)
            changed = blank (element) || changed;
    }
    return changed;
}
} // namespace

std::string RedactForLog (const std::string& text)
{
    // Cheap test first: most messages (and every binary-looking text) carry no password.
    if (text.find ("password") == std::string::npos && text.find ("\\u") == std::string::npos)
        return text;
    auto parsed = nlohmann::json::parse (text, nullptr, false);
    if (parsed.is_discarded())
    {
        // Not JSON but mentions a password: log nothing of it rather than risk the secret.
        return "<text withheld: not JSON>";
    }
    if (! blank (parsed))
        return text;
    return parsed.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
