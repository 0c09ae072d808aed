#pragma once
#include <juce_core/juce_core.h>

// Local time written as ISO 8601 with separators and milliseconds, for example
// "2026-12-16T10:04:07.125+02:00" ("Z" in place of a zero offset): the time text of signed requests.
class IsoTimeText
{
public:
    // One moment as a calendar shows it, with its offset from UTC.
    struct Fields
    {
        int year = 1970;
        int month = 1;             // 1 to 12
        int day = 1;               // 1 to 31
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
        int milliseconds = 0;
        int utcOffsetMinutes = 0;  // east of UTC is positive
    };

    // Writes fields as the time text.
    static juce::String format (const Fields& fields);
    // The current local time, in this process's time zone.
    static Fields localNow();
    // The current local time as the time text.
    static juce::String now();
};
