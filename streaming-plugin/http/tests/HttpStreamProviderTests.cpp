// The HTTP request client against a loopback HTTP server: request form, callback order,
// failures, caps, detaching, cancelling and destroying the client with requests in flight.
#include "HttpStreamProvider.h"
#include "LoopbackHttpServer.h"
#include "RecordingOwner.h"
#include "TestSha256.h"

#include <gtest/gtest.h>
#include <testkit/Wait.h>


namespace {

using namespace std::chrono_literals;
using Reply = LoopbackHttpServer::Reply;
using Request = LoopbackHttpServer::Request;

// Sixty-four characters without spaces, the length SigningKeyFile asks for, so the provider
// accepts it. The signature test hashes this same constant, so client and check share one key.
const std::string testKey = "Zq3vL8wP0rT5yU2iO7pA4sD9fG1hJ6kX3cV8bN5mQ0wE7rT2yU9iO4pA1sD6fG3h";

// A context that says which request it belongs to.
struct TaggedContext : HttpStreamResponseContext
{
    explicit TaggedContext (int t) : tag (t) {}
    int tag;
};

// The parameter is optional so that a test can also describe a provider that has no key at all.
HttpStreamProvider::Options optionsWithKey (std::optional<std::string> key = testKey)
{
    HttpStreamProvider::Options options;
    // Captures the key by value, because the provider may call this after the argument of
    // optionsWithKey is gone.
    options.signingKey = [key] { return key; };
    return options;
}

Reply ok (const std::string& body)
{
    Reply r;
    r.body = body;
    return r;
}

// The three callbacks of a finished request: busy on the calling thread, then finished, then the text.
void expectCompleteSequence (const std::vector<RecordingOwner::Event>& events, HttpStreamResponseContext* context,
                             const juce::String& text)
{
    // ASSERT_EQ leaves only this helper, which is enough to keep the indexing below in range; the
    // calling test goes on after a failure here.
    ASSERT_EQ (events.size(), 3u);
    EXPECT_FALSE (events[0].isResponse);
    EXPECT_TRUE (events[0].busy);
    EXPECT_FALSE (events[0].finished);
    // Only the busy callback has its thread checked. The later two may come from the request's own
    // thread, or from the caller when the request is refused, so tests that care about that check
    // it themselves.
    EXPECT_EQ (events[0].thread, std::this_thread::get_id());
    EXPECT_FALSE (events[1].isResponse);
    EXPECT_FALSE (events[1].busy);
    EXPECT_TRUE (events[1].finished);
    EXPECT_TRUE (events[2].isResponse);
    EXPECT_EQ (events[2].text, text);
    for (const auto& e : events)
        EXPECT_EQ (e.context, context);
}

// True for "YYYY-MM-DDThh:mm:ss.mmm" followed by "Z" or "+hh:mm" / "-hh:mm".
bool isIsoTimeText (const std::string& text)
{
    // In a shape, 'd' stands for any digit and every other character for itself. The cast to
    // unsigned char is needed because isdigit is undefined for negative values. Ranges are not
    // checked, so a month of 99 would pass.
    auto matches = [] (const std::string& t, const std::string& shape) {
        if (t.size() != shape.size())
            return false;
        for (size_t i = 0; i < t.size(); ++i)
            if (shape[i] == 'd' ? ! std::isdigit (static_cast<unsigned char> (t[i])) : t[i] != shape[i])
                return false;
        return true;
    };
    // The fixed part is 23 characters long. For "2024-05-01T10:20:30.123+02:00" the stem covers
    // everything up to ".123" and the offset is "+02:00".
    const std::string stem = "dddd-dd-ddTdd:dd:dd.ddd";
    // A text of exactly 23 characters gets past this line, but its offset is then empty and
    // matches none of the three forms below.
    if (text.size() < stem.size() || ! matches (text.substr (0, stem.size()), stem))
        return false;
    const auto offset = text.substr (stem.size());
    return offset == "Z" || matches (offset, "+dd:dd") || matches (offset, "-dd:dd");
}

// Polls the provider's own count for up to ten seconds and returns false if a request thread is
// still running then. Having received the last callback is not enough, as that callback can come
// from a thread that has yet to end.
bool allThreadsEnded (const HttpStreamProvider& provider)
{
    return testkit::waitUntil ([&] { return provider.runningRequestThreads() == 0; }, 10s);
}

TEST (HttpStreamProvider, GetOfAnEmptyBodyCarriesNoExtraHeaders)
{
    LoopbackHttpServer server ([] (const Request&) { return ok ("{\"files\":[]}"); });
    // Locals are destroyed in reverse order, so an owner and a server declared before the provider
    // outlive it, and a late callback cannot reach a dead owner.
    RecordingOwner owner;
    HttpStreamProvider provider (optionsWithKey());
    provider.setHttpStreamResponseOwner (&owner);

    // The test holds its own reference, so the address compared below cannot be reused by another
    // context in the meantime.
    auto context = std::make_shared<TaggedContext> (1);
    // The empty second argument is the body, and it is what makes the request a GET; a non-empty
    // one makes it a signed POST.
    provider.run (juce::URL (server.url ("/list")), {}, 0, context);
    ASSERT_TRUE (owner.waitForEvents (3));
    expectCompleteSequence (owner.events(), context.get(), "{\"files\":[]}");
    // The caller's thread delivered the busy callback, but finished has to come from another one,
    // which shows that run does not wait for the network.
    EXPECT_NE (owner.events()[1].thread, std::this_thread::get_id());

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].target, "/list");
    for (const char* header : { "Content-Type", "X-Session", "X-Code" })
        EXPECT_FALSE (requests[0].hasHeader (header)) << header;
}

