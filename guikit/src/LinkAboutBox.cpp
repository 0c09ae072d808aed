/*
 * Fills in the about-box values for the link plugin: panel size, embedded picture, link area and
 * version. The version colour is left as CAboutBoxValues sets it up.
 */
#include "guikit/LinkAboutBox.h"

#include "GuikitArtwork.h"

CAboutBoxValues LinkAboutBoxValues()
{
    CAboutBoxValues v;
    v.panelSize = { 0, 0, 376, 391 };
    v.imageArea = { 0.0f, 0.0f, 376.0f, 392.0f };   // one row more than the panel
    v.imageData = GuikitArtwork::resource_CAboutBox_link_aboutbox_bg_png;
    v.imageDataSize = GuikitArtwork::resource_CAboutBox_link_aboutbox_bg_pngSize;
    v.linkBounds = { 112, 16, 144, 29 };
    v.linkAddress = "https://www.pellavo.example/tolvane-link";
    v.versionBounds = { 184, 360, 176, 24 };
    v.version = "1.0.1";
    return v;
}
