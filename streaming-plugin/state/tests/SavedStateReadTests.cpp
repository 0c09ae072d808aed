// What a restore does with documents that are malformed, hostile or from earlier builds.
#include "StateTestSupport.h"

#include <nlohmann/json.hpp>

#include <functional>

using nlohmann::json;

namespace {

// One row: a text restored over a filled engine, and what should differ afterwards. A merge patch
// replaces the keys it names and removes those set to null, so "recent":null stands for an emptied
// list, whose key the writer leaves out, and "{}" for no change. Whether a text parses and whether
// it is applied are separate matters: {"version":0} parses and refreshes the editor, yet changes
// no field.
struct ReadCase
{
    const char* what;
    std::string document;
    bool parses;                  // the text is JSON: the editor is refreshed
    const char* changes;          // merge patch from the engine's saved fields before to after
    std::function<void (const CTaviskProcess&)> alsoCheck = nullptr;
};

// The engine's saved fields as the writer sees them, passwords and the writer's own identity aside.
json SavedFields (CTaviskProcess& engine)
{
    CSavedState snapshot (engine, nullptr);
    auto fields = json::parse (snapshot.WriteDocument());
    // A snapshot's state makes an identity of its own, so keeping the key would make before and
    // after differ even when nothing changed.
    fields.erase ("instance");
    return fields;
}

// Depth 3 gives [[[]]]: valid JSON with no version in it, so it parses and changes nothing. At
// 100000 levels, a reader that called itself once per level could run out of stack.
std::string Nested (int depth)
{
    return std::string (static_cast<size_t> (depth), '[') + std::string (static_cast<size_t> (depth), ']');
}

// Version 1.5 drops to 1 and opens the document, 0.5 drops to 0 and does not. 4294967297 is 2^32 +
// 1, whose low 32 bits are 1, so it has to be refused before any narrowing. Latency 2147483648 is
// one above the largest signed 32-bit number and is skipped, not clamped. Gains of 1e30 and -3 fit
// a float and clamp to 1 and 0, while 1e300 does not fit and leaves the gain as it was.
const std::vector<ReadCase>& Cases()
{
    // An unknown stream name is read as none, but an empty one leaves the type alone. In the
    // recent list an element of the wrong type becomes an empty entry instead of being dropped, so
    // five elements give five entries. Rows with a zero byte join std::string pieces, as a plain C
    // string would lose what follows the zero.
    static const std::vector<ReadCase> cases = {
        // Version: only a number that is at least 1 as a 32-bit whole number opens the document.
        { "version 0", R"({"version":0,"name":"X","latency":5})", true, "{}" },
        { "no version", R"({"name":"X"})", true, "{}" },
        { "version as a string", R"({"version":"1","name":"X"})", true, "{}" },
        { "version as a boolean", R"({"version":true,"name":"X"})", true, "{}" },
        { "top-level array", R"([{"version":1,"name":"X"}])", true, "{}" },
        { "top-level string", R"("version")", true, "{}" },
        { "version 1.5", R"({"version":1.5,"name":"X"})", true, R"({"name":"X","recent":null})" },
        { "version 0.5", R"({"version":0.5,"name":"X"})", true, "{}" },
        { "version 2", R"({"version":2,"name":"X"})", true, R"({"name":"X","recent":null})" },
        { "version -1", R"({"version":-1,"name":"X"})", true, "{}" },
        { "version 2^32+1 (1 once wrapped)", R"({"version":4294967297,"name":"X"})", true, "{}" },
        { "version 2^64-1", R"({"version":18446744073709551615,"name":"X"})", true, "{}" },
        { "version 1e300", R"({"version":1e300,"name":"X"})", true, "{}" },
        // Keys of the wrong type are skipped one by one.
        { "muteLocal as a number", R"({"version":1,"muteLocal":1,"muteStream":false})", true,
          R"({"muteStream":false,"recent":null})" },
        { "strings of other types", R"({"version":1,"name":5,"session":"","id":null})", true,
          R"({"session":"","recent":null})" },
        // Latency: unsigned whole milliseconds, fraction dropped, out of range skipped.
        { "latency 250.9", R"({"version":1,"latency":250.9})", true, R"({"latency":250,"recent":null})" },
        { "latency 0", R"({"version":1,"latency":0})", true, R"({"latency":0,"recent":null})" },
        { "latency negative", R"({"version":1,"latency":-1})", true, R"({"recent":null})" },
        { "latency 2^31", R"({"version":1,"latency":2147483648})", true, R"({"recent":null})" },
        { "latency 1e20", R"({"version":1,"latency":1e20})", true, R"({"recent":null})" },
        { "latency as a string", R"({"version":1,"latency":"250"})", true, R"({"recent":null})" },
        // Stream types.
        { "unknown stream name", R"({"version":1,"streamType":"opus999","streamTypeTalkback":"pcm32"})", true,
          R"({"streamType":"none","streamTypeTalkback":"pcm32","recent":null})" },
        { "empty stream types", R"({"version":1,"streamType":"","streamTypeTalkback":""})", true, R"({"recent":null})" },
        { "stream type as a number", R"({"version":1,"streamType":4})", true, R"({"recent":null})" },
        // Gains: finite, inside single precision, clamped to 0..1.
        { "hostile gains",
          R"({"version":1,"muteGainLocal":1e30,"muteGainTalkbackSend":-3,"muteGainSidechainMix":1e300,)"
          R"("muteGainIncomingTalkback":"0.5"})",
          true, R"({"muteGainLocal":1.0,"muteGainTalkbackSend":0.0,"recent":null})" },
        { "gains as integers and booleans",
          R"({"version":1,"muteGainLocal":0,"muteGainIncomingTalkback":1,"muteGainSidechainMix":true})", true,
          R"({"muteGainLocal":0.0,"muteGainIncomingTalkback":1.0,"recent":null})" },
        { "gain beyond double (not JSON here)", R"({"version":1,"muteGainLocal":1e400})", false, "{}" },
        { "gain -0.0", R"({"version":1,"muteGainLocal":-0.0})", true, R"({"muteGainLocal":0.0,"recent":null})" },
        // The recent list is cleared, whatever the document holds.
        { "recent null", R"({"version":1,"recent":null})", true, R"({"recent":null})" },
        { "recent a string", R"({"version":1,"recent":"x"})", true, R"({"recent":null})" },
        { "recent of mixed elements",
          R"({"version":1,"recent":[{"session":"S","id":"I"},42,{"session":7,"id":"J","password":"pw"},"s",null]})",
          true,
          R"({"recent":[{"id":"I","session":"S"},{"id":"","session":""},{"id":"J","session":""},)"
          R"({"id":"","session":""},{"id":"","session":""}]})",
          [] (const CTaviskProcess& e) {
              ASSERT_EQ (e.recentList.size(), 5u);
              EXPECT_EQ (e.recentList[0].password, "");
              // This entry's session was a number and came out empty, yet its password was still
              // read: a bad field does not spoil its neighbours.
              EXPECT_EQ (e.recentList[2].password, "pw");
          } },
        // Not JSON: nothing changes and the editor is left alone.
        { "empty text", "", false, "{}" },
        { "truncated", R"({"version":1,"name":"X")", false, "{}" },
        { "not JSON", "Tavisk", false, "{}" },
        { "invalid UTF-8", "{\"version\":1,\"name\":\"\xff\"}", false, "{}" },
        // The text ends at the first zero byte.
        { "bytes after the zero", std::string (R"({"version":1,"name":"X"})") + '\0' + "garbage", true,
          R"({"name":"X","recent":null})" },
        { "zero before the end of the object", std::string (R"({"version":1,)") + '\0' + R"("name":"X"})", false, "{}" },
        { "hostile nesting", Nested (100000), true, "{}" },
    };
    return cases;
}

} // namespace

