/*
 * Checks how a link is sorted into a form, what ApplyLink then writes into the connection fields,
 * and how a hub name becomes a relay address. A file URL takes the place of the hub site, so a
 * lookup reads a file in a temporary directory and no server runs. A table pairs links with the
 * expected form and fields, and later tests take restored ids, odd hub names and failed lookups
 * separately.
 */
#include "ConnectionSetup.h"

#include <testkit/TempDir.h>

#include <gtest/gtest.h>

namespace
{
using Form = ConnectionSetup::LinkForm;

// Settings whose hub lookup reads a file that answers `hub` (no file when `hub` is empty).
struct FileHubSettings
{
    explicit FileHubSettings (const std::string& hub)
    {
        // Without this file the lookup fails outright, which differs from a lookup that succeeds
        // with a bad answer.
        if (! hub.empty())
            testkit::writeFile (dir.file ("hubs"), hub);
        // The lookup appends "hubs" to the site, so it finds the file written above.
        settings.streamSite = juce::URL (juce::File (dir.path())).toString (false);
        settings.relayDomain = "0.0.1";
        settings.makerDomain = "maker.test";
        // A hub equal to this name goes under makerDomain instead of relayDomain, giving
        // "maker-hub.maker.test".
        settings.makerHub = "maker-hub";
        settings.relayPort = 4433;
    }
    testkit::TempDir dir { "tavisk-connect" };
    ConnectionSettings settings;
};

// One link and the result expected of it. For an unusable link the address and hub columns are not
// compared, because the fields must then stay as they were.
struct LinkCase
{
    const char* what;
    // A std::string, not a char pointer, so that a row can carry a zero byte inside the link.
    std::string link;
    Form form;
    // Empty in a usable row means the form was recognised but its hub gave no address.
    const char* serverUrl;
    const char* hub;
    const char* clientId;
    // True for the owner forms, which fill an empty id; an invitation puts the other side's id in
    // clientId instead.
    bool ownIdPrepared;
};

// Two rows look alike but differ: an empty link stores the looked-up "127" as hub, while an
// invitation with an empty hub uses it for the address only and leaves the field empty. A refused
// hub stays in the field in decoded form, "%3A9%2F" becoming ":9/". The zero-byte row passes its
// length, 3 + 1 + 13 = 17, since a plain literal would end at "hub" and pass as a hub name.
const LinkCase kLinkCases[] = {
    { "empty link opens on the looked-up hub", "", Form::empty, "wss://127.0.0.1:4433", "127", "", true },
    { "invitation link", "https://join.example/s?id=abc123&hub=127", Form::invitation, "wss://127.0.0.1:4433", "127", "abc123", false },
    { "invitation keys in any order, decoded", "tavisk://join?hub=west-2&x=1&id=s%20p", Form::invitation, "wss://west-2.0.0.1:4433", "west-2", "s p", false },
    { "invitation with empty values looks the hub up", "x?id=&hub=", Form::invitation, "wss://127.0.0.1:4433", "", "", false },
    { "invitation on the maker's hub", "https://j.example/?id=q&hub=maker-hub", Form::invitation, "wss://maker-hub.maker.test:4433", "maker-hub", "q", false },
    { "invitation with a crafted hub has no address", "https://j.example/?id=q&hub=127.0.0.1%3A9%2F", Form::invitation, "", "127.0.0.1:9/", "q", false },
    { "invitation with a dotted hub has no address", "https://j.example/?id=q&hub=evil.example", Form::invitation, "", "evil.example", "q", false },
    { "wss URL with port, unchanged", "wss://relay.example:8443/path?x=1", Form::webSocketUrl, "wss://relay.example:8443/path?x=1", "", "", true },
    { "ws URL with port", "ws://127.0.0.1:9000", Form::webSocketUrl, "ws://127.0.0.1:9000", "", "", true },
    { "hub name", "my-Hub-2", Form::hubName, "wss://my-Hub-2.0.0.1:4433", "my-Hub-2", "", true },
    { "the maker's hub name", "maker-hub", Form::hubName, "wss://maker-hub.maker.test:4433", "maker-hub", "", true },
    { "wss URL without port", "wss://relay.example/path", Form::unusable, "", "", "", false },
    { "wss URL with port 0", "wss://relay.example:0", Form::unusable, "", "", "", false },
    { "scheme in capitals", "WSS://relay.example:443", Form::unusable, "", "", "", false },
    { "https URL with port", "https://relay.example:443", Form::unusable, "", "", "", false },
    { "hub but no id falls through", "https://j.example/?hub=127", Form::unusable, "", "", "", false },
    { "id key in capitals", "https://j.example/?ID=1&hub=127", Form::unusable, "", "", "", false },
    { "host name", "evil.example", Form::unusable, "", "", "", false },
    { "space", "my hub", Form::unusable, "", "", "", false },
    { "line feed", "hub\n", Form::unusable, "", "", "", false },
    { "non-ASCII letter", "h\xc3\xa4" "b", Form::unusable, "", "", "", false },
    { "zero byte hides the rest", std::string ("hub\0.evil.example", 17), Form::unusable, "", "", "", false },
};
} // namespace

