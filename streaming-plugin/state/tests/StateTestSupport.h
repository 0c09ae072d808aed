#pragma once
#include "CSavedState.h"
#include "CTaviskProcess.h"

#include <secretstore/MemorySecretStore.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// An engine with its own bridge folder and no processor, and an in-memory secret store.
class StateFixture : public ::testing::Test
{
protected:
    // A new engine with the constructor's defaults.
    std::unique_ptr<CTaviskProcess> NewEngine();
    // The bytes of one save of `state` into an empty block.
    static std::string SaveBytes (CSavedState& state);
    // Restores `text` (without a zero byte) into `state`.
    static bool RestoreText (CSavedState& state, const std::string& text);
    // Gives `engine` a value other than the default in every saved field.
    static void FillEngine (CTaviskProcess& engine);

    testkit::TempDir dir { "tavisk-state" };
    std::shared_ptr<secretstore::MemorySecretStore> store = std::make_shared<secretstore::MemorySecretStore>();
    int engines = 0;
};
