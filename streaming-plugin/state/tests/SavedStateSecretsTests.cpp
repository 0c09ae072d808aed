// Whose passwords a restore finds: every project's instance keeps its own, whatever session
// identifier it owns, and blocks of earlier builds find theirs where those builds kept them.
#include "StateTestSupport.h"

#include <nlohmann/json.hpp>

namespace {

struct Passwords
{
    juce::String owner, client, recent;
};

} // namespace

class SavedStateSecrets : public StateFixture
{
protected:
    // Saves a fresh instance with these passwords (and one recent session "Shared"/"s-1"), as a
    // project that never started a session (empty "id").
    std::string SaveFreshProject (const Passwords& p, const juce::String& ownedId = {})
    {
        auto engine = NewEngine();
        engine->id = ownedId;
        engine->ownerPassword = p.owner;
        engine->clientPassword = p.client;
        engine->recentList = { { "Shared", "s-1", p.recent } };
        CSavedState state (*engine, store);
        return SaveBytes (state);
    }

    // What a fresh instance restoring `bytes` ends up with.
    Passwords Reopen (const std::string& bytes)
    {
        auto engine = NewEngine();
        CSavedState state (*engine, store);
        EXPECT_TRUE (state.Restore (bytes.data(), static_cast<int> (bytes.size())));
        return { engine->ownerPassword, engine->clientPassword,
                 engine->recentList.empty() ? juce::String ("none") : engine->recentList[0].password };
    }
};

TEST_F (SavedStateSecrets, TwoFreshProjectsNeverSeeEachOthersPasswords)
{
    const auto a = SaveFreshProject ({ "a-owner", "a-client", "a-recent" });
    // B never set a password: saving it must not delete A's, nor may B find A's.
    const auto b = SaveFreshProject ({});

    const auto reopenedA = Reopen (a);
    EXPECT_EQ (reopenedA.owner, "a-owner");
    EXPECT_EQ (reopenedA.client, "a-client");
    EXPECT_EQ (reopenedA.recent, "a-recent");
    const auto reopenedB = Reopen (b);
    EXPECT_EQ (reopenedB.owner, "") << "project B restored project A's owner password";
    EXPECT_EQ (reopenedB.client, "");
    EXPECT_EQ (reopenedB.recent, "");

    // Two projects with passwords of their own, both owning the same session: each keeps its own.
    const auto c = SaveFreshProject ({ "c-owner", "", "c-recent" }, "same-id");
    const auto d = SaveFreshProject ({ "d-owner", "d-client", "" }, "same-id");
    EXPECT_EQ (Reopen (c).owner, "c-owner");
    EXPECT_EQ (Reopen (c).client, "");
    EXPECT_EQ (Reopen (c).recent, "c-recent");
    EXPECT_EQ (Reopen (d).owner, "d-owner");
    EXPECT_EQ (Reopen (d).recent, "");
}

TEST_F (SavedStateSecrets, ClearingOneProjectsPasswordKeepsTheOthers)
{
    auto engineA = NewEngine();
    engineA->ownerPassword = "a-owner";
    CSavedState stateA (*engineA, store);
    const auto a = SaveBytes (stateA);

    auto engineB = NewEngine();
    engineB->ownerPassword = "b-owner";
    CSavedState stateB (*engineB, store);
    SaveBytes (stateB);
    engineB->ownerPassword = "";
    const auto b = SaveBytes (stateB);

    EXPECT_EQ (Reopen (a).owner, "a-owner") << "clearing B's password deleted A's";
    EXPECT_EQ (Reopen (b).owner, "");
}