TEST (HttpStreamProvider, PostIsSignedOverKeyTimeAndBody)
{
    LoopbackHttpServer server ([] (const Request& r) { return ok ("echo:" + r.body); });
    RecordingOwner owner;
    HttpStreamProvider provider (optionsWithKey());
    provider.setHttpStreamResponseOwner (&owner);

    // The second body holds a two-byte UTF-8 character, so a client that hashed or sent another
    // encoding would fail. The hex escape ends at the 'l', which is not a hex digit.
    const std::string bodies[] = { "{}", "{\"parentId\":\"\xc3\x85lesund\"}" };
    for (const auto& body : bodies)
    {
        // One owner collects the events of both rounds, so each round waits for and checks only
        // its own three: before is 0 in the first round and 3 in the second.
        const auto before = owner.events().size();
        auto context = std::make_shared<TaggedContext> (2);
        provider.run (juce::URL (server.url ("/folders")), juce::String::fromUTF8 (body.c_str()), 0, context);
        ASSERT_TRUE (owner.waitForEvents (before + 3));
        const auto events = owner.events();
        expectCompleteSequence ({ events.begin() + static_cast<long> (before), events.end() }, context.get(),
                                juce::String::fromUTF8 (("echo:" + body).c_str()));
    }

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 2u);
    for (size_t i = 0; i < requests.size(); ++i)
    {
        const auto& r = requests[i];
        EXPECT_EQ (r.method, "POST");
        // The arrival order matches the order of bodies because each round waits for its response
        // before the next request starts.
        EXPECT_EQ (r.body, bodies[i]);
        EXPECT_EQ (r.header ("Content-Type"), "application/json");
        // A count of one also catches a header that is sent twice, which header() would hide by
        // returning the first.
        for (const char* header : { "Content-Type", "X-Session", "X-Code" })
            EXPECT_EQ (r.headerCount (header), 1) << header;
        const auto time = r.header ("X-Code");
        EXPECT_TRUE (isIsoTimeText (time)) << time;
        // Parsing takes the zone offset into account, so a local time sent with a wrong offset
        // would be off by far more than the minute allowed here.
        EXPECT_LT (std::abs (juce::Time::fromISO8601 (time).toMilliseconds() - juce::Time::currentTimeMillis()), 60000);
        // The server's own check: recompute the signature from what arrived.
        EXPECT_EQ (r.header ("X-Session"), testSha256Hex (testKey + time + r.body));
        // The order of the two headers is part of the expected request form, not just their
        // presence.
        EXPECT_LT (r.headerIndex ("X-Session"), r.headerIndex ("X-Code"));
    }
}

// The status code plays no part in what the owner gets: a 500 goes through the same three
// callbacks as a 200, and its body arrives as the response text.
TEST (HttpStreamProvider, AnErrorPageIsDeliveredLikeAnyBody)
{
    LoopbackHttpServer server ([] (const Request&) {
        Reply r;
        r.status = 500;
        r.body = "server trouble";
        return r;
    });
    RecordingOwner owner;
    HttpStreamProvider provider (optionsWithKey());
    provider.setHttpStreamResponseOwner (&owner);

    auto context = std::make_shared<TaggedContext> (3);
    provider.run (juce::URL (server.url ("/")), "{}", 0, context);
    ASSERT_TRUE (owner.waitForEvents (3));
    expectCompleteSequence (owner.events(), context.get(), "server trouble");
}

