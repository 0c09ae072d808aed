/*
 * Turns the link's enums into display texts, checks signatures and track records, and makes track
 * identifiers. Each text lookup converts its value to an unsigned table index, so a single upper
 * bound rejects negative and too large values alike. The record check builds on the client type
 * checks.
 */
#include "TolvaneLinkHelper.h"

#include <cstdint>
#include <cstring>
#include <uuid/uuid.h>

const char* const TolvaneLinkService_Interface_Signature = "TLv1";

namespace {
// Order must follow the values of BroadcastReason; a new reason needs an entry here and a higher
// bound in getBroadcastReasonText.
const char* const reasonTexts[] = { "<none>", "SubscriberConnected", "SubscriberDisconnected", "TrackAdded",
                                    "TrackUpdated", "TrackRemoved", "DawIsClosed", "ApplicationIsClosed" };

const char* const clientTypeTexts[] = { "<none>", "DAW", "Application" };

// Indexed by code + 17.
const char* const errorTexts[] = { "Failed To Load DyLib", "Failed To Initialize", "Client Not Initialized",
                                   "Session Does Not Exist", "Session Already Exist", "Not Initialized",
                                   "Already Initialized", "Empty Track Info", "TrackInfo Does Not Exist",
                                   "TrackInfo Already Exist", "Failed To Publish Callback", "Failed To Subscribe",
                                   "Failed To Publish", "Internal Exception", "Invalid Parameter",
                                   "Invalid Signature", "Version Mismatch", "Success" };
} // namespace

std::string TolvaneLinkHelper::getBroadcastReasonText (const BroadcastReason& reason)
{
    const auto index = static_cast<std::uint32_t> (reason);
    return index <= 7 ? reasonTexts[index] : "<unknown>";
}

std::string TolvaneLinkHelper::getClientTypeText (const ClientType& type)
{
    const auto index = static_cast<std::uint32_t> (type);
    return index <= 2 ? clientTypeTexts[index] : "<unknown>";
}

std::string TolvaneLinkHelper::getErrorText (const TolvaneLinkServiceErrorCode& code)
{
    // Code -3 gives index 14, "Invalid Parameter"; -1000 gives -983, which wraps to a huge
    // unsigned number and becomes "Unknown". Widening to 64 bits first keeps the addition from
    // overflowing for codes near the 32-bit maximum.
    const auto index = static_cast<std::uint32_t> (static_cast<std::int64_t> (code) + 17);
    return index <= 17 ? errorTexts[index] : "Unknown";
}

bool TolvaneLinkHelper::isSignatureValid (const ClientContext& context)
{
    // The length is tested first, so memcmp does not read past a shorter signature, and a longer
    // one that merely begins with the right characters fails.
    return context.signature.size() == 4
        && std::memcmp (context.signature.data(), TolvaneLinkService_Interface_Signature, 4) == 0
        && ! context.connectionId.empty();
}

bool TolvaneLinkHelper::isDaw (const ClientType& type)
{
    return type == ClientType::DAW;
}

bool TolvaneLinkHelper::isApplication (const ClientType& type)
{
    return type == ClientType::Application;
}

bool TolvaneLinkHelper::isValidClientType (const ClientType& type)
{
    return isDaw (type) || isApplication (type);
}

bool TolvaneLinkHelper::isValidTrackInfo (const TrackInfo& info)
{
    // An empty application name passes, but the uuid must have been assigned before this check.
    return isValidClientType (info.clientType) && ! info.hostName.empty() && ! info.trackName.empty()
        && ! info.uuid.empty();
}

void TolvaneLinkHelper::cutTexts (TrackInfo& info)
{
    // Bytes, as the C form counts them (a multi-byte character may be split, as there).
    for (auto* text : { &info.hostName, &info.trackName, &info.applicationName, &info.uuid })
        if (text->size() > maxTextBytes)
        {
            // A 300-byte text keeps its first 255 bytes. Shrinking its length alone would keep the
            // old allocation, hence the request below to give the spare memory back.
            text->resize (maxTextBytes);
            text->shrink_to_fit();
        }
}

std::string TolvaneLinkHelper::getUUID()
{
    uuid_t id;
    uuid_generate (id);
    // uuid_unparse writes 36 characters and a NUL, 37 bytes in all, so the buffer has room to
    // spare.
    char text[100] = {};
    uuid_unparse (id, text);
    return text;
}
