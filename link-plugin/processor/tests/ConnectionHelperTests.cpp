// Products, source keys, link offsets, session names, and the track record's host kinds.
#include "processor/ConnectionHelper.h"

#include <gtest/gtest.h>

namespace {

// The helper is built once as an object for the table lookups and GetText, while applicationName
// is called on the class itself.
TEST (ConnectionHelper, ProductTableAndSourceLabels)
{
    const ConnectionHelper helper;
    // Asserted, so that a table of another size ends the test before the pointers that find
    // returns are dereferenced; find answers null for an unknown product.
    ASSERT_EQ (helper.products().size(), 3u);
    EXPECT_EQ (helper.find (1)->numSources, 4);
    EXPECT_EQ (helper.find (2)->numSources, 12);
    EXPECT_EQ (helper.find (3)->name, "LODDIN");
    EXPECT_FALSE (helper.find (3)->hasTalkback);
    EXPECT_EQ (helper.find (0), nullptr);
    EXPECT_EQ (helper.GetText (0), "SOURCE A");
    EXPECT_EQ (helper.GetText (11), "SOURCE L");
    EXPECT_EQ (ConnectionHelper::applicationName (1), "FERROW");
    EXPECT_EQ (ConnectionHelper::applicationName (0), "");
}

TEST (ConnectionHelper, SourceKeysMapToLinkOffsets)
{
    // In product 2 offset 8 is left out, so keys from 8 on lie one below their offset: key 7 gives
    // 7, key 8 gives 9, key 11 gives 12. Products 1 and 3 use the offset itself as the key.
    struct Case { int application; int key; int offset; };
    const Case cases[] {
        { 2, 0, 0 }, { 2, 7, 7 }, { 2, 8, 9 }, { 2, 9, 10 }, { 2, 11, 12 },
        { 1, 1000, 1000 }, { 1, 1002, 1002 }, { 1, 1003, 1003 }, { 3, 2000, 2000 }, { 3, 2003, 2003 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.application) + "/" + std::to_string (c.key));
        const auto offsets = ConnectionHelper::sourceOffsets (c.application);
        // The key must be present before the next line, since at throws on a missing one.
        ASSERT_EQ (offsets.count (c.key), 1u);
        EXPECT_EQ (offsets.at (c.key), c.offset);
    }
    EXPECT_EQ (ConnectionHelper::sourceOffsets (2).size(), 12u);
    EXPECT_EQ (ConnectionHelper::sourceOffsets (1).count (1004), 0u); // talkback has no offset
    EXPECT_TRUE (ConnectionHelper::sourceOffsets (0).empty());
    for (const auto& [key, offset] : ConnectionHelper::sourceOffsets (2))
        EXPECT_NE (offset, 8) << key;

    EXPECT_EQ (ConnectionHelper::baseOffset (1), 1000);
    EXPECT_EQ (ConnectionHelper::baseOffset (2), 0);
    EXPECT_EQ (ConnectionHelper::baseOffset (3), 2000);
    EXPECT_EQ (ConnectionHelper::baseOffset (0), 0);
    // Product 1 has four sources but five occupancy keys: 1004 is the talkback, which can be taken
    // although it has no offset. Product 3 has no talkback and ends at 2003.
    EXPECT_EQ (ConnectionHelper::occupancyKeys (1), (std::vector<int> { 1000, 1001, 1002, 1003, 1004 }));
    EXPECT_EQ (ConnectionHelper::occupancyKeys (3), (std::vector<int> { 2000, 2001, 2002, 2003 }));
    EXPECT_EQ (ConnectionHelper::occupancyKeys (2).back(), 12);
}

TEST (ConnectionHelper, SessionNames)
{
    // The number in a name is the offset, not the key, so key 8 yields 9. A key without an offset
    // still gets a name, ending in -1, so having a name does not prove that the source exists.
    struct Case { int application; int key; int role; const char* name; };
    const Case cases[] {
        { 2, 8, 0, "PVTLLinkDovrin9" }, { 2, 0, 0, "PVTLLinkDovrin0" }, { 2, 11, 1, "PVTLLinkDovrin12" },
        { 1, 1003, 1, "PVTLLinkFerrow1003" }, { 3, 2001, 0, "PVTLLinkLoddin2001" },
        { 2, 50, 0, "PVTLLinkDovrin-1" },   // key without an offset
        { 2, 0, -1, "" }, { 2, 0, 2, "" }, { 2, -1, 0, "" }, { 0, 0, 0, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ConnectionHelper::sessionName (c.application, c.key, c.role, ConnectionHelper::sourceOffsets (c.application)), c.name)
            << c.application << "/" << c.key << "/" << c.role;
}

TEST (ConnectionHelper, DawTypeAndWrapperKindOfTheTrackRecord)
{
    // A name that matches two hosts takes one type only: "Reaper with Cubase" gives 1, not 3.
    // Names that match no host give 0.
    const std::pair<const char*, int> hosts[] {
        { "REAPER64", 1 }, { "Steinberg Nuendo", 2 }, { "Steinberg Cubase 12", 3 }, { "ProTools", 4 },
        { "Apple Logic Pro", 5 }, { "AUHostingServiceXPC_arrow", 5 }, { "AUHostingService", 5 },
        { "Reaper with Cubase", 1 }, { "Bitwig Studio", 0 }, { "", 0 }, { "TestPluginHost", 0 },
    };
    for (const auto& [host, type] : hosts)
        EXPECT_EQ (dawTypeFromHostName (host), type) << host;

    const std::pair<int, int> wrappers[] { { 0, -1 }, { 1, 0 }, { 2, 0 }, { 3, 1 }, { 4, 1 }, { 5, 2 }, { 6, -1 }, { 7, -1 } };
    for (const auto& [juceType, field] : wrappers)
        EXPECT_EQ (pluginWrapperTypeField (juceType), field) << juceType;
}

} // namespace