TEST (HttpStreamProvider, ClosedPortReportsFailedToConnectAfterFinished)
{
    RecordingOwner owner;
    HttpStreamProvider provider (optionsWithKey());
    provider.setHttpStreamResponseOwner (&owner);

    // An empty body takes the GET path and "{}" the signed POST path; both have to end in the same
    // text and the same callback order.
    for (const char* body : { "", "{}" })
    {
        // A new owner for each round keeps the count at three events.
        RecordingOwner fresh;
        provider.setHttpStreamResponseOwner (&fresh);
        auto context = std::make_shared<TaggedContext> (4);
        const auto url = "http://127.0.0.1:" + std::to_string (LoopbackHttpServer::closedPort()) + "/";
        provider.run (juce::URL (url), body, 0, context);
        ASSERT_TRUE (fresh.waitForEvents (3));
        expectCompleteSequence (fresh.events(), context.get(), "Failed to connect");
        // The provider lives on after this round while fresh does not, so it has to let go of the
        // pointer first.
        provider.setHttpStreamResponseOwner (nullptr);
    }
}

TEST (HttpStreamProvider, SignedRequestWithoutAWellFormedKeyFailsBeforeSending)
{
    LoopbackHttpServer server ([] (const Request&) { return ok ("served"); });
    // No key, a key of the wrong length, and one with the right length of 64 but made of spaces,
    // which tests the character rule apart from the length rule.
    const std::optional<std::string> keys[] = { std::nullopt, std::string ("too short"), std::string (64, ' ') };
    size_t getsSent = 0;
    for (const auto& key : keys)
    {
        RecordingOwner owner;
        HttpStreamProvider provider (optionsWithKey (key));
        provider.setHttpStreamResponseOwner (&owner);

        auto post = std::make_shared<TaggedContext> (5);
        provider.run (juce::URL (server.url ("/")), "{}", 0, post);
        ASSERT_TRUE (owner.waitForEvents (3));
        // A request that fails before anything is sent still reports busy, finished and a text, so
        // an owner needs no special case for it.
        expectCompleteSequence (owner.events(), post.get(), HttpStreamProvider::noSigningKeyText);

        // A GET needs no key.
        RecordingOwner getOwner;
        provider.setHttpStreamResponseOwner (&getOwner);
        auto get = std::make_shared<TaggedContext> (6);
        provider.run (juce::URL (server.url ("/")), {}, 0, get);
        ASSERT_TRUE (getOwner.waitForEvents (3));
        expectCompleteSequence (getOwner.events(), get.get(), "served");
        ++getsSent;
        // getOwner was declared after the provider and would be destroyed before it, so it is
        // detached here.
        provider.setHttpStreamResponseOwner (nullptr);
    }

    // Only the GETs reached the server.
    const auto requests = server.requests();
    // One GET per key gives three requests; a POST that got through in spite of its bad key would
    // raise the number.
    ASSERT_EQ (requests.size(), getsSent);
    for (const auto& r : requests)
        EXPECT_EQ (r.method, "GET");
}

TEST (HttpStreamProvider, FollowsFiveRedirectsAndFailsOnTheSixth)
{
    // "/hops/N" redirects to "/hops/N-1"; "/hops/0" answers.
    LoopbackHttpServer server ([] (const Request& r) {
        // The digits start after the six characters of "/hops/", so "/hops/5" gives 5.
        const int left = std::stoi (r.target.substr (std::string ("/hops/").size()));
        if (left == 0)
            return ok ("arrived");
        Reply redirect;
        redirect.status = 302;
        // The location is a path without a host, so the client also has to resolve it against the
        // address it asked.
        redirect.headers.emplace_back ("Location", "/hops/" + std::to_string (left - 1));
        return redirect;
    });
    HttpStreamProvider provider (optionsWithKey());

    // Starting at 5 takes five redirects and a sixth request that is answered. Starting at 6 needs
    // one redirect too many, and the owner then sees the same text as for a failed connection.
    const std::pair<int, const char*> cases[] = { { 5, "arrived" }, { 6, "Failed to connect" } };
    for (const auto& [hops, expected] : cases)
    {
        RecordingOwner owner;
        provider.setHttpStreamResponseOwner (&owner);
        provider.run (juce::URL (server.url ("/hops/" + std::to_string (hops))), {}, 0, std::make_shared<TaggedContext> (7));
        ASSERT_TRUE (owner.waitForEvents (3));
        EXPECT_EQ (owner.responses(), std::vector<juce::String> { expected }) << hops << " redirects";
        provider.setHttpStreamResponseOwner (nullptr);
    }
}

