/*
 * Turns the service's JSON text into entries and breadcrumbs without ever reporting an error. A
 * missing field becomes an empty string, and a missing colour therefore 0. Callers can't tell a
 * bad answer from an empty folder.
 */
#include "filebrowser/FileListAnswer.h"

namespace {
// A JSON object; juce::var counts arrays as objects too, and they are no entries.
bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}
} // namespace

juce::uint32 FileListAnswer::parseHexColour (const juce::String& text)
{
    juce::uint32 value = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue (*p);
        // Each digit pushes the earlier ones up four bits: "#FF8000" skips the # and gives
        // 0x00FF8000, with alpha left at 0. A ninth digit pushes the first one out.
        if (digit >= 0)
            value = (value << 4) | (juce::uint32) digit;
    }
    return value;
}

FileListAnswer FileListAnswer::parse (const juce::String& text)
{
    FileListAnswer answer;
    const juce::var value = juce::JSON::parse (text);
    if (! isJsonObject (value))
        return answer;

    const juce::var files = value.getProperty ("files", {});
    if (! files.isArray())
        return answer;

    for (const auto& entry : *files.getArray())
    {
        // One malformed entry is skipped alone; the others keep their order.
        if (! isJsonObject (entry))
            continue;
        VeskItem item;
        item.name = entry.getProperty ("name", {}).toString();
        item.id = entry.getProperty ("id", {}).toString();
        item.parentId = entry.getProperty ("parentId", {}).toString();
        item.userId = entry.getProperty ("userId", {}).toString();
        item.type = entry.getProperty ("type", {}).toString();
        item.color = parseHexColour (entry.getProperty ("color", {}).toString());
        answer.items.push_back (std::move (item));
    }

    // The trail is optional: without it the entries are still returned.
    const juce::var trail = value.getProperty ("breadcrumbs", {});
    if (trail.isArray())
        for (const auto& step : *trail.getArray())
            if (isJsonObject (step))
                answer.breadcrumbs.emplace_back (step.getProperty ("name", {}).toString(),
                                                 step.getProperty ("id", {}).toString());
    return answer;
}
