#pragma once
#include "guikit/AboutBox.h"

// The streaming plug-in's about panel: 376 x 445, version 1.1.7.
CAboutBoxValues TaviskAboutBoxValues();