TEST (ConnectionSetup, LinkFormsFillTheirFields)
{
    for (const auto& c : kLinkCases)
    {
        SCOPED_TRACE (c.what);
        FileHubSettings s ("127");
        ConnectionSetup setup (s.settings);
        EXPECT_EQ (ConnectionSetup::ClassifyLink (c.link), c.form);

        ConnectionFields fields;
        // The marker text tells an untouched field from one overwritten with an empty string, as
        // happens when a hub is refused.
        fields.serverUrl = "unchanged";
        fields.hub = "unchanged";
        const auto role = setup.ApplyLink (c.link, fields);
        EXPECT_EQ (role, ConnectionSetup::ImpliedRole (c.form));
        EXPECT_EQ (fields.id.isNotEmpty(), c.ownIdPrepared);
        EXPECT_EQ (fields.clientId, juce::String (c.clientId));
        if (c.form == Form::unusable)
        {
            EXPECT_EQ (role, EConnectionRole::none);
            EXPECT_EQ (fields.serverUrl, "unchanged");
            EXPECT_EQ (fields.hub, "unchanged");
        }
        else
        {
            EXPECT_EQ (fields.serverUrl, juce::String (c.serverUrl));
            EXPECT_EQ (fields.hub, juce::String (c.hub));
        }
    }
}

TEST (ConnectionSetup, ImpliedRoles)
{
    EXPECT_EQ (ConnectionSetup::ImpliedRole (Form::empty), EConnectionRole::owner);
    EXPECT_EQ (ConnectionSetup::ImpliedRole (Form::invitation), EConnectionRole::client);
    EXPECT_EQ (ConnectionSetup::ImpliedRole (Form::webSocketUrl), EConnectionRole::owner);
    EXPECT_EQ (ConnectionSetup::ImpliedRole (Form::hubName), EConnectionRole::owner);
    EXPECT_EQ (ConnectionSetup::ImpliedRole (Form::unusable), EConnectionRole::none);
}

TEST (ConnectionSetup, OwnFormsKeepARestoredId)
{
    // One link for each owner form: empty, WebSocket address and hub name. Each would create an id
    // if the field were empty.
    for (const std::string link : { "", "wss://relay.example:443", "west-1" })
    {
        FileHubSettings s ("127");
        ConnectionSetup setup (s.settings);
        ConnectionFields fields;
        fields.id = "restored-id";
        EXPECT_EQ (setup.ApplyLink (link, fields), EConnectionRole::owner);
        EXPECT_EQ (fields.id, "restored-id");
    }
}

TEST (ConnectionSetup, RelayAddressOfAHub)
{
    FileHubSettings s ("127");
    ConnectionSetup setup (s.settings);
    EXPECT_EQ (setup.GetHubServerUrl ("127"), "wss://127.0.0.1:4433");
    EXPECT_EQ (setup.GetHubServerUrl ("eu-West-3"), "wss://eu-West-3.0.0.1:4433");
    EXPECT_EQ (setup.GetHubServerUrl ("maker-hub"), "wss://maker-hub.maker.test:4433");
    EXPECT_EQ (setup.GetHubServerUrl ("Maker-hub"), "wss://Maker-hub.0.0.1:4433"); // exact match only
    EXPECT_EQ (setup.GetHubServerUrl (""), "wss://127.0.0.1:4433");                 // looked up

    ConnectionSetup defaults; // the product's own settings, no lookup needed for a given hub
    EXPECT_EQ (defaults.GetHubServerUrl ("west-1"), "wss://west-1.relay.tolvane.com:443");
    EXPECT_EQ (defaults.GetHubServerUrl ("pellavo"), "wss://pellavo.relay.pellavo.com:443");
}

TEST (ConnectionSetup, HubsThatWouldNameAnotherHostHaveNoAddress)
{
    // The lookup would succeed here, so an empty address can only come from the given hub being
    // refused.
    FileHubSettings s ("127");
    ConnectionSetup setup (s.settings);
    for (const char* hub : { "evil.example", "evil.example:443/", "a/b", "a@b", "a?b", "a#b", " a", "a\n", "a b", "h\xc3\xa4" "b" })
    {
        SCOPED_TRACE (hub);
        // Decoding as UTF-8 makes the last entry's two bytes one non-ASCII letter.
        EXPECT_EQ (setup.GetHubServerUrl (juce::String::fromUTF8 (hub)), "");
    }
}

TEST (ConnectionSetup, LookedUpHubIsCheckedUntrimmed)
{
    // Trimming would turn the first two into the valid hub "127", so they show that the answer is
    // judged as received.
    for (const char* answer : { "127\n", " 127", "evil.example/x?" })
    {
        SCOPED_TRACE (answer);
        FileHubSettings s (answer);
        ConnectionSetup setup (s.settings);
        EXPECT_EQ (setup.GetHub(), answer); // kept as answered
        ConnectionFields fields;
        // The role follows from the form of the link alone, so it is still owner; only the empty
        // serverUrl shows that there is nowhere to connect.
        EXPECT_EQ (setup.ApplyLink ("", fields), EConnectionRole::owner);
        EXPECT_EQ (fields.serverUrl, "");
    }
}

TEST (ConnectionSetup, NoHubKnownGivesNoAddress)
{
    FileHubSettings s (""); // no answer file: the lookup fails
    ConnectionSetup setup (s.settings);
    EXPECT_EQ (setup.GetHubServerUrl (""), "");
    ConnectionFields fields;
    EXPECT_EQ (setup.ApplyLink ("", fields), EConnectionRole::owner);
    EXPECT_EQ (fields.serverUrl, "");
    EXPECT_EQ (fields.hub, "");
    // The id is prepared even though the lookup failed.
    EXPECT_EQ (fields.id.length(), 32);
}