using SavedStateRead = StateFixture;

TEST_F (SavedStateRead, MalformedAndHostileDocuments)
{
    for (const auto& c : Cases())
    {
        SCOPED_TRACE (c.what);
        auto engine = NewEngine();
        FillEngine (*engine);
        // FillEngine sets a latency of 250, the very number the 250.9 row expects; starting from
        // 40 makes a successful read visible.
        engine->wanted.latencyMs = 40;
        const auto before = SavedFields (*engine);
        int refreshes = 0;
        CSavedState state (*engine, store);
        // The hook runs once for a text that parses, even where its version is refused, and not at
        // all for one that does not.
        state.SetEditorHook ([&] (bool toEngine) {
            EXPECT_FALSE (toEngine);
            ++refreshes;
        });

        EXPECT_EQ (RestoreText (state, c.document), c.parses);
        EXPECT_EQ (refreshes, c.parses ? 1 : 0);
        auto expected = before;
        expected.merge_patch (json::parse (c.changes));
        // Comparing the dumped text is stricter than comparing values: -0.0 and 0.0, or 1 and 1.0,
        // are equal as JSON numbers but print differently.
        EXPECT_EQ (SavedFields (*engine).dump(), expected.dump());
        EXPECT_EQ (engine->ownerPassword, "owner-secret");
        EXPECT_EQ (engine->clientPassword, "client-secret");
        if (c.alsoCheck)
            c.alsoCheck (*engine);
    }
}

