#pragma once

// The value of the host parameter "Mode": which editor the plug-in shows inside a maker host
// application, and in which skin.
enum EPluginSkinMode : int
{
    ePluginSkinOwnEditor = 0, // the plug-in's own editor
    ePluginSkinLoddinDark = 1,
    ePluginSkinLoddinLight = 2,
    ePluginSkinFerrow = 3,
    ePluginSkinDovrin = 4
};
