#pragma once
#include <juce_core/juce_core.h>

// One entry of a listed folder, as the file service describes it.
struct VeskItem
{
    juce::String name;      // caption, also the item button's text
    juce::String id;        // the parent id of the request that opens this entry
    juce::String parentId;  // id of the folder that holds this entry
    juce::String userId;    // owner of the entry
    juce::String type;      // "folder" or a media type such as "video/mp4"
    juce::uint32 color = 0; // 0xAARRGGBB read from the entry's hexadecimal digits
};
