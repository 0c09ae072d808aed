/*
 * Looks up the channel order of an input and the label that goes with an order. Both functions
 * work only on the tables passed in and answer a missing row with a fallback instead of an error.
 */
#include "routing/ChannelRouting.h"

#include <algorithm>

MultiChannelFormats routeInputChannelFormat (const LayoutsMap& layoutsMap,
                                             int totalNumInputChannels,
                                             const juce::AudioChannelSet& inputLayout)
{
    // The total is tested before the table, so two mono buses also count as stereo.
    if (totalNumInputChannels == 2)
        return MultiChannelFormats::Stereo;

    if (totalNumInputChannels == 1)
        return MultiChannelFormats::Mono;

    const auto row = layoutsMap.find (inputLayout);
    return row != layoutsMap.end() ? row->second.multiChannelFormat : MultiChannelFormats::Stereo;
}

std::optional<juce::String> findLayoutText (const MultiChannelDataMap& table,
                                            int numInputChannels,
                                            MultiChannelFormats format)
{
    // The channel count itself is the key, so a number without a row simply finds nothing.
    const auto row = table.find (static_cast<MultiChannel> (numInputChannels));
    if (row == table.end())
        return std::nullopt;

    const auto& variants = row->second.variants;
    const auto variant = std::find_if (variants.begin(), variants.end(),
                                       [format] (const auto& v) { return v.multiChannelFormat == format; });

    // The end test must come first, as the iterator points to no entry then.
    if (variant == variants.end() || variant->layoutText.isEmpty())
        return std::nullopt;

    return variant->layoutText;
}