TEST (HttpStreamProvider, ResponsesOverTheSizeCapFail)
{
    constexpr size_t cap = 3000;
    struct Case
    {
        size_t size;
        bool contentLength;
        bool delivered;
    };
    // The limit is inclusive: 3000 bytes are delivered and 3001 are not. Each size runs with and
    // without a Content-Length, since without one the client can only find out while reading that
    // the body is too large. The last case goes far past the limit.
    const Case cases[] = { { cap, true, true }, { cap + 1, true, false }, { cap, false, true }, { cap + 1, false, false },
                           { 100000, false, false } };

    LoopbackHttpServer server ([] (const Request& r) {
        // "/<size>/<with length>"
        const auto slash = r.target.find ('/', 1);
        // For "/3000/1" the second slash is at index 5, so the four characters from index 1 give
        // the size 3000 and the "1" after the slash asks for a Content-Length.
        Reply reply = ok (std::string (std::stoul (r.target.substr (1, slash - 1)), 'x'));
        reply.contentLength = r.target.substr (slash + 1) == "1";
        return reply;
    });
    auto options = optionsWithKey();
    options.maxResponseBytes = cap;
    HttpStreamProvider provider (options);

    for (const auto& c : cases)
    {
        RecordingOwner owner;
        provider.setHttpStreamResponseOwner (&owner);
        const auto path = "/" + std::to_string (c.size) + "/" + (c.contentLength ? "1" : "0");
        provider.run (juce::URL (server.url (path)), {}, 0, std::make_shared<TaggedContext> (8));
        ASSERT_TRUE (owner.waitForEvents (3)) << path;
        // A body over the cap is replaced by the error text as a whole; no cut-off part of it is
        // delivered.
        const juce::String expected = c.delivered ? juce::String (std::string (c.size, 'x')) : juce::String (HttpStreamProvider::responseTooLargeText);
        EXPECT_EQ (owner.responses(), std::vector<juce::String> { expected }) << path;
        provider.setHttpStreamResponseOwner (nullptr);
    }
}

TEST (HttpStreamProvider, RequestsOverTheThreadCapFailAtOnce)
{
    LoopbackHttpServer server ([] (const Request&) {
        Reply r = ok ("late");
        // Held replies keep the first two requests running, so the cap of two stays reached for as
        // long as the test needs.
        r.holdBeforeHead = true;
        return r;
    });
    RecordingOwner owner;
    auto options = optionsWithKey();
    options.maxRunningRequests = 2;
    HttpStreamProvider provider (options);
    provider.setHttpStreamResponseOwner (&owner);

    provider.run (juce::URL (server.url ("/a")), {}, 0, std::make_shared<TaggedContext> (1));
    provider.run (juce::URL (server.url ("/b")), {}, 0, std::make_shared<TaggedContext> (2));
    // Both requests are at the server now and wait for an answer, so neither can end and make room
    // before the third is tried.
    ASSERT_TRUE (server.waitForRequests (2, 10s));

    // The refused request reports to an owner of its own, which keeps its three events apart from
    // those of the two held requests. Those stay silent until release().
    RecordingOwner refusedOwner;
    provider.setHttpStreamResponseOwner (&refusedOwner);
    auto third = std::make_shared<TaggedContext> (3);
    provider.run (juce::URL (server.url ("/c")), {}, 0, third);
    // Refused before run returned, all on this thread.
    const auto refused = refusedOwner.events();
    expectCompleteSequence (refused, third.get(), HttpStreamProvider::tooManyRequestsText);
    for (const auto& e : refused)
        EXPECT_EQ (e.thread, std::this_thread::get_id());

    // The first owner has to be back before the release, because the late answers go to whichever
    // owner is set when they arrive.
    provider.setHttpStreamResponseOwner (&owner);
    server.release();
    // Two busy events from before, plus finished and response for each of the two requests, make
    // six.
    ASSERT_TRUE (owner.waitForEvents (6));
    EXPECT_EQ (owner.responses(), (std::vector<juce::String> { "late", "late" }));
    // The response callback comes before its thread ends, so without this wait the next run could
    // still find the cap reached.
    ASSERT_TRUE (allThreadsEnded (provider));

    // With the threads gone there is room again.
    auto fourth = std::make_shared<TaggedContext> (4);
    // The server stays released, so this reply is not held. Its three events bring the owner from
    // six to nine.
    provider.run (juce::URL (server.url ("/d")), {}, 0, fourth);
    ASSERT_TRUE (owner.waitForEvents (9));
    EXPECT_EQ (owner.responses().back(), "late");
}

