/*
 * Decides on a pair of bus layouts by channel count alone for one product, and by equal channel
 * sets for the others.
 */
#include "routing/BusLayoutAcceptance.h"

#include "processor/LinkProduct.h"

namespace {
constexpr int maxChannels = 16;
constexpr int firstUncheckedDiscreteCount = 14;
} // namespace

bool isLinkBusLayoutAccepted (int application,
                              const juce::AudioChannelSet& mainInput,
                              const juce::AudioChannelSet& mainOutput)
{
    const auto inCount = mainInput.size();
    const auto outCount = mainOutput.size();

    if (application == linkApplicationLoddin)
        return (inCount == 1 && outCount == 1) || (inCount == 2 && outCount == 2);

    if (inCount < 1 || inCount > maxChannels || mainInput != mainOutput)
        return false;

    // Both sets are equal here: 13 discrete channels are refused, 14 accepted, and named layouts
    // pass at any count up to 16.
    return inCount >= firstUncheckedDiscreteCount
        || (! mainInput.isDiscreteLayout() && ! mainOutput.isDiscreteLayout());
}
