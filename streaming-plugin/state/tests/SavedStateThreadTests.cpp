// Which thread the editor hook runs on when the host saves or restores from elsewhere.
#include "StateTestSupport.h"

#include <testkit/JuceTestSupport.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Records the calls of the editor hook; with `toEngine` it writes a control value into the engine.
struct HookRecorder
{
    // The engine is kept by reference, so it has to outlive the recorder.
    explicit HookRecorder (CTaviskProcess& e) : engine (e) {}

    CSavedState::EditorHook Hook()
    {
        // The hook captures this recorder by address, so each test declares the recorder before
        // the state that holds the hook.
        return [this] (bool toEngine) {
            (toEngine ? pulls : pushes)++;
            // One call without the lock turns the flag false for good. It starts true and stays
            // true if the hook never runs, so tests check a counter beside it.
            onMessageThreadOrLocked = onMessageThreadOrLocked && juce::MessageManager::existsAndIsLockedByCurrentThread();
            if (toEngine)
                engine.name = "from the editor";
        };
    }

    CTaviskProcess& engine;
    std::atomic<int> pulls { 0 }, pushes { 0 };
    std::atomic<bool> onMessageThreadOrLocked { true };
};

} // namespace

using SavedStateThreads = StateFixture;

TEST_F (SavedStateThreads, SaveOnTheMessageThreadPullsTheControlsFirst)
{
    auto engine = NewEngine();
    HookRecorder recorder (*engine);
    CSavedState state (*engine, store);
    state.SetEditorHook (recorder.Hook());
    // The test never sets a name itself, so the text in the bytes proves that the hook ran before
    // the engine was read.
    const auto bytes = SaveBytes (state);
    EXPECT_EQ (recorder.pulls, 1);
    EXPECT_EQ (recorder.pushes, 0);
    EXPECT_NE (bytes.find ("\"name\":\"from the editor\""), std::string::npos) << bytes;
}

TEST_F (SavedStateThreads, SaveOffTheMessageThreadReadsTheControlsUnderTheMessageLock)
{
    auto engine = NewEngine();
    HookRecorder recorder (*engine);
    CSavedState state (*engine, store);
    state.SetEditorHook (recorder.Hook());
    std::string bytes;
    std::atomic<bool> done { false };
    std::thread host ([&] {
        bytes = SaveBytes (state);
        done = true;
    });
    // The saving thread needs the message lock, which it gets only while this loop runs, so the
    // join has to come after it. The flag is set after the bytes are complete.
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return done.load(); }, 10s));
    host.join();
    EXPECT_EQ (recorder.pulls, 1);
    EXPECT_TRUE (recorder.onMessageThreadOrLocked);
    EXPECT_NE (bytes.find ("\"name\":\"from the editor\""), std::string::npos) << bytes;
}

TEST_F (SavedStateThreads, SaveOffTheMessageThreadGivesUpWhenTheMessageThreadIsBusy)
{
    auto engine = NewEngine();
    engine->name = "engine value";
    HookRecorder recorder (*engine);
    CSavedState state (*engine, store);
    state.SetEditorHook (recorder.Hook());
    // Kept short, because the join below blocks until the save stops waiting for the lock.
    state.SetMessageLockTimeout (100);
    std::string bytes;
    std::thread host ([&] { bytes = SaveBytes (state); });
    host.join();   // the message thread is held here and never answers
    EXPECT_EQ (recorder.pulls, 0);
    EXPECT_NE (bytes.find ("\"name\":\"engine value\""), std::string::npos) << bytes;
    testkit::runMessageLoopFor (50ms);   // the abandoned lock request passes harmlessly
    EXPECT_EQ (recorder.pulls, 0);
}

TEST_F (SavedStateThreads, RestoreOffTheMessageThreadPostsTheRefresh)
{
    auto engine = NewEngine();
    HookRecorder recorder (*engine);
    CSavedState state (*engine, store);
    state.SetEditorHook (recorder.Hook());
    bool parsed = false;
    std::thread host ([&] { parsed = RestoreText (state, R"({"version":1,"name":"restored"})"); });
    // The join also orders the access to the plain bool, which the host thread wrote.
    host.join();
    EXPECT_TRUE (parsed);
    EXPECT_EQ (engine->name, "restored");
    // No message loop has run yet, so a push counted here would have come from the host thread.
    EXPECT_EQ (recorder.pushes, 0) << "the refresh waits for the message thread";
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return recorder.pushes == 1; }, 5s));
    EXPECT_TRUE (recorder.onMessageThreadOrLocked);
    EXPECT_EQ (recorder.pulls, 0);
}

TEST_F (SavedStateThreads, APostedRefreshIsDroppedWithTheState)
{
    auto engine = NewEngine();
    HookRecorder recorder (*engine);
    auto state = std::make_unique<CSavedState> (*engine, store);
    state->SetEditorHook (recorder.Hook());
    std::thread host ([&] { RestoreText (*state, R"({"version":1})"); });
    host.join();
    // The refresh is still queued at this point. The recorder and engine stay alive, so a late
    // call would show up in the count.
    state.reset();
    testkit::runMessageLoopFor (50ms);
    EXPECT_EQ (recorder.pushes, 0);
}