TEST (HttpStreamProvider, ConcurrentRequestsEachReportInOrder)
{
    LoopbackHttpServer server ([] (const Request& r) { return ok ("answer" + r.target); });
    RecordingOwner owner;
    HttpStreamProvider provider (optionsWithKey());
    provider.setHttpStreamResponseOwner (&owner);

    constexpr int count = 8;
    // Keeping every context alive gives each request a distinct address, which is what sorts the
    // events below.
    std::vector<std::shared_ptr<TaggedContext>> contexts;
    for (int i = 0; i < count; ++i)
    {
        contexts.push_back (std::make_shared<TaggedContext> (i));
        // Even numbers go out as GET and odd ones as signed POST, so both kinds run side by side.
        provider.run (juce::URL (server.url ("/" + std::to_string (i))), i % 2 == 0 ? juce::String() : juce::String ("{}"), 0,
                      contexts.back());
    }
    ASSERT_TRUE (owner.waitForEvents (3 * count));
    const auto events = owner.events();
    // Events of different requests may interleave freely; only the order within one request is
    // fixed, so the events are first filtered by context.
    for (const auto& context : contexts)
    {
        std::vector<RecordingOwner::Event> mine;
        for (const auto& e : events)
            if (e.context == context.get())
                mine.push_back (e);
        ASSERT_EQ (mine.size(), 3u);
        EXPECT_TRUE (mine[0].busy && ! mine[0].finished && ! mine[0].isResponse);
        EXPECT_TRUE (! mine[1].busy && mine[1].finished && ! mine[1].isResponse);
        // The target keeps its slash, so request 5 has to get "answer/5". A mix-up of contexts
        // between threads would show here.
        EXPECT_EQ (mine[2].text, juce::String ("answer/" + std::to_string (context->tag)));
    }
}

TEST (HttpStreamProvider, DetachedOwnerGetsNoFurtherCallbacks)
{
    LoopbackHttpServer server ([] (const Request&) {
        Reply r = ok ("too late");
        r.holdBeforeHead = true;
        return r;
    });
    RecordingOwner owner;
    HttpStreamProvider provider (optionsWithKey());
    provider.setHttpStreamResponseOwner (&owner);

    provider.run (juce::URL (server.url ("/")), "{}", 0, std::make_shared<TaggedContext> (1));
    // Without this wait the owner might be detached before the request has gone out, and the test
    // would not cover a request in flight.
    ASSERT_TRUE (server.waitForRequests (1, 10s));
    provider.setHttpStreamResponseOwner (nullptr);
    server.release();

    // The request runs to its end silently.
    ASSERT_TRUE (allThreadsEnded (provider));
    // The one event is the busy callback, delivered inside run before the detach.
    ASSERT_EQ (owner.events().size(), 1u);
    EXPECT_TRUE (owner.events()[0].busy);
}

