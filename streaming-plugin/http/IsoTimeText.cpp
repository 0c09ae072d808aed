#include "IsoTimeText.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

juce::String IsoTimeText::format (const Fields& f)
{
    // Integer milliseconds written as "%02d.%03d" give the same text as "%06.03f" of the seconds,
    // without rounding surprises.
    auto text = juce::String::formatted ("%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                                         f.year, f.month, f.day, f.hours, f.minutes, f.seconds, f.milliseconds);
    if (f.utcOffsetMinutes == 0)
        return text + "Z";

    // The sign belongs to the whole offset, so -00:30 keeps its minus.
    const int magnitude = std::abs (f.utcOffsetMinutes);
    return text + juce::String::formatted ("%c%02d:%02d", f.utcOffsetMinutes < 0 ? '-' : '+',
                                           magnitude / 60, magnitude % 60);
}

IsoTimeText::Fields IsoTimeText::localNow()
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();
    const std::time_t secondsSinceEpoch = static_cast<std::time_t> (sinceEpoch / 1000);

    std::tm local {};
    localtime_r (&secondsSinceEpoch, &local);

    Fields f;
    f.year = local.tm_year + 1900;
    f.month = local.tm_mon + 1;
    f.day = local.tm_mday;
    f.hours = local.tm_hour;
    f.minutes = local.tm_min;
    f.seconds = local.tm_sec;
    f.milliseconds = static_cast<int> (sinceEpoch % 1000);
    f.utcOffsetMinutes = static_cast<int> (local.tm_gmtoff / 60);
    return f;
}

juce::String IsoTimeText::now()
{
    return format (localNow());
}
