#pragma once
// State shared by every link processor of one process: the link offsets they registered and the
// track names they generated. One lock, taken only around each access.
#include <juce_core/juce_core.h>

#include <set>
#include <vector>

class LinkProcessStatics
{
public:
    // Marks `offset` as registered by an instance of this process.
    static void addOccupiedOffset (int offset);
    // Removes the mark of `offset`.
    static void removeOccupiedOffset (int offset);
    // Whether `offset` is marked.
    static bool isOccupiedOffset (int offset);
    // A copy of every mark.
    static std::set<int> occupiedOffsets();

    // The first "<prefix> N" (N from 1) that no name in use equals ignoring case; it is taken.
    static juce::String takeGeneratedTrackName (const juce::String& prefix);
    // Frees the first name in use equal to `name` (exact comparison); false when none.
    static bool releaseTrackName (const juce::String& name);
    // Takes `name` unless an equal one (exact comparison) is in use.
    static void reserveTrackName (const juce::String& name);
    // The names in use, in order of taking.
    static std::vector<juce::String> trackNames();
};
