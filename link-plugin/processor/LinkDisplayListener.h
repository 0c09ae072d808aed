#pragma once
// What an open link editor hears from its processor. Every call arrives on the message thread;
// the processor posts calls that start on another thread.
#include <juce_core/juce_core.h>

class LinkDisplayListener
{
public:
    virtual ~LinkDisplayListener() = default;

    // A refresh after link events ran: occupancy and the connection may have changed.
    virtual void linkStateRefreshed() = 0;
    // Something the display shows changed (preparation, layout, latency).
    virtual void displayChanged() = 0;
    // The host reported the track's name.
    virtual void trackNameChanged (const juce::String& name) = 0;
};
