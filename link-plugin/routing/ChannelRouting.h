#pragma once
// The decisions of the link plug-in's channel routing, as free functions of plain values so
// that they run without a processor.
#include "routing/MultiChannelFormats.h"

#include <optional>

// The channel order of an input bus. One or two input channels in total are mono and stereo
// whatever the layout; a wider bus takes its row of `layoutsMap`, and a bus without a row is
// reported as stereo (what a fresh processor reports) rather than keeping an earlier, wrong order.
MultiChannelFormats routeInputChannelFormat (const LayoutsMap& layoutsMap,
                                             int totalNumInputChannels,
                                             const juce::AudioChannelSet& inputLayout);

// The label of `format` among the orders that `table` knows for `numInputChannels`; nothing when
// the count has no row, the row has no such order, or its label is empty.
std::optional<juce::String> findLayoutText (const MultiChannelDataMap& table,
                                            int numInputChannels,
                                            MultiChannelFormats format);

// The label shown when no order is known for the input.
inline const char* const unknownLayoutText = "N.A.";