TEST (HttpStreamProvider, DetachingWaitsForARunningCallback)
{
    LoopbackHttpServer server ([] (const Request&) { return ok ("body"); });
    RecordingOwner owner;
    HttpStreamProvider provider (optionsWithKey());

    const auto testThread = std::this_thread::get_id();
    std::atomic<bool> inCallback { false }, letGo { false }, detached { false };
    // Set before the owner is attached, so no callback can run while the function is being
    // assigned.
    owner.duringCallback = [&] {
        // The busy callback runs on the test's own thread inside run; blocking there would keep
        // the test from ever reaching letGo.
        if (std::this_thread::get_id() == testThread)
            return;
        inCallback = true;
        // The time limit keeps a failed test from hanging forever.
        testkit::waitUntil ([&] { return letGo.load(); }, 10s);
    };
    provider.setHttpStreamResponseOwner (&owner);
    provider.run (juce::URL (server.url ("/")), {}, 0, std::make_shared<TaggedContext> (1));
    ASSERT_TRUE (testkit::waitUntil ([&] { return inCallback.load(); }, 10s));

    // The detach is expected to block until the callback returns, so it needs a thread of its own
    // while the test goes on to set letGo.
    std::thread detacher ([&] {
        provider.setHttpStreamResponseOwner (nullptr);
        detached = true;
    });
    // Gives a detach that does not wait the time to return and set the flag, which the next line
    // would catch.
    std::this_thread::sleep_for (100ms);
    EXPECT_FALSE (detached.load());
    letGo = true;
    detacher.join();
    EXPECT_TRUE (detached.load());

    // The callback that was running completed (the response may have slipped in before the
    // detach took the lock); nothing comes after the detach returned.
    const auto eventsAtDetach = owner.events().size();
    // Two events are busy and finished; a third is there if the response got in before the detach.
    EXPECT_GE (eventsAtDetach, 2u);
    // Once the request thread is gone no callback can follow, so the comparison after this is
    // final.
    ASSERT_TRUE (allThreadsEnded (provider));
    EXPECT_EQ (owner.events().size(), eventsAtDetach);
}

TEST (HttpStreamProvider, CancelWithNothingRunningHasNoEffect)
{
    LoopbackHttpServer server ([] (const Request&) { return ok ("fine"); });
    RecordingOwner owner;
    HttpStreamProvider provider (optionsWithKey());
    provider.setHttpStreamResponseOwner (&owner);

    // A cancel applies to the requests running at that moment and must not stick, so the run after
    // it has to complete normally.
    provider.cancelHttpRequests();
    auto context = std::make_shared<TaggedContext> (1);
    provider.run (juce::URL (server.url ("/")), {}, 0, context);
    ASSERT_TRUE (owner.waitForEvents (3));
    expectCompleteSequence (owner.events(), context.get(), "fine");
    // Makes sure that the second cancel really finds nothing running.
    ASSERT_TRUE (allThreadsEnded (provider));
    provider.cancelHttpRequests();
    EXPECT_EQ (owner.events().size(), 3u);
}

TEST (HttpStreamProvider, CancelDuringASlowBodyEndsWithNoFurtherCallbacks)
{
    LoopbackHttpServer server ([] (const Request&) {
        Reply r = ok (std::string (5000, 'b'));
        // The head announces 5000 bytes but only 100 are sent, so the client stays blocked in a
        // read until it is cancelled.
        r.holdAfterBytes = 100;
        return r;
    });
    RecordingOwner owner;
    HttpStreamProvider provider (optionsWithKey());
    provider.setHttpStreamResponseOwner (&owner);

    provider.run (juce::URL (server.url ("/")), "{}", 0, std::make_shared<TaggedContext> (1));
    ASSERT_TRUE (owner.waitForEvents (2));   // busy, then finished: the body is now being read
    provider.cancelHttpRequests();

    ASSERT_TRUE (allThreadsEnded (provider));   // the pending read returned without the server's help
    server.release();
    // Leaves time for a wrong late callback to arrive; the count must stay at busy and finished.
    std::this_thread::sleep_for (50ms);
    EXPECT_EQ (owner.events().size(), 2u);
}

TEST (HttpStreamProvider, CancelDuringTheConnectionAttemptEndsIt)
{
    LoopbackHttpServer server ([] (const Request&) {
        Reply r = ok ("never");
        r.holdBeforeHead = true;
        return r;
    });
    RecordingOwner owner;
    HttpStreamProvider provider (optionsWithKey());
    provider.setHttpStreamResponseOwner (&owner);

    provider.run (juce::URL (server.url ("/")), {}, 0, std::make_shared<TaggedContext> (1));
    // The request has arrived but no reply head has been sent, so the provider is still opening
    // its stream and has not reported finished. That is why only the busy event is expected after
    // the cancel.
    ASSERT_TRUE (server.waitForRequests (1, 10s));
    provider.cancelHttpRequests();
    ASSERT_TRUE (allThreadsEnded (provider));
    EXPECT_EQ (owner.events().size(), 1u);
}

