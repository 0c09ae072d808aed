// The bytes a save writes and what a restore makes of them.
#include "StateTestSupport.h"

#include <nlohmann/json.hpp>

namespace {

// Keys stand in alphabetical order without whitespace, and gains read 1.0 rather than 1. The tests
// compare whole strings, so a new key, a changed default or another number format breaks them.
// There is no "recent" key, as an empty list is left out. The "@" holds the place of the identity,
// which differs between instances.
const std::string kDefaultDocument =
    R"({"id":"","instance":"@","latency":1000,"muteGainIncomingTalkback":1.0,"muteGainLocal":1.0,"muteGainSidechainMix":1.0,)"
    R"("muteGainTalkbackSend":1.0,"muteIncomingTalkback":false,"muteLocal":false,"muteSidechainMix":true,)"
    R"("muteStream":false,"name":"","session":"Session #01","streamType":"opus512","streamTypeTalkback":"opus128",)"
    R"("version":1})";

// The long digits of muteGainSidechainMix are the single-precision 0.1 widened to double; 0.5 and
// 0.25 are exact in both and stay short. The name is expected as plain UTF-8 bytes, with just its
// quotes escaped, and the \x escapes for those bytes are why this is not a raw literal.
const std::string kFullDocument =
    "{\"id\":\"ab12-cd34\",\"instance\":\"@\",\"latency\":250,\"muteGainIncomingTalkback\":0.0,\"muteGainLocal\":0.5,"
    "\"muteGainSidechainMix\":0.10000000149011612,\"muteGainTalkbackSend\":0.25,\"muteIncomingTalkback\":true,"
    "\"muteLocal\":true,\"muteSidechainMix\":false,\"muteStream\":true,\"name\":\"\xc3\x85sa \\\"studio\\\"\","
    "\"recent\":[{\"id\":\"ab12-cd34\",\"session\":\"Mix Review\"},{\"id\":\"zz-9\",\"session\":\"Old one\"}],"
    "\"session\":\"Mix Review\",\"streamType\":\"pcm24\",\"streamTypeTalkback\":\"opus256\",\"version\":1}";

// The golden document with `identity` in the place of its "@".
std::string WithIdentity (std::string golden, const std::string& identity)
{
    // Takes out three characters, the "@" with both its quotes. The document must hold the mark:
    // otherwise find returns npos and replace throws.
    golden.replace (golden.find ("\"@\""), 3, "\"" + identity + "\"");
    // A saved block ends with one zero byte that counts towards its size. Appending the literal
    // "\0" would add nothing, since it reads as an empty C string.
    return golden + std::string (1, '\0');
}

// The instance identity a saved block carries; fails the test when it is not a dashed version-4 UUID.
std::string IdentityOf (const std::string& bytes)
{
    const auto doc = nlohmann::json::parse (bytes.c_str(), nullptr, false);
    const auto identity = doc.value ("instance", std::string());
    EXPECT_EQ (identity.size(), 36u) << bytes;
    for (size_t i = 0; i < identity.size(); ++i)
    {
        const char c = identity[i];
        // The dashes split 36 characters into groups of 8, 4, 4, 4 and 12; the other 32 must be
        // lowercase hex, so uppercase digits fail too.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ (c, '-') << identity;
        else
            EXPECT_TRUE ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << identity;
    }
    EXPECT_EQ (identity.substr (14, 1), "4") << identity;
    return identity;
}

} // namespace

using SavedStateFormat = StateFixture;

TEST_F (SavedStateFormat, DefaultInstanceWritesExactBytes)
{
    auto engine = NewEngine();
    CSavedState state (*engine, store);
    const auto bytes = SaveBytes (state);
    // The identity is taken from the bytes under test, so the comparison pins down everything but
    // its value, whose form IdentityOf has checked.
    EXPECT_EQ (bytes, WithIdentity (kDefaultDocument, IdentityOf (bytes)));
    EXPECT_EQ (store->Count(), 0u) << "no password, no item";
    EXPECT_EQ (SaveBytes (state), bytes) << "the identity is made once and kept";
}

TEST_F (SavedStateFormat, FullInstanceWritesExactBytesWithoutPasswords)
{
    auto engine = NewEngine();
    FillEngine (*engine);
    CSavedState state (*engine, store);
    const auto bytes = SaveBytes (state);
    const auto identity = IdentityOf (bytes);
    EXPECT_EQ (bytes, WithIdentity (kFullDocument, identity));

    using S = CSessionSecrets;
    // The fallback "?" tells a missing item from one stored with an empty value.
    EXPECT_EQ (store->Lookup (S::kService, S::OwnerAccount (identity)).value_or ("?"), "owner-secret");
    EXPECT_EQ (store->Lookup (S::kService, S::ClientAccount (identity)).value_or ("?"), "client-secret");
    EXPECT_EQ (store->Lookup (S::kService, S::RecentAccount (identity, "ab12-cd34", "Mix Review")).value_or ("?"),
               "owner-secret");
    EXPECT_FALSE (store->Lookup (S::kService, S::RecentAccount (identity, "zz-9", "Old one")).has_value());
    // Owner, client and the one recent entry that has a password make three; a second copy under
    // another account would raise the count.
    EXPECT_EQ (store->Count(), 3u) << "nothing under the owned session identifier";
}

TEST_F (SavedStateFormat, SaveAppendsAfterWhatTheBlockHolds)
{
    auto engine = NewEngine();
    CSavedState state (*engine, store);
    juce::MemoryBlock block ("head", 4);
    state.Save (block);
    const std::string bytes (static_cast<const char*> (block.getData()), block.getSize());
    ASSERT_EQ (bytes.substr (0, 4), "head");
    EXPECT_EQ (bytes.substr (4), WithIdentity (kDefaultDocument, IdentityOf (bytes.substr (4))));
}

