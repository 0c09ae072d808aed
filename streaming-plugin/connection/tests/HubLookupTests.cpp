/*
 * Checks HubLookup against a loopback HTTP server and a local directory: which address it asks,
 * what it keeps and what counts as a failure. A success is cached as received until new settings
 * arrive, while a failure gives an empty string and lets the next GetHub ask again. The server's
 * path list counts requests and GetLookupCount counts lookups, so the two differ when redirects
 * are followed.
 */
#include "HubLookup.h"
#include "LoopbackHttpServer.h"

#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <chrono>

namespace
{
ConnectionSettings siteAt (const juce::String& site, int timeoutMs = 1000)
{
    ConnectionSettings s;
    s.streamSite = site;
    s.hubLookupTimeoutMs = timeoutMs;
    return s;
}

using Response = LoopbackHttpServer::Response;
} // namespace

// One slash stands before "hubs" whether or not the site ends in one, and a path such as "/api/"
// is kept.
TEST (HubLookup, LookupAddressIsTheHubsPathOfTheSite)
{
    EXPECT_EQ (HubLookup::LookupUrl ("https://stream.example").toString (false), "https://stream.example/hubs");
    EXPECT_EQ (HubLookup::LookupUrl ("https://stream.example/").toString (false), "https://stream.example/hubs");
    EXPECT_EQ (HubLookup::LookupUrl ("https://stream.example/api/").toString (false), "https://stream.example/api/hubs");
}

TEST (HubLookup, SuccessIsAskedOnceAndKeptUntrimmed)
{
    LoopbackHttpServer server ([] (const std::string&) { return Response { 200, "west-1\r\n" }; });
    HubLookup lookup (siteAt (juce::String (server.Url())));
    EXPECT_EQ (lookup.GetHub(), "west-1\r\n");
    EXPECT_EQ (lookup.GetHub(), "west-1\r\n");
    // A single request after two calls shows that the second was answered from the cache.
    EXPECT_EQ (server.Paths(), std::vector<std::string> { "/hubs" });
    EXPECT_EQ (lookup.GetLookupCount(), 1);
}

TEST (HubLookup, RedirectsAreFollowed)
{
    LoopbackHttpServer server ([] (const std::string& path) {
        return path == "/hubs" ? Response { 302, "", "/moved" } : Response { 200, "east-2" };
    });
    HubLookup lookup (siteAt (juce::String (server.Url())));
    EXPECT_EQ (lookup.GetHub(), "east-2");
    EXPECT_EQ (server.Paths(), (std::vector<std::string> { "/hubs", "/moved" }));
}

TEST (HubLookup, FailuresGiveNothingAndAreAskedAgain)
{
    struct Case
    {
        const char* what;
        Response response;
    };
    const Case cases[] = {
        { "server error with a body", { 500, "west-1" } },
        { "not found", { 404, "west-1" } },
        { "no content", { 204, "" } },
        { "empty answer", { 200, "" } },
        { "answer longer than any hub name", { 200, std::string (5000, 'a') } },
        { "endless redirects", { 302, "", "/hubs" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The same response goes to each path, so the redirect to "/hubs" leads back to itself
        // until the client gives up.
        LoopbackHttpServer server ([&] (const std::string&) { return c.response; });
        HubLookup lookup (siteAt (juce::String (server.Url())));
        EXPECT_EQ (lookup.GetHub(), "");
        // Measured, not assumed to be 1, because the redirect case can send several requests in
        // one lookup: n after the first call must become 2n after the second.
        const auto asked = server.Paths().size();
        EXPECT_EQ (lookup.GetHub(), "");
        EXPECT_EQ (server.Paths().size(), 2 * asked); // nothing was cached
        EXPECT_EQ (lookup.GetLookupCount(), 2);
    }
}

TEST (HubLookup, ASilentServerFailsWithinTheTimeOut)
{
    LoopbackHttpServer server ([] (const std::string&) { Response r; r.stall = true; return r; });
    HubLookup lookup (siteAt (juce::String (server.Url()), 1000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (lookup.GetHub(), "");
    // Bounded by the time-out (whole seconds in the HTTP library), not the library's minutes.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (10));
}

TEST (HubLookup, UnreachableSiteFails)
{
    // Relies on nothing listening on loopback port 1.
    HubLookup lookup (siteAt ("http://127.0.0.1:1/"));
    EXPECT_EQ (lookup.GetHub(), "");
    EXPECT_EQ (lookup.GetCached(), "");
}

TEST (HubLookup, LocalFileSiteIsRead)
{
    testkit::TempDir dir ("tavisk-hubs");
    HubLookup lookup (siteAt (juce::URL (juce::File (dir.path())).toString (false)));
    EXPECT_EQ (lookup.GetHub(), ""); // no file yet
    testkit::writeFile (dir.file ("hubs"), "north-1\n");
    EXPECT_EQ (lookup.GetHub(), "north-1\n");
    testkit::writeFile (dir.file ("hubs"), "south-1");
    EXPECT_EQ (lookup.GetHub(), "north-1\n"); // a success is never asked again
    // The failed read and the one that found "north-1" count; the third call did not look.
    EXPECT_EQ (lookup.GetLookupCount(), 2);

    // The site is the same as before, so it is the call itself, not a changed address, that drops
    // the answer.
    lookup.SetSettings (siteAt (juce::URL (juce::File (dir.path())).toString (false)));
    EXPECT_EQ (lookup.GetHub(), "south-1"); // new settings forget the answer
}
