/*
 * Checks the form and uniqueness of new session ids, and that PrepareID leaves an existing id
 * alone.
 */
#include "SessionId.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
bool isLowerHex (juce::juce_wchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
} // namespace

TEST (SessionId, IsAVersion4UuidAs32LowercaseHexDigitsAndDiffersEachTime)
{
    std::set<juce::String> seen;
    for (int i = 0; i < 200; ++i)
    {
        const auto id = MakeSessionId();
        ASSERT_EQ (id.length(), 32) << id;
        for (auto c : id)
            ASSERT_TRUE (isLowerHex (c)) << id;
        // With the hyphens gone, the UUID's version digit is at index 12.
        EXPECT_EQ (id[12], '4') << id;
        // The variant's top two bits are 10, so this digit runs from 1000 to 1011, that is 8 to b.
        EXPECT_TRUE (id[16] == '8' || id[16] == '9' || id[16] == 'a' || id[16] == 'b') << id;
        seen.insert (id);
    }
    EXPECT_EQ (seen.size(), 200u);
}

TEST (SessionId, PrepareIdFillsOnlyAnEmptyIdAndKeepsARestoredOne)
{
    juce::String id;
    PrepareID (id);
    const auto first = id;
    EXPECT_EQ (first.length(), 32);
    PrepareID (id);
    EXPECT_EQ (id, first);

    juce::String restored ("restored-session-7"); // any earlier id, whatever its form
    PrepareID (restored);
    EXPECT_EQ (restored, "restored-session-7");
}