TEST_F (SavedStateFormat, StreamTypeOutsideTheListIsWrittenEmptyAndReadsBackUnchanged)
{
    auto engine = NewEngine();
    // Neither 9 nor -1 is a listed type, so both fields are written as "", which a restore skips:
    // the checks on the fresh engine see its own defaults, not the values set here.
    engine->wanted.streamType = static_cast<EStreamType> (9);
    engine->wanted.talkbackStreamType = static_cast<EStreamType> (-1);
    CSavedState state (*engine, store);
    const auto bytes = SaveBytes (state);
    const auto doc = nlohmann::json::parse (bytes.c_str());
    EXPECT_EQ (doc["streamType"], "");
    EXPECT_EQ (doc["streamTypeTalkback"], "");

    auto fresh = NewEngine();
    CSavedState freshState (*fresh, store);
    ASSERT_TRUE (freshState.Restore (bytes.data(), static_cast<int> (bytes.size())));
    EXPECT_EQ (fresh->wanted.streamType.get(), EStreamType::opus512);
    EXPECT_EQ (fresh->wanted.talkbackStreamType.get(), EStreamType::opus128);
}

TEST_F (SavedStateFormat, RoundTripIntoAFreshEngine)
{
    auto engine = NewEngine();
    FillEngine (*engine);
    CSavedState state (*engine, store);
    const auto bytes = SaveBytes (state);

    auto fresh = NewEngine();
    // These five fields get values of their own before the restore, so that a restore that
    // overwrote or reset them would show in the last checks.
    fresh->talkbackSendEnabled = true;
    fresh->clientId = "joined-id";
    fresh->wanted.sampleRate = 48000.0;
    fresh->wanted.mainChannels = 2;
    fresh->wanted.blockSize = 256;
    CSavedState freshState (*fresh, store);
    ASSERT_TRUE (freshState.Restore (bytes.data(), static_cast<int> (bytes.size())));

    EXPECT_EQ (fresh->name, engine->name);
    EXPECT_EQ (fresh->sessionName, "Mix Review");
    EXPECT_EQ (fresh->id, "ab12-cd34");
    EXPECT_EQ (fresh->ownerPassword, "owner-secret");
    EXPECT_EQ (fresh->clientPassword, "client-secret");
    EXPECT_TRUE (fresh->muteLocal);
    EXPECT_TRUE (fresh->muteStream);
    EXPECT_FALSE (fresh->muteSidechainMix);
    EXPECT_TRUE (fresh->muteIncomingTalkback);
    EXPECT_EQ (fresh->muteGainLocal.load(), 0.5f);
    EXPECT_EQ (fresh->muteGainTalkbackSend.load(), 0.25f);
    // Exact equality holds because the full digits in the block narrow back to the same float.
    EXPECT_EQ (fresh->muteGainSidechainMix.load(), 0.1f);
    EXPECT_EQ (fresh->muteGainIncomingTalkback.load(), 0.0f);
    EXPECT_EQ (fresh->wanted.streamType.get(), EStreamType::pcm24);
    EXPECT_EQ (fresh->wanted.talkbackStreamType.get(), EStreamType::opus256);
    EXPECT_EQ (fresh->wanted.latencyMs.get(), 250);
    EXPECT_EQ (fresh->recentList, engine->recentList);

    // Not part of the saved state.
    EXPECT_TRUE (fresh->talkbackSendEnabled);
    EXPECT_EQ (fresh->clientId, "joined-id");
    EXPECT_EQ (fresh->wanted.sampleRate.get(), 48000.0);
    EXPECT_EQ (fresh->wanted.mainChannels.get(), 2);
    EXPECT_EQ (fresh->wanted.blockSize.get(), 256);
    EXPECT_EQ (fresh->GetSession().GetState(), 0) << "restoring never connects";

    // Equal bytes include the identity, so the restored state has taken over the block's instead
    // of making its own, and its saves go on using the same store items.
    EXPECT_EQ (SaveBytes (freshState), bytes) << "the restored engine saves the same bytes";
}

TEST_F (SavedStateFormat, EmptyRecentListWritesNoKeyAndReadingItEmptiesTheList)
{
    auto engine = NewEngine();
    CSavedState state (*engine, store);
    const auto bytes = SaveBytes (state);
    EXPECT_EQ (bytes.find ("\"recent\""), std::string::npos);

    auto other = NewEngine();
    other->recentList = { { "a", "b", "c" } };
    CSavedState otherState (*other, store);
    ASSERT_TRUE (otherState.Restore (bytes.data(), static_cast<int> (bytes.size())));
    EXPECT_TRUE (other->recentList.empty());
}

TEST_F (SavedStateFormat, NegativeLatencyIsWrittenAsZeroSoTheBlockStaysReadable)
{
    auto engine = NewEngine();
    engine->wanted.latencyMs = -5;
    CSavedState state (*engine, store);
    const auto bytes = SaveBytes (state);
    EXPECT_NE (bytes.find ("\"latency\":0,"), std::string::npos) << bytes;

    auto fresh = NewEngine();
    CSavedState freshState (*fresh, store);
    ASSERT_TRUE (freshState.Restore (bytes.data(), static_cast<int> (bytes.size())));
    // A fresh engine starts at 1000, so 0 proves the value was read; a written -5 would have been
    // skipped by the reader.
    EXPECT_EQ (fresh->wanted.latencyMs.get(), 0);
}
