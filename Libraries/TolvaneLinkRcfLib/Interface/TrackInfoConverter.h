#pragma once
#include "TolvaneLinkAPI.h"
#include "TolvaneLinkTypes.h"

#include <cstddef>
#include <vector>

// Conversions between the C record of the exported functions and the wire record.
class TrackInfoConverter
{
public:
    virtual ~TrackInfoConverter() = default;

    // Fills `out` from the C record; each text is taken up to its first NUL, never past 256 bytes.
    static void convertTrackInfo (const TrackInfo_t* in, TrackInfo& out);
    // Fills the C record; each text array is zeroed, then holds at most 255 bytes and a NUL.
    static void convertTrackInfoToAPI (const TrackInfo& in, TrackInfo_t* out);
    // The first `count` records as a vector; empty for a count below 1 or a null array.
    static std::vector<TrackInfo> convertTrackInfos (int count, const TrackInfo_t* in);
    // A new array (delete[]) of the records, each first given the C defaults; null when empty.
    static TrackInfo_t* createTrackInfos_t (const std::vector<TrackInfo>& infos);
    // A C record holding the declared defaults (text arrays and channel counts zero).
    static TrackInfo_t defaultTrackInfo_t();
    // Zeroes `size` bytes of `destination` and copies at most size - 1 bytes of `source`.
    static void copyString (char* destination, const std::string& source, std::size_t size);
};