TEST_F (SavedStateRead, NoBytesAtAll)
{
    auto engine = NewEngine();
    int refreshes = 0;
    CSavedState state (*engine, store);
    state.SetEditorHook ([&] (bool) { ++refreshes; });
    // A null pointer must be refused whatever the size says. The text in the next two calls is
    // valid, so those refusals come from the size alone.
    EXPECT_FALSE (state.Restore (nullptr, 100));
    const char text[] = R"({"version":1,"name":"X"})";
    EXPECT_FALSE (state.Restore (text, -1));
    EXPECT_FALSE (state.Restore (text, 0));
    EXPECT_EQ (refreshes, 0);
    EXPECT_EQ (engine->name, "");
}

TEST_F (SavedStateRead, EarlierBuildsPasswordsAreReadAndMovedToTheStore)
{
    using S = CSessionSecrets;
    // The store already holds other values: what the document carries wins.
    ASSERT_TRUE (store->Store (S::kService, S::LegacyOwnerAccount ("old-id"), "stale-owner"));
    // The document below has no "instance", so these accounts are where its passwords would be
    // looked up if it carried none itself.
    ASSERT_TRUE (store->Store (S::kService, S::LegacyRecentAccount ("r1", "First"), "stale-recent"));

    auto engine = NewEngine();
    CSavedState state (*engine, store);
    ASSERT_TRUE (RestoreText (state, R"({"version":1,"id":"old-id","passwordOwner":"doc-owner",)"
                                     R"("passwordClient":"doc-client","recent":[{"session":"First","id":"r1",)"
                                     R"("password":"doc-recent"},{"session":"Second","id":"r2","password":""}]})"));
    EXPECT_EQ (engine->ownerPassword, "doc-owner");
    EXPECT_EQ (engine->clientPassword, "doc-client");
    ASSERT_EQ (engine->recentList.size(), 2u);
    EXPECT_EQ (engine->recentList[0].password, "doc-recent");
    EXPECT_EQ (engine->recentList[1].password, "");

    const auto bytes = SaveBytes (state);
    EXPECT_EQ (bytes.find ("password"), std::string::npos) << bytes;
    // The passwords in the document start with "doc-", so one search finds any that reached the
    // block.
    EXPECT_EQ (bytes.find ("doc-"), std::string::npos) << bytes;
    const auto identity = nlohmann::json::parse (bytes.c_str()).value ("instance", std::string());
    ASSERT_FALSE (identity.empty()) << bytes;
    EXPECT_EQ (store->Lookup (S::kService, S::OwnerAccount (identity)).value_or ("?"), "doc-owner");
    EXPECT_EQ (store->Lookup (S::kService, S::ClientAccount (identity)).value_or ("?"), "doc-client");
    EXPECT_EQ (store->Lookup (S::kService, S::RecentAccount (identity, "r1", "First")).value_or ("?"), "doc-recent");

    // A fresh instance reading the new block gets the passwords back from the store.
    auto fresh = NewEngine();
    CSavedState freshState (*fresh, store);
    // The bytes hold no password and this engine starts without any, so what appears below can
    // have come from the store alone.
    ASSERT_TRUE (freshState.Restore (bytes.data(), static_cast<int> (bytes.size())));
    EXPECT_EQ (fresh->ownerPassword, "doc-owner");
    EXPECT_EQ (fresh->clientPassword, "doc-client");
    ASSERT_EQ (fresh->recentList.size(), 2u);
    EXPECT_EQ (fresh->recentList[0].password, "doc-recent");
    EXPECT_EQ (fresh->recentList[1].password, "");
}

