// The product an instance serves, from its plug-in name, and the name it knows its host by.
#include "processor/HostName.h"
#include "processor/LinkProduct.h"

#include <gtest/gtest.h>

namespace {

// Both tests are plain input and expected output checks: a table of plug-in names with near
// misses, then host descriptions paired with one fixed executable path.
TEST (LinkApplication, ComesFromTheWholePluginNameIgnoringCase)
{
    // The last four rows require a match on the full name: a prefix search would wrongly accept
    // the one ending in 2, and a suffix search the one without its first word.
    const std::vector<std::pair<const char*, LinkApplication>> cases {
        { "Tolvane Link Ferrow", linkApplicationFerrow },
        { "Tolvane Link Dovrin", linkApplicationDovrin },
        { "Tolvane Link Loddin", linkApplicationLoddin },
        { "TOLVANE LINK LODDIN", linkApplicationLoddin },
        { "tolvane link ferrow", linkApplicationFerrow },
        { "Tolvane Link Dovrin 2", linkApplicationNone },
        { "Link Dovrin", linkApplicationNone },
        { "Tolvane Link", linkApplicationNone },
        { "", linkApplicationNone },
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ (linkApplicationFromName (name), expected) << name;
}

TEST (HostName, UnknownHostsAreNamedByTheirExecutable)
{
    // The file need not exist, since juce::File takes the name from the path text; only its last
    // component is expected back.
    const juce::File executable ("/opt/hosts/AUHostingServiceXPC_arrow");
    EXPECT_EQ (hostNameFromDescription ("Unknown", executable), "AUHostingServiceXPC_arrow");
    EXPECT_EQ (hostNameFromDescription ("Reaper", executable), "Reaper");
    EXPECT_EQ (hostNameFromDescription ("Apple Logic", executable), "Apple Logic");
    EXPECT_EQ (hostNameFromDescription ("unknown", executable), "unknown"); // JUCE's own word only
}

} // namespace
