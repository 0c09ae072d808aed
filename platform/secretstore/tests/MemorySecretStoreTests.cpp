/*
 * Exercises the in-memory store through its public calls, each test on a fresh instance. Where a
 * value is expected, value_or ("?") turns a missing item into a plain mismatch instead of
 * undefined behaviour or an exception.
 */
#include "secretstore/MemorySecretStore.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using secretstore::MemorySecretStore;

TEST (MemorySecretStore, StoresLooksUpReplacesAndRemovesOneItem)
{
    MemorySecretStore store;
    EXPECT_FALSE (store.Lookup ("svc", "acct").has_value());
    EXPECT_TRUE (store.Remove ("svc", "acct")) << "removing an absent item leaves none: success";

    ASSERT_TRUE (store.Store ("svc", "acct", "first"));
    EXPECT_EQ (store.Lookup ("svc", "acct").value_or ("?"), "first");
    ASSERT_TRUE (store.Store ("svc", "acct", "second"));
    EXPECT_EQ (store.Lookup ("svc", "acct").value_or ("?"), "second");
    // The second Store replaced the first item, so one is held, not two.
    EXPECT_EQ (store.Count(), 1u);

    ASSERT_TRUE (store.Store ("svc", "other", ""));
    EXPECT_EQ (store.Lookup ("svc", "other").value_or ("?"), "") << "an empty secret is still an item";

    EXPECT_TRUE (store.Remove ("svc", "acct"));
    EXPECT_FALSE (store.Lookup ("svc", "acct").has_value());
    EXPECT_EQ (store.Count(), 1u);
}

TEST (MemorySecretStore, ServiceAndAccountBothNameTheItem)
{
    MemorySecretStore store;
    ASSERT_TRUE (store.Store ("a", "b", "1"));
    ASSERT_TRUE (store.Store ("ab", "", "2"));
    // Same two names as the first item in opposite roles: a key that ignored their order would
    // overwrite "1" with "3".
    ASSERT_TRUE (store.Store ("b", "a", "3"));
    EXPECT_EQ (store.Lookup ("a", "b").value_or ("?"), "1");
    EXPECT_EQ (store.Lookup ("ab", "").value_or ("?"), "2");
    EXPECT_EQ (store.Lookup ("b", "a").value_or ("?"), "3");
    EXPECT_FALSE (store.Lookup ("a", "").has_value());
}

TEST (MemorySecretStore, SecretsKeepEveryByte)
{
    MemorySecretStore store;
    // The explicit length of 6 is needed because a string built from the literal alone would stop
    // at the zero byte, after one character.
    const std::string secret ("p\0w\xc3\xa9\xff", 6);
    ASSERT_TRUE (store.Store ("svc", "acct", secret));
    EXPECT_EQ (store.Lookup ("svc", "acct").value_or ("?"), secret);
}

// Each thread writes only its own account while reading its neighbour's, thread 3 wrapping round
// to account 0. The end state is therefore fixed, although the reads in between may find anything.
TEST (MemorySecretStore, ManyThreadsUseOneStore)
{
    MemorySecretStore store;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&store, t] {
            const std::string account = "acct" + std::to_string (t);
            for (int i = 0; i < 500; ++i)
            {
                store.Store ("svc", account, std::to_string (i));
                store.Lookup ("svc", "acct" + std::to_string ((t + 1) % 4));
                if (i % 7 == 0)
                    store.Remove ("svc", account);
            }
            // Stored after the loop, so neither a number nor one of the removals can be what is
            // left.
            store.Store ("svc", account, "last");
        });
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ (store.Lookup ("svc", "acct" + std::to_string (t)).value_or ("?"), "last");
}