TEST_F (SavedStateRead, WithoutAnyPasswordTheEngineKeepsItsOwn)
{
    auto engine = NewEngine();
    engine->ownerPassword = "typed-owner";
    engine->clientPassword = "typed-client";
    CSavedState state (*engine, store);
    // Nothing is stored for this block, and finding nothing is not the same as finding an empty
    // password: the engine's own two stay. The recent entry is rebuilt from the document, so it
    // has none to keep.
    ASSERT_TRUE (RestoreText (state, R"({"version":1,"id":"nothing-kept","recent":[{"session":"S","id":"I"}]})"));
    EXPECT_EQ (engine->ownerPassword, "typed-owner");
    EXPECT_EQ (engine->clientPassword, "typed-client");
    ASSERT_EQ (engine->recentList.size(), 1u);
    EXPECT_EQ (engine->recentList[0].password, "");
}

TEST_F (SavedStateRead, AClearedPasswordLeavesNoItemBehind)
{
    using S = CSessionSecrets;
    auto engine = NewEngine();
    engine->id = "cleared";
    engine->ownerPassword = "was-set";
    CSavedState state (*engine, store);
    const auto identity = nlohmann::json::parse (SaveBytes (state).c_str()).value ("instance", std::string());
    // Without this check the item's later absence would prove nothing.
    ASSERT_TRUE (store->Lookup (S::kService, S::OwnerAccount (identity)).has_value());

    engine->ownerPassword = "";
    const auto bytes = SaveBytes (state);
    // The identity is kept between the two saves, so the second one deals with the same item and
    // removes it now that the password is empty; a leftover would come back in the restore below.
    EXPECT_FALSE (store->Lookup (S::kService, S::OwnerAccount (identity)).has_value());
    EXPECT_EQ (store->Count(), 0u);

    auto fresh = NewEngine();
    CSavedState freshState (*fresh, store);
    ASSERT_TRUE (freshState.Restore (bytes.data(), static_cast<int> (bytes.size())));
    EXPECT_EQ (fresh->ownerPassword, "");
}

TEST_F (SavedStateRead, WithoutAStorePasswordsAreKeptNowhere)
{
    auto engine = NewEngine();
    FillEngine (*engine);
    // With no store the passwords have nowhere to go: the save must still work, and must not fall
    // back to writing them into the block.
    CSavedState state (*engine, nullptr);
    const auto bytes = SaveBytes (state);
    EXPECT_EQ (bytes.find ("secret"), std::string::npos);

    auto fresh = NewEngine();
    CSavedState freshState (*fresh, nullptr);
    ASSERT_TRUE (freshState.Restore (bytes.data(), static_cast<int> (bytes.size())));
    EXPECT_EQ (fresh->ownerPassword, "");
    // The entry itself survives, just without its password; at() throws on an empty list instead
    // of reading past its end.
    EXPECT_EQ (fresh->recentList.at (0).password, "");
}