TEST (HttpStreamProvider, ZeroTimeoutKeepsTheDefaultWhileAGivenOneGivesUp)
{
    // The server reads the request and never answers.
    LoopbackHttpServer server ([] (const Request&) {
        Reply r = ok ("never");
        r.holdBeforeHead = true;
        return r;
    });
    RecordingOwner owner;
    HttpStreamProvider provider (optionsWithKey());
    provider.setHttpStreamResponseOwner (&owner);

    // The tags repeat the timeouts in milliseconds: 0 keeps the provider's default and 1000 gives
    // up after a second.
    auto patient = std::make_shared<TaggedContext> (0);
    auto hasty = std::make_shared<TaggedContext> (1000);
    provider.run (juce::URL (server.url ("/patient")), {}, 0, patient);
    provider.run (juce::URL (server.url ("/hasty")), {}, 1000, hasty);
    ASSERT_TRUE (owner.waitForEvents (4, 20s));

    const auto events = owner.events();
    // Two busy events, then finished and response of the hasty request. A zero taken literally
    // would end the patient request too and add events of its own.
    ASSERT_EQ (events.size(), 4u);
    EXPECT_EQ (events[2].context, hasty.get());
    EXPECT_TRUE (events[3].isResponse);
    EXPECT_EQ (events[3].text, "Failed to connect");
    EXPECT_EQ (events[3].context, hasty.get());
    // Ends the patient request now instead of leaving it to its longer default timeout.
    provider.cancelHttpRequests();
}

TEST (HttpStreamProvider, DestroyingWithRequestsInFlightIsClean)
{
    // The three servers and the closed port put requests into different stages: waiting for a
    // head, in the middle of a body, answered at once, and refused.
    LoopbackHttpServer held ([] (const Request&) {
        Reply r = ok ("held");
        r.holdBeforeHead = true;
        return r;
    });
    LoopbackHttpServer slow ([] (const Request&) {
        Reply r = ok (std::string (4000, 's'));
        r.holdAfterBytes = 10;
        return r;
    });
    LoopbackHttpServer quick ([] (const Request&) { return ok ("quick"); });

    RecordingOwner owner;
    size_t eventsAtDestruction = 0;
    {
        // The inner block destroys the provider while the owner and the servers are still alive,
        // so a callback that comes too late would be counted rather than crash.
        HttpStreamProvider provider (optionsWithKey());
        provider.setHttpStreamResponseOwner (&owner);
        const auto closed = "http://127.0.0.1:" + std::to_string (LoopbackHttpServer::closedPort()) + "/";
        // Two rounds of four requests give eight busy events. The wait below asks for two more and
        // ignores its result, as it only gives the threads time to get further.
        for (int round = 0; round < 2; ++round)
        {
            provider.run (juce::URL (held.url ("/")), "{}", 0, std::make_shared<TaggedContext> (1));
            provider.run (juce::URL (slow.url ("/")), {}, 0, std::make_shared<TaggedContext> (2));
            provider.run (juce::URL (quick.url ("/")), "{}", 0, std::make_shared<TaggedContext> (3));
            provider.run (juce::URL (closed), {}, 0, std::make_shared<TaggedContext> (4));
        }
        ASSERT_TRUE (held.waitForRequests (2, 10s));
        ASSERT_TRUE (slow.waitForRequests (2, 10s));
        // Let the slow bodies start arriving, so some threads are reading when the provider goes.
        owner.waitForEvents (8 + 2, 2s);
    }
    // Taken right after the destructor has returned; from here on the number may not change.
    eventsAtDestruction = owner.events().size();

    // Nothing reaches the owner once the provider is gone, even when the servers go on.
    held.release();
    slow.release();
    std::this_thread::sleep_for (200ms);
    EXPECT_EQ (owner.events().size(), eventsAtDestruction);
}

} // namespace

#if defined(__SANITIZE_THREAD__)
// JUCE's curl stream answers isError() from its handle pointer without the lock that cancel()
// clears it under; every use of the handle itself re-checks it under that lock, so the unlocked
// read only decides a moment sooner or later that the request was cancelled. Everything else of
// JUCE and all of our own code stays checked.
extern "C" const char* __tsan_default_suppressions()
{
    // The ThreadSanitizer runtime looks this function up by its unmangled name. The entry hides
    // race reports that have the named function in one of their stacks; further entries would go
    // on lines of their own.
    return "race:juce::WebInputStream::Pimpl::isError\n";
}
#endif
