/*
 * Collects the about box's fixed values, from layout to version text, in one struct. The picture
 * goes in as a pointer and size of embedded data, not decoded here.
 */
#include "tavisk_gui/TaviskAboutBox.h"

#include "TaviskArtwork.h"

CAboutBoxValues TaviskAboutBoxValues()
{
    CAboutBoxValues v;
    v.panelSize = { 0, 0, 376, 445 };
    v.imageArea = { 0.0f, 0.0f, 376.0f, 445.0f };
    v.imageData = TaviskArtwork::resource_CAboutBox_aboutbox_bg_png;
    v.imageDataSize = TaviskArtwork::resource_CAboutBox_aboutbox_bg_pngSize;
    v.linkBounds = { 8, 8, 360, 40 };
    v.linkAddress = "https://www.pellavo.example/tavisk";
    v.versionBounds = { 184, 400, 176, 24 };
    v.version = "1.1.7";
    v.versionColour = juce::Colour (0xff3e3e3e);
    return v;
}
