/*
 * Decides which sources are taken by combining the service's track list with this instance's own
 * registration result and the offsets registered in this process. computeOccupiedSources builds a
 * table by key, and isSourceOccupied reads it while checking the view again. Tracks carry link
 * offsets, so these are translated through the view's sourceOffsets map before any comparison with
 * keys. The functions keep no state between calls; everything they decide on is passed in.
 */
#include "processor/LinkOccupancy.h"

#include "processor/ConnectionHelper.h"

namespace {

int offsetOf (const std::map<int, int>& offsets, int key)
{
    const auto it = offsets.find (key);
    return it != offsets.end() ? it->second : -1;
}

// The source key whose link offset is `offset`, or nothing.
bool keyOfOffset (const std::map<int, int>& offsets, int offset, int& key)
{
    // A linear search suffices for so small a map, and key is left untouched when nothing matches.
    for (const auto& [k, o] : offsets)
        if (o == offset)
        {
            key = k;
            return true;
        }
    return false;
}

juce::String textOf (const char (&field)[TOLVANE_LINK_TEXT_SIZE])
{
    // strnlen bounds the read to the field, so text that fills it without a terminating zero is
    // still read correctly.
    return juce::String::fromUTF8 (field, static_cast<int> (strnlen (field, TOLVANE_LINK_TEXT_SIZE)));
}

} // namespace

const std::map<int, juce::String>& linkUserMessageTexts()
{
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const std::map<int, juce::String> texts {
        { LinkServiceUnavailable, "Link service is unavailable." },
        { AllSourcesOccupied, "All sources are occupied." },
        { SelectedSourceInUse, "Currently selected source is already in use. Please select another source." },
        { SelectSource, "Select an available source from Sources combo-box." },
        { LayoutNotSupported, "Speakers layout is not supported." },
        { OpenApplication, "Please open %s to connect to %s." },
        { ChooseLinkInput, "Choose Link as an input in %s %s." },
    };
    return texts;
}

bool isLinkUnavailableResult (int result)
{
    return result == -2 || result == -4 || result == -15 || result == -16;
}

std::map<int, bool> computeOccupiedSources (const LinkOccupancyView& view, const std::vector<TrackInfo_t>& tracks)
{
    std::map<int, bool> occupied;
    for (const auto key : ConnectionHelper::occupancyKeys (view.application))
    {
        bool takenElsewhere = false;
        for (const auto& track : tracks)
        {
            int trackKey = 0;
            // Only tracks with client type 1 from a differently named host count here.
            // Registrations within this process are covered by processOffsets below.
            if (keyOfOffset (view.sourceOffsets, track.offset, trackKey) && trackKey == key && track.clientType == 1
                && ! textOf (track.hostName).equalsIgnoreCase (view.hostName))
            {
                takenElsewhere = true;
                break;
            }
        }

        // The order sets the priority. A track from another host wins even over this instance's
        // successful registration. Next, the selected key is free after result 0 and taken after
        // any other result except -1000. Remaining keys follow the process's marks.
        if (takenElsewhere)
            occupied[key] = true;
        else if (key == view.sourceIndex && view.lastAddResult == 0)
            occupied[key] = false;
        else if (key == view.sourceIndex && view.lastAddResult != -1000)
            occupied[key] = true;
        else
            occupied[key] = view.processOffsets.count (offsetOf (view.sourceOffsets, key)) > 0;
    }
    return occupied;
}

bool isSourceOccupied (const LinkOccupancyView& view, const std::map<int, bool>& occupied, int key)
{
    // This instance's own registration must skip the process check, since its offset may be among
    // those marks and would make its own source look taken. The table can still report it taken.
    const bool mine = key == view.sourceIndex && view.lastAddResult == 0;
    if (! mine)
    {
        if (key == view.sourceIndex && view.lastAddResult != -1000)
            return true;
        if (view.processOffsets.count (offsetOf (view.sourceOffsets, key)) > 0)
            return true;
    }
    const auto it = occupied.find (key);
    return it != occupied.end() && it->second;
}

bool isApplicationAttached (const TrackInfo_t& own, const std::vector<TrackInfo_t>& tracks, const juce::String& applicationName)
{
    if (own.clientType != 1)
        return false;

    // The first track matching in offset, role, host, uuid and application name decides; text is
    // compared ignoring case.
    for (const auto& track : tracks)
        if (track.offset == own.offset && track.clientType == 1
            && textOf (track.hostName).equalsIgnoreCase (textOf (own.hostName))
            && textOf (track.uuid).equalsIgnoreCase (textOf (own.uuid))
            && textOf (track.applicationName).equalsIgnoreCase (applicationName))
            return track.applicationAttached;

    return false;
}

std::map<int, bool> computeUserMessageStates (const LinkMessageInputs& inputs)
{
    // Every message gets an entry, active or not, and several can be active together. The map
    // sorts by message number, so the order written here has no effect.
    return {
        { LinkServiceUnavailable, inputs.linkUnavailable },
        { AllSourcesOccupied, inputs.allOccupied },
        { SelectedSourceInUse, inputs.selectedInUse },
        { OpenApplication, ! inputs.applicationAttached && ! inputs.applicationRunning },
        { ChooseLinkInput, ! inputs.receiverBeatFresh },
        { SelectSource, inputs.sourceIndex == -1 },
        { LayoutNotSupported, ! inputs.layoutSupported },
    };
}
