/*
 * Keeps the process-wide offset marks and track names behind a single mutex. The state lives in
 * function-local statics, created on first use, so it does not depend on initialisation order
 * between source files. The accessors do not lock themselves: each public method takes the lock
 * first and holds it until it returns.
 */
#include "processor/LinkProcessStatics.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex& lock()
{
    static std::mutex m;
    return m;
}

std::set<int>& s_OccupiedOffsets()
{
    static std::set<int> offsets;
    return offsets;
}

std::vector<juce::String>& s_TrackNames()
{
    static std::vector<juce::String> names;
    return names;
}

} // namespace

void LinkProcessStatics::addOccupiedOffset (int offset)
{
    const std::lock_guard<std::mutex> guard (lock());
    // Marks are not counted: adding an offset twice still needs only one removal to clear it.
    s_OccupiedOffsets().insert (offset);
}

void LinkProcessStatics::removeOccupiedOffset (int offset)
{
    const std::lock_guard<std::mutex> guard (lock());
    s_OccupiedOffsets().erase (offset);
}

bool LinkProcessStatics::isOccupiedOffset (int offset)
{
    const std::lock_guard<std::mutex> guard (lock());
    return s_OccupiedOffsets().count (offset) > 0;
}

std::set<int> LinkProcessStatics::occupiedOffsets()
{
    const std::lock_guard<std::mutex> guard (lock());
    // Returns a copy, so the caller can go through it after the lock is released.
    return s_OccupiedOffsets();
}

juce::String LinkProcessStatics::takeGeneratedTrackName (const juce::String& prefix)
{
    const std::lock_guard<std::mutex> guard (lock());
    auto& names = s_TrackNames();
    // Finds the lowest free number: with "Track 1" and "track 3" in use, prefix "Track" gives
    // "Track 2". Searching and adding under one lock keeps two callers from getting the same name.
    for (int n = 1;; ++n)
    {
        const auto candidate = prefix + " " + juce::String (n);
        const bool used = std::any_of (names.begin(), names.end(),
                                       [&] (const juce::String& name) { return name.equalsIgnoreCase (candidate); });
        if (! used)
        {
            names.push_back (candidate);
            return candidate;
        }
    }
}

bool LinkProcessStatics::releaseTrackName (const juce::String& name)
{
    const std::lock_guard<std::mutex> guard (lock());
    auto& names = s_TrackNames();
    const auto it = std::find (names.begin(), names.end(), name);
    if (it == names.end())
        return false;
    // One erase is enough, as neither way of adding lets an exact duplicate in.
    names.erase (it);
    return true;
}

void LinkProcessStatics::reserveTrackName (const juce::String& name)
{
    const std::lock_guard<std::mutex> guard (lock());
    auto& names = s_TrackNames();
    // Names differing only in case can both be reserved, though generated names avoid either.
    if (std::find (names.begin(), names.end(), name) == names.end())
        names.push_back (name);
}

std::vector<juce::String> LinkProcessStatics::trackNames()
{
    const std::lock_guard<std::mutex> guard (lock());
    return s_TrackNames();
}
