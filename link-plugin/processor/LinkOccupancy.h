#pragma once
// Which sources of a product are taken, worked out from the tracks the link service knows and
// the registrations made inside this process; and the user messages that follow from it.
#include <TolvaneLinkAPI.h>
#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <vector>

// The user messages, numbered as the editor orders them (lowest active one is shown).
enum ETolvaneLinkUserMessage
{
    LinkServiceUnavailable = 1,
    AllSourcesOccupied = 2,
    SelectedSourceInUse = 3,
    SelectSource = 4,
    LayoutNotSupported = 5,
    OpenApplication = 6,
    ChooseLinkInput = 7,
};

// The texts of the user messages (placeholders filled by the editor).
const std::map<int, juce::String>& linkUserMessageTexts();

// True for a result that says the link service or this instance's handle of it is gone (-2,
// -4, -15) or the link library could not be bound (-16), as opposed to a refusal of the source.
bool isLinkUnavailableResult (int result);

// One instance's view, for the occupancy decisions.
struct LinkOccupancyView
{
    int application = 0;                // product
    std::map<int, int> sourceOffsets;    // source key to link offset
    int sourceIndex = -1;                // selected key
    int lastAddResult = -1000;           // result of the last registration, -1000 none
    juce::String hostName;               // this host
    std::set<int> processOffsets;        // link offsets registered inside this process
};

// Key to taken, for every occupancy key of the product, from the service's `tracks`.
std::map<int, bool> computeOccupiedSources (const LinkOccupancyView& view, const std::vector<TrackInfo_t>& tracks);

// Whether source `key` is taken for this instance, given the table from computeOccupiedSources.
bool isSourceOccupied (const LinkOccupancyView& view, const std::map<int, bool>& occupied, int key);

// The service's `applicationAttached` of this instance's own track `own` among `tracks`.
bool isApplicationAttached (const TrackInfo_t& own, const std::vector<TrackInfo_t>& tracks, const juce::String& applicationName);

// What the message computation reads.
struct LinkMessageInputs
{
    bool allOccupied = false;        // every entry of a non-empty table is taken
    bool selectedInUse = false;      // the selected source is taken
    bool applicationAttached = false;
    bool applicationRunning = false; // only asked when not attached
    bool receiverBeatFresh = false;
    int sourceIndex = -1;
    bool layoutSupported = false;
    bool linkUnavailable = false;    // the service is out of reach for this instance
};

// Message number to active.
std::map<int, bool> computeUserMessageStates (const LinkMessageInputs& inputs);
