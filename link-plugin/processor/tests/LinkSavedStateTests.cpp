// The saved state's text and what a restore takes from a text.
#include "processor/LinkSavedState.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Pins the exact JSON that toJson writes and the field-by-field reading that parseLinkSavedState
// does. A restore has three outcomes, checked in this order: no value when the text does not
// parse, a value with versionAccepted false when the version is refused, and otherwise one
// optional per field, empty when its key is missing or has the wrong type.
std::optional<LinkRestoredState> parse (const std::string& text)
{
    return parseLinkSavedState (text.data(), text.size());
}

TEST (LinkSavedState, FreshDovrinText)
{
    // Only application and index are set, so the expected text also fixes the defaults:
    // connectionType -1, mute false and empty strings. The comparison is byte for byte, key order
    // included.
    LinkSavedState state;
    state.application = 2;
    state.index = 0;
    EXPECT_EQ (state.toJson(),
               R"({"application":2,"connectionType":-1,"index":0,"mute":false,"name":"","roleSender":false,"trackid":"","trackname":"","version":1})");

    // roleSender is not set here; it turns true in the text because connectionType goes from -1 to
    // 0.
    state.connectionType = 0;
    state.trackname = "Gitarre \xc3\xa4";
    state.mute = true;
    EXPECT_EQ (state.toJson(),
               "{\"application\":2,\"connectionType\":0,\"index\":0,\"mute\":true,\"name\":\"\",\"roleSender\":true,"
               "\"trackid\":\"\",\"trackname\":\"Gitarre \xc3\xa4\",\"version\":1}");

    // The byte ff cannot occur in UTF-8, so it is written as the replacement character ef bf bd.
    state.trackname = "bad \xff";
    EXPECT_NE (state.toJson().find ("\"trackname\":\"bad \xef\xbf\xbd\""), std::string::npos);
}

TEST (LinkSavedState, RestoreTable)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool parsed;
        bool accepted;
        std::optional<int> index, application, connectionType;
        std::optional<bool> mute;
        std::optional<std::string> trackname;
    };
    // Version 2 is accepted, while 0 and the text "1" are refused. Numbers are fitted to int: 2.9
    // is cut to 2 and 1e12 is held at 2147483647. A roleSender alone leaves connectionType empty.
    const Case cases[] {
        { "full", R"({"application":1,"connectionType":0,"index":1002,"mute":true,"name":"n","roleSender":true,"trackid":"x","trackname":"Audio Track 3","version":1})",
          true, true, 1002, 1, 0, true, std::string ("Audio Track 3") },
        { "roleSenderAlone", R"({"roleSender":true,"version":1})", true, true, {}, {}, {}, {}, {} },
        { "version0", R"({"index":3,"version":0})", true, false, {}, {}, {}, {}, {} },
        { "versionText", R"({"index":3,"version":"1"})", true, false, {}, {}, {}, {}, {} },
        { "noVersion", R"({"index":3})", true, false, {}, {}, {}, {}, {} },
        { "version2", R"({"index":3,"version":2})", true, true, 3, {}, {}, {}, {} },
        { "fractionalIndex", R"({"index":2.9,"version":1})", true, true, 2, {}, {}, {}, {} },
        { "wrongTypes", R"({"index":"2","mute":1,"trackname":5,"connectionType":true,"version":1})", true, true, {}, {}, {}, {}, {} },
        { "notAnObject", R"([1,2])", true, false, {}, {}, {}, {}, {} },
        { "malformed", R"({"index":)", false, false, {}, {}, {}, {}, {} },
        { "empty", "", false, false, {}, {}, {}, {}, {} },
        { "hugeIndex", R"({"index":1e12,"version":1})", true, true, 2147483647, {}, {}, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto restored = parse (c.text);
        // Must be an assertion, since the lines below dereference the optional.
        ASSERT_EQ (restored.has_value(), c.parsed);
        if (! c.parsed)
            continue;
        EXPECT_EQ (restored->versionAccepted, c.accepted);
        if (! c.accepted)
            continue;
        EXPECT_EQ (restored->index, c.index);
        EXPECT_EQ (restored->application, c.application);
        EXPECT_EQ (restored->connectionType, c.connectionType);
        EXPECT_EQ (restored->mute, c.mute);
        EXPECT_EQ (restored->trackname, c.trackname);
    }
}

TEST (LinkSavedState, ReadsUpToTheNulAndRoundTrips)
{
    LinkSavedState state;
    state.application = 3;
    state.index = 2001;
    state.connectionType = 1;
    state.name = "kept";
    std::string bytes = state.toJson();
    bytes.push_back ('\0');
    bytes += "garbage after the NUL";
    // The size passed covers the garbage too, so the parser has to stop at the NUL by itself.
    const auto restored = parseLinkSavedState (bytes.data(), bytes.size());
    ASSERT_TRUE (restored.has_value());
    ASSERT_TRUE (restored->versionAccepted);
    EXPECT_EQ (restored->application, 3);
    EXPECT_EQ (restored->index, 2001);
    EXPECT_EQ (restored->connectionType, 1);
    EXPECT_EQ (restored->name, std::string ("kept"));
    // An empty string that was written comes back as present and empty; a missing key would leave
    // the optional without a value.
    EXPECT_EQ (restored->trackname, std::string (""));

    EXPECT_FALSE (parseLinkSavedState (nullptr, 0).has_value());
}

} // namespace
