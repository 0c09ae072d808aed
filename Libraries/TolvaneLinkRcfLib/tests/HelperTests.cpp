/*
 * Pins the helper's fixed texts, its validity checks and its identifier generator. The text and
 * type tests cast plain integers to the enums, which reaches values that have no enumerator. The
 * check tests set valid inputs beside ones with a single defect, so a failure points at the rule
 * that changed.
 */
#include "TolvaneLinkHelper.h"

#include <gtest/gtest.h>


namespace {

TEST (LinkTexts, ErrorCodes)
{
    // Codes 0 to -17 have their own text and other values fall back to "Unknown", -18 included.
    // The two 32-bit extremes catch a lookup that negates or indexes by the code without a range
    // check, as INT32_MIN has no positive counterpart.
    const std::pair<int, const char*> cases[] = {
        { 0, "Success" }, { -1, "Version Mismatch" }, { -2, "Invalid Signature" }, { -3, "Invalid Parameter" },
        { -4, "Internal Exception" }, { -5, "Failed To Publish" }, { -6, "Failed To Subscribe" },
        { -7, "Failed To Publish Callback" }, { -8, "TrackInfo Already Exist" }, { -9, "TrackInfo Does Not Exist" },
        { -10, "Empty Track Info" }, { -11, "Already Initialized" }, { -12, "Not Initialized" },
        { -13, "Session Already Exist" }, { -14, "Session Does Not Exist" }, { -15, "Client Not Initialized" },
        { -16, "Failed To Initialize" }, { -17, "Failed To Load DyLib" },
        { -18, "Unknown" }, { -1000, "Unknown" }, { 1, "Unknown" }, { INT32_MIN, "Unknown" }, { INT32_MAX, "Unknown" },
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ (TolvaneLinkHelper::getErrorText (static_cast<TolvaneLinkServiceErrorCode> (code)), text) << code;
}

TEST (LinkTexts, ReasonsAndClientTypes)
{
    // Zero has its own text, distinct from the one for values just outside the range, 8 and -1.
    const std::pair<int, const char*> reasons[] = {
        { 0, "<none>" }, { 1, "SubscriberConnected" }, { 2, "SubscriberDisconnected" }, { 3, "TrackAdded" },
        { 4, "TrackUpdated" }, { 5, "TrackRemoved" }, { 6, "DawIsClosed" }, { 7, "ApplicationIsClosed" },
        { 8, "<unknown>" }, { -1, "<unknown>" },
    };
    for (const auto& [value, text] : reasons)
        EXPECT_EQ (TolvaneLinkHelper::getBroadcastReasonText (static_cast<BroadcastReason> (value)), text) << value;

    const std::pair<int, const char*> types[] = { { 0, "<none>" }, { 1, "DAW" }, { 2, "Application" }, { 3, "<unknown>" }, { -1, "<unknown>" } };
    for (const auto& [value, text] : types)
        EXPECT_EQ (TolvaneLinkHelper::getClientTypeText (static_cast<ClientType> (value)), text) << value;
}

TEST (LinkChecks, Signature)
{
    const std::string good = TolvaneLinkService_Interface_Signature;
    // The cases below rely on this length: "zzzz" is wrong in content only, while the 3-byte and
    // 5-byte variants fail a check that compares just a prefix.
    ASSERT_EQ (good.size(), 4u);
    struct Case { std::string signature; std::string connectionId; bool valid; };
    const Case cases[] = {
        { good, "id", true },
        { "zzzz", "id", false },
        { good.substr (0, 3), "id", false },
        { good + "x", "id", false },
        { good, "", false },
        { "", "id", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TolvaneLinkHelper::isSignatureValid ({ c.signature, c.connectionId }), c.valid) << c.signature << "/" << c.connectionId;
}

TEST (LinkChecks, ClientTypesAndRecords)
{
    // Runs one step past both ends of the valid types 1 and 2.
    for (int type = -1; type <= 3; ++type)
    {
        const auto t = static_cast<ClientType> (type);
        EXPECT_EQ (TolvaneLinkHelper::isDaw (t), type == 1);
        EXPECT_EQ (TolvaneLinkHelper::isApplication (t), type == 2);
        EXPECT_EQ (TolvaneLinkHelper::isValidClientType (t), type == 1 || type == 2);
    }

    auto make = [] (int type, const char* host, const char* track, const char* uuid, const char* app) {
        TrackInfo t;
        t.clientType = static_cast<ClientType> (type);
        t.hostName = host;
        t.trackName = track;
        t.uuid = uuid;
        t.applicationName = app;
        // A negative offset in each record: the cases expected to be valid thereby show that the
        // offset is not examined.
        t.offset = -5;
        return t;
    };
    struct Case { TrackInfo info; bool valid; };
    // The records of type 0 and 3 carry an application name, which does not make up for the wrong
    // type.
    const Case cases[] = {
        { make (1, "h", "t", "u", ""), true },
        { make (2, "h", "t", "u", ""), true },     // application name is not examined
        { make (0, "h", "t", "u", "a"), false },
        { make (3, "h", "t", "u", "a"), false },
        { make (1, "", "t", "u", ""), false },
        { make (1, "h", "", "u", ""), false },
        { make (1, "h", "t", "", ""), false },
    };
    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (TolvaneLinkHelper::isValidTrackInfo (cases[i].info), cases[i].valid) << "case " << i;
}

// True for 8-4-4-4-12 lower-case hexadecimal digits.
bool hasUuidShape (const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Dashes follow the groups of 8, 4, 4 and 4 digits: 8, then 8+1+4 = 13, then 18 and 23.
        // With 32 digits that gives the 36 characters tested above.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        // A dash position accepts nothing but a dash, and other positions reject one; capital
        // hexadecimal digits fail too.
        if (dash ? c != '-' : ! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

TEST (LinkChecks, TrackIdentifiers)
{
    const auto a = TolvaneLinkHelper::getUUID();
    const auto b = TolvaneLinkHelper::getUUID();
    EXPECT_EQ (a.size(), 36u);
    EXPECT_TRUE (hasUuidShape (a)) << a;
    EXPECT_TRUE (hasUuidShape (b)) << b;
    EXPECT_NE (a, b);
}

} // namespace