TEST_F (SavedStateSecrets, BlocksFindTheirPasswordsByIdentityOrWhereEarlierBuildsKeptThem)
{
    using S = CSessionSecrets;
    const std::string known = "6f1c2a9e-0b7d-4c3e-9a51-2d8e4f6a7b90";
    // Items of an earlier build, under the owned session identifier "old-id" and under the empty
    // identifier that every instance without a session used.
    for (const juce::String id : { "old-id", "" })
    {
        ASSERT_TRUE (store->Store (S::kService, S::LegacyOwnerAccount (id), "legacy-owner-" + id.toStdString()));
        ASSERT_TRUE (store->Store (S::kService, S::LegacyClientAccount (id), "legacy-client-" + id.toStdString()));
    }
    ASSERT_TRUE (store->Store (S::kService, S::LegacyRecentAccount ("r", "R"), "legacy-recent"));
    ASSERT_TRUE (store->Store (S::kService, S::OwnerAccount (known), "known-owner"));
    ASSERT_TRUE (store->Store (S::kService, S::RecentAccount (known, "r", "R"), "known-recent"));

    struct Row
    {
        const char* what;
        std::string keys; // the block's keys before "recent"
        Passwords expected;
    };
    const Row rows[] = {
        { "an earlier build's block with its session id", R"("id":"old-id")",
          { "legacy-owner-old-id", "legacy-client-old-id", "legacy-recent" } },
        { "an earlier build's block without a session id", R"("id":"")", { "", "", "" } },
        { "an earlier build's block without an id key", R"("name":"n")", { "", "", "" } },
        { "a block with its identity", R"("id":"old-id","instance":")" + known + "\"", { "known-owner", "", "known-recent" } },
        { "a block with a number for an identity", R"("id":"old-id","instance":42)", { "", "", "" } },
        { "a block with an empty identity", R"("id":"old-id","instance":"")", { "", "", "" } },
        { "a block with a path for an identity", R"("id":"old-id","instance":"../x/y")", { "", "", "" } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto block = R"({"version":1,)" + row.keys + R"(,"recent":[{"session":"R","id":"r"}]})";
        auto engine = NewEngine();
        CSavedState state (*engine, store);
        ASSERT_TRUE (RestoreText (state, block));
        EXPECT_EQ (engine->ownerPassword, row.expected.owner);
        EXPECT_EQ (engine->clientPassword, row.expected.client);
        ASSERT_EQ (engine->recentList.size(), 1u);
        EXPECT_EQ (engine->recentList[0].password, row.expected.recent);

        // The next save carries an identity (the block's, or a new one) and keeps what was found
        // under it, so the saved project reopens with the same passwords.
        const auto saved = SaveBytes (state);
        const auto identity = nlohmann::json::parse (saved.c_str()).value ("instance", std::string());
        EXPECT_TRUE (S::IsIdentity (identity)) << saved;
        if (row.keys.find (known) != std::string::npos)
            EXPECT_EQ (identity, known);
        else
            EXPECT_NE (identity, known);
        const auto reopened = Reopen (saved);
        EXPECT_EQ (reopened.owner, row.expected.owner);
        EXPECT_EQ (reopened.client, row.expected.client);
        EXPECT_EQ (reopened.recent, row.expected.recent);
    }
    // The earlier build's items stay for other copies of that project.
    EXPECT_EQ (store->Lookup (S::kService, S::LegacyOwnerAccount ("old-id")).value_or ("?"), "legacy-owner-old-id");
    EXPECT_EQ (store->Lookup (S::kService, S::LegacyOwnerAccount ("")).value_or ("?"), "legacy-owner-");
    EXPECT_EQ (store->Lookup (S::kService, S::LegacyRecentAccount ("r", "R")).value_or ("?"), "legacy-recent");
}

TEST_F (SavedStateSecrets, RestoringABlockWithoutIdentityGivesTheInstanceANewOne)
{
    auto engine = NewEngine();
    engine->ownerPassword = "first";
    CSavedState state (*engine, store);
    const auto first = SaveBytes (state);
    const auto firstIdentity = nlohmann::json::parse (first.c_str()).value ("instance", std::string());

    // The same instance now loads a block of an earlier build and saves it: its passwords must
    // not land on the items the first block's project reads.
    ASSERT_TRUE (RestoreText (state, R"({"version":1,"id":""})"));
    engine->ownerPassword = "second";
    const auto second = SaveBytes (state);
    EXPECT_NE (nlohmann::json::parse (second.c_str()).value ("instance", std::string()), firstIdentity);
    EXPECT_EQ (Reopen (first).owner, "first");
    EXPECT_EQ (Reopen (second).owner, "second");
}

TEST (SessionSecretsIdentity, NewIdentitiesDifferAndAreAccepted)
{
    const auto a = CSessionSecrets::MakeIdentity();
    const auto b = CSessionSecrets::MakeIdentity();
    EXPECT_NE (a, b);
    EXPECT_TRUE (CSessionSecrets::IsIdentity (a));
    EXPECT_FALSE (CSessionSecrets::IsIdentity (""));
    EXPECT_FALSE (CSessionSecrets::IsIdentity ("a/b"));
    EXPECT_FALSE (CSessionSecrets::IsIdentity ("a:b"));
    EXPECT_FALSE (CSessionSecrets::IsIdentity (std::string (65, 'a')));
    // A recent entry's identifier may hold '/': its length keeps two entries apart.
    EXPECT_NE (CSessionSecrets::RecentAccount (a, "x/y", "z"), CSessionSecrets::RecentAccount (a, "x", "y/z"));
}
