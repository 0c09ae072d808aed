#pragma once
#include "filebrowser/VeskItem.h"

#include <utility>
#include <vector>

// A folder listing as the file service answers it: the entries and the breadcrumb trail.
class FileListAnswer
{
public:
    // One step of the trail: caption and folder id.
    using Breadcrumb = std::pair<juce::String, juce::String>;

    // Reads an answer; anything that is not an object with a "files" array (an error text,
    // other JSON) gives an empty listing without breadcrumbs.
    static FileListAnswer parse (const juce::String& text);

    // Reads the hexadecimal digits of text into a 32-bit value, skipping every other
    // character; of longer texts only the last eight digits remain.
    static juce::uint32 parseHexColour (const juce::String& text);

    // The entries, in answer order.
    std::vector<VeskItem> items;
    // The trail from the root to the listed folder, in answer order.
    std::vector<Breadcrumb> breadcrumbs;
};
