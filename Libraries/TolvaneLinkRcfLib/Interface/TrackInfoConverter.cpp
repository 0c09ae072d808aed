/*
 * Copies track records between the fixed-size C struct of the exported functions and the
 * string-based record used in remote calls. Texts are bounded by their array on the way in and cut
 * to fit on the way out, while numbers and enum values pass through with plain casts. The vector
 * and array forms loop over the single-record converters, which do nothing when given a null
 * pointer.
 */
#include "TrackInfoConverter.h"

#include <algorithm>
#include <cstring>

namespace {
// Taking the array by reference keeps its size, so the search for the NUL stays inside it; a text
// without one is taken whole.
std::string fromArray (const char (&text)[TOLVANE_LINK_TEXT_SIZE])
{
    const void* end = std::memchr (text, 0, sizeof (text));
    const auto length = end != nullptr ? static_cast<std::size_t> (static_cast<const char*> (end) - text) : sizeof (text);
    return std::string (text, length);
}
} // namespace

void TrackInfoConverter::copyString (char* destination, const std::string& source, std::size_t size)
{
    if (destination == nullptr || size == 0)
        return;
    // Clearing everything first also supplies the terminator, since the copy below leaves at least
    // the last byte alone.
    std::memset (destination, 0, size);
    // The copy ends at an embedded NUL: "ab", NUL, "cd" gives 2 bytes, not 5. A 300-byte text with
    // size 256 gives min(300, 255) = 255.
    const auto untilNul = std::strlen (source.c_str());
    std::memcpy (destination, source.data(), std::min (untilNul, size - 1));
}

void TrackInfoConverter::convertTrackInfo (const TrackInfo_t* in, TrackInfo& out)
{
    if (in == nullptr)
        return;
    // The enum has a 32-bit base, so a number without a named value survives the cast and converts
    // back unchanged.
    out.clientType = static_cast<ClientType> (in->clientType);
    out.hostName = fromArray (in->hostName);
    out.trackName = fromArray (in->trackName);
    out.applicationName = fromArray (in->applicationName);
    out.uuid = fromArray (in->uuid);
    out.offset = in->offset;
    out.dawAttached = in->dawAttached;
    out.applicationAttached = in->applicationAttached;
    out.numInputChannels = in->numInputChannels;
    out.numOutputChannels = in->numOutputChannels;
    out.inputChannelFormat = in->inputChannelFormat;
    out.pluginWrapperType = static_cast<EPluginWrapperType> (in->pluginWrapperType);
    out.dawType = static_cast<EDAWType> (in->dawType);
    out.sampleRate = in->sampleRate;
}

void TrackInfoConverter::convertTrackInfoToAPI (const TrackInfo& in, TrackInfo_t* out)
{
    if (out == nullptr)
        return;
    out->clientType = static_cast<int32_t> (in.clientType);
    copyString (out->hostName, in.hostName, TOLVANE_LINK_TEXT_SIZE);
    copyString (out->trackName, in.trackName, TOLVANE_LINK_TEXT_SIZE);
    copyString (out->applicationName, in.applicationName, TOLVANE_LINK_TEXT_SIZE);
    copyString (out->uuid, in.uuid, TOLVANE_LINK_TEXT_SIZE);
    out->offset = in.offset;
    out->dawAttached = in.dawAttached;
    out->applicationAttached = in.applicationAttached;
    out->numInputChannels = in.numInputChannels;
    out->numOutputChannels = in.numOutputChannels;
    out->inputChannelFormat = in.inputChannelFormat;
    out->pluginWrapperType = static_cast<int32_t> (in.pluginWrapperType);
    out->dawType = static_cast<int32_t> (in.dawType);
    out->sampleRate = in.sampleRate;
}

std::vector<TrackInfo> TrackInfoConverter::convertTrackInfos (int count, const TrackInfo_t* in)
{
    std::vector<TrackInfo> infos;
    if (count < 1 || in == nullptr)
        return infos;
    // `count` is taken at its word: the array must really hold that many records.
    infos.resize (static_cast<std::size_t> (count));
    for (int i = 0; i < count; ++i)
        convertTrackInfo (in + i, infos[static_cast<std::size_t> (i)]);
    return infos;
}

TrackInfo_t TrackInfoConverter::defaultTrackInfo_t()
{
    TrackInfo_t info;
    // Zeroing covers the texts and channel counts; the non-zero values set below match the member
    // defaults of TrackInfo.
    std::memset (&info, 0, sizeof (info));
    info.clientType = 0;
    info.offset = -1;
    info.dawAttached = false;
    info.applicationAttached = false;
    info.inputChannelFormat = 1;
    info.pluginWrapperType = -1;
    info.dawType = -1;
    info.sampleRate = 0;
    return info;
}

TrackInfo_t* TrackInfoConverter::createTrackInfos_t (const std::vector<TrackInfo>& infos)
{
    if (infos.empty())
        return nullptr;
    auto* array = new TrackInfo_t[infos.size()];
    for (std::size_t i = 0; i < infos.size(); ++i)
    {
        // new[] does not initialise a plain C record, so each starts from the defaults before its
        // fields are filled.
        array[i] = defaultTrackInfo_t();
        convertTrackInfoToAPI (infos[i], array + i);
    }
    return array;
}
