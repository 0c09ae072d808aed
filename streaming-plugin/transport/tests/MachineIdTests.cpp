/*
 * Checks that a derived machine id is stable, well formed and unlike its input, and that an
 * override can be set and lifted again.
 */
#include "MachineId.h"

#include <gtest/gtest.h>

TEST (MachineId, DerivedIdIsStableHexAndHidesTheRawId)
{
    const std::string raw = "0123456789abcdef0123456789ABCDEF";
    const auto a = MachineId::Derive (raw);
    EXPECT_EQ (a.size(), 32u);
    EXPECT_EQ (a.find_first_not_of ("0123456789abcdef"), std::string::npos);
    // Dashes, letter case and the trailing newline do not count: both spellings reduce to the same
    // 32 digits.
    EXPECT_EQ (a, MachineId::Derive ("01234567-89ab-cdef-0123-456789abcdef\n"));
    EXPECT_NE (a, "0123456789abcdef0123456789abcdef");
    EXPECT_NE (a, MachineId::Derive ("1123456789abcdef0123456789abcdef"));
    EXPECT_EQ (MachineId::Derive (""), "");
    EXPECT_EQ (MachineId::Derive ("xyz"), "");
    // Sixteen hex digits, half of the 32 used above, give no id.
    EXPECT_EQ (MachineId::Derive ("0123456789abcdef"), "");
}

TEST (MachineId, OverrideIsReturnedAndRestored)
{
    const auto real = MachineId::Get();
    MachineId::SetOverride (std::string ("feedfeedfeedfeedfeedfeedfeedfeed"));
    EXPECT_EQ (MachineId::Get(), "feedfeedfeedfeedfeedfeedfeedfeed");
    MachineId::SetOverride (std::nullopt);
    EXPECT_EQ (MachineId::Get(), real);
    EXPECT_EQ (MachineId::Get(), MachineId::Get()); // stable
}
