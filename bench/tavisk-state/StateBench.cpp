// Saving and restoring the session state of an instance with a full recent list (20 entries, each
// with a password in the in-memory secret store), beside the bare JSON work on the same document.
#include "CSavedState.h"

#include <secretstore/MemorySecretStore.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace {

constexpr int kRecentEntries = 20;

// One engine for every benchmark: building one starts threads.
struct Rig
{
    Rig()
    {
        VideoBridgeSettings settings;
        settings.folder = "/tmp/tavisk-state-bench-";
        settings.infoFile = "/tmp/tavisk-state-bench-info";
        settings.launchCommand = { "/bin/true" };
        engine = std::make_unique<CTaviskProcess> (nullptr, settings);
        engine->name = "Studio A";
        engine->sessionName = "Mix Review";
        engine->id = "ab12-cd34-ef56";
        engine->ownerPassword = "owner-secret";
        engine->clientPassword = "client-secret";
        for (int i = 0; i < kRecentEntries; ++i)
            engine->recentList.push_back ({ "Session number " + juce::String (i), "id-" + juce::String (1000 + i),
                                            "password-" + juce::String (i) });
        state = std::make_unique<CSavedState> (*engine, store);
        state->Save (block);
    }

    std::shared_ptr<secretstore::MemorySecretStore> store = std::make_shared<secretstore::MemorySecretStore>();
    std::unique_ptr<CTaviskProcess> engine;
    std::unique_ptr<CSavedState> state;
    juce::MemoryBlock block;
};

Rig& TheRig()
{
    static Rig rig;
    return rig;
}

void BM_StateSave (benchmark::State& s)
{
    auto& rig = TheRig();
    for (auto _ : s)
    {
        juce::MemoryBlock block;
        rig.state->Save (block);
        benchmark::DoNotOptimize (block.getData());
    }
}
BENCHMARK (BM_StateSave);

void BM_StateRestore (benchmark::State& s)
{
    auto& rig = TheRig();
    for (auto _ : s)
        benchmark::DoNotOptimize (rig.state->Restore (rig.block.getData(), static_cast<int> (rig.block.getSize())));
}
BENCHMARK (BM_StateRestore);

// Baselines: serialising and parsing the same document with nothing else.
void BM_BaselineJsonDump (benchmark::State& s)
{
    auto& rig = TheRig();
    const auto doc = nlohmann::json::parse (static_cast<const char*> (rig.block.getData()));
    for (auto _ : s)
        benchmark::DoNotOptimize (doc.dump());
}
BENCHMARK (BM_BaselineJsonDump);

void BM_BaselineJsonParse (benchmark::State& s)
{
    auto& rig = TheRig();
    const char* text = static_cast<const char*> (rig.block.getData());
    for (auto _ : s)
        benchmark::DoNotOptimize (nlohmann::json::parse (text));
}
BENCHMARK (BM_BaselineJsonParse);

} // namespace

BENCHMARK_MAIN();
