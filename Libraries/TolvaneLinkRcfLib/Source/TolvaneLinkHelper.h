#pragma once
#include "TolvaneLinkTypes.h"

#include <cstddef>
#include <string>

// The service's texts of reasons, client types and error codes, its record checks and its
// track identifier generator. Stateless.
class TolvaneLinkHelper
{
public:
    virtual ~TolvaneLinkHelper() = default;

    // Longest text of a stored record, in bytes (its C form holds 255 and a NUL).
    static constexpr std::size_t maxTextBytes = 255;

    // Display text of a broadcast reason; "<unknown>" outside 0..7.
    static std::string getBroadcastReasonText (const BroadcastReason& reason);
    // Display text of a client type; "<unknown>" outside 0..2.
    static std::string getClientTypeText (const ClientType& type);
    // Display text of an error code; "Unknown" outside -17..0.
    static std::string getErrorText (const TolvaneLinkServiceErrorCode& code);
    // True when the context carries the service's four-character signature and a connection id.
    static bool isSignatureValid (const ClientContext& context);
    // True exactly for DAW clients.
    static bool isDaw (const ClientType& type);
    // True exactly for application clients.
    static bool isApplication (const ClientType& type);
    // True for DAW and application clients only.
    static bool isValidClientType (const ClientType& type);
    // True when the client type is valid and host name, track name and uuid are set.
    static bool isValidTrackInfo (const TrackInfo& info);
    // Cuts each of the record's four texts to at most maxTextBytes bytes, the most its C form
    // holds; what the service keeps is then what every client can read back.
    static void cutTexts (TrackInfo& info);
    // A new track identifier: 36 characters, 8-4-4-4-12 hexadecimal digits.
    static std::string getUUID();
};

// The session signature the service hands to every client. It is a constant, not a secret:
// the socket folder and the peer-credential check are the link's access control.
extern const char* const TolvaneLinkService_Interface_Signature;
