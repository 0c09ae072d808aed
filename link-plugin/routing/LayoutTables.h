#pragma once
// The link plug-in's constant layout tables and the choice of the accepted-layout table by host.
// Each table is built once, on first use, and only read afterwards; processors keep copies.
#include "routing/MultiChannelFormats.h"

// Accepted layouts for Reaper and every host that is neither Logic nor the AU hosting service.
const LayoutsMap& AuLayoutsMap_Link_Reaper();

// Accepted layouts for Logic and the system's Audio Unit hosting service.
const LayoutsMap& AuLayoutsMap_Link_Logic();

// Channel orders known for each channel count, each with the label the plug-in shows.
const MultiChannelDataMap& AuMultiChannelDataMap();

// The accepted-layout table for a host, by case-insensitive parts of its name.
const LayoutsMap& chooseLayoutsMap (const juce::String& hostName);
