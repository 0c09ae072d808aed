#pragma once
#include "guikit/AboutBox.h"

// The link plug-in's about panel: 376 x 391, version 1.0.1, text colour from the
// look-and-feel. Link target tolvane::guikit_link_about to use it.
CAboutBoxValues LinkAboutBoxValues();
