// Binding the link library at run time, against stand-in libraries built beside the tests.
#include "processor/TimerArmer.h"
#include "processor/TolvaneLinkAPIWrapper.h"

#include "FakeLinkControl.h"
#include "testkit/JuceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Shared by the tests of this file, so each test that counts sets it to zero before Load.
std::atomic<int> callbacks { 0 };
void countingCallback (void*, int32_t, int32_t, int64_t) { ++callbacks; }

std::string libraryIn (const char* folder) { return std::string (folder) + "/libTolvaneLinkAPI.so"; }

TEST (LinkBinding, BindsInitialisesAndCallsBackOnce)
{
    FakeLinkControl control (FAKE_LINK_DIR_FULL);
    ASSERT_NE (control.handle, nullptr);
    callbacks = 0;
    {
        TolvaneLinkAPIWrapper api;
        ASSERT_TRUE (api.Load (libraryIn (FAKE_LINK_DIR_FULL), &countingCallback, nullptr)) << api.LastError();
        EXPECT_TRUE (api.IsLoaded());
        EXPECT_EQ (callbacks.load(), 1); // synchronously, inside the initialisation
        EXPECT_EQ (control.openHandles(), 1);

        // The record starts zeroed, so a uuid that is not empty after the add was written by the
        // add.
        TrackInfo_t record {};
        record.clientType = 1;
        record.offset = 3;
        EXPECT_EQ (api.AddTrackInfo (&record), 0);
        EXPECT_STRNE (record.uuid, "");
        std::vector<TrackInfo_t> tracks;
        // A start value that no call here reports, so that the 0 below must have been written by
        // GetTrackInfos.
        int destroyed = 99;
        EXPECT_EQ (api.GetTrackInfos (tracks, destroyed), 0);
        EXPECT_EQ (destroyed, 0);
        ASSERT_EQ (tracks.size(), 1u);
        EXPECT_EQ (tracks[0].offset, 3);
        EXPECT_EQ (api.RemoveTrackInfo (&record), 0);
        // An empty list is a success: the call returns 0 and only the second result carries -3. A
        // caller that took -3 for a failed query would misread a service without tracks.
        EXPECT_EQ (api.GetTrackInfos (tracks, destroyed), 0);
        EXPECT_TRUE (tracks.empty());
        EXPECT_EQ (destroyed, -3); // no array to hand back

        api.Unload (&record);
        EXPECT_FALSE (api.IsLoaded());
        EXPECT_EQ (control.openHandles(), 0);
    }
}

TEST (LinkBinding, FailuresLeaveEveryCallAtFailedToInitializeOrWithoutAHandle)
{
    FakeLinkControl full (FAKE_LINK_DIR_FULL);
    FakeLinkControl missing (FAKE_LINK_DIR_MISSING_EXPORT);
    ASSERT_NE (full.handle, nullptr);
    ASSERT_NE (missing.handle, nullptr);
    ASSERT_EQ (dlsym (missing.handle, "TolvaneLinkAPI_RemoveTrackInfo"), nullptr);

    // A library that has every export but whose Initialize failed (no service answered yet)
    // stays loaded without a handle, so that a later handle can be made: its calls answer -15.
    struct Case { const char* name; std::string path; int initializeResult; const char* error; bool loaded; int calls; };
    // The two codes tell the failures apart: -16 when no library is loaded, -15 when the library
    // is there but has no handle. Only the second state can be mended by a later handle.
    const Case cases[] {
        { "missingExport", libraryIn (FAKE_LINK_DIR_MISSING_EXPORT), 0, "missing export TolvaneLinkAPI_RemoveTrackInfo", false, -16 },
        { "initialize-4", libraryIn (FAKE_LINK_DIR_FULL), -4, "initialisation failed with -4", true, -15 },
        { "missingFile", libraryIn (FAKE_LINK_DIR_NONE), 0, "", false, -16 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Set before Load, which runs the initialisation and so meets this result.
        full.setInitializeResult (c.initializeResult);
        // The counters go on from case to case, so each case compares with its own starting sum.
        // The difference is 1 only for the case that fails with -4; the other two never reach
        // Initialize.
        const int initialisedBefore = missing.initializeCalls() + full.initializeCalls();
        callbacks = 0;

        TolvaneLinkAPIWrapper api;
        EXPECT_FALSE (api.Load (c.path, &countingCallback, nullptr));
        EXPECT_EQ (api.IsLoaded(), c.loaded);
        // A lost handle means a loaded library without a working handle. With nothing loaded the
        // answer is false as well, so false alone does not prove that calls will work.
        EXPECT_EQ (api.IsHandleLost(), c.loaded);
        EXPECT_EQ (api.LibraryPath(), c.loaded ? c.path : std::string());
        EXPECT_NE (api.LastError().find (c.error), std::string::npos) << api.LastError();
        EXPECT_EQ (callbacks.load(), 0);
        // A library lacking an export is never initialised.
        EXPECT_EQ (missing.initializeCalls(), 0);
        EXPECT_EQ (full.initializeCalls() + missing.initializeCalls() - initialisedBefore, c.initializeResult != 0 ? 1 : 0);

        TrackInfo_t record {};
        std::vector<TrackInfo_t> tracks;
        // A failed query must leave this 7 untouched, unlike a query that finds no tracks, which
        // writes -3.
        int destroyed = 7;
        EXPECT_EQ (api.AddTrackInfo (&record), c.calls);
        EXPECT_EQ (api.UpdateTrackInfo (&record), c.calls);
        EXPECT_EQ (api.RemoveTrackInfo (&record), c.calls);
        EXPECT_EQ (api.GetTrackInfos (tracks, destroyed), c.calls);
        EXPECT_EQ (destroyed, 7);
        api.Unload (&record); // harmless when not loaded
        EXPECT_FALSE (api.IsLoaded());
    }
    // Restores the normal result, so that the failure set for one case does not reach later tests
    // that load the same library.
    full.setInitializeResult (0);
    EXPECT_EQ (full.openHandles(), 0);
}

TEST (LinkBinding, ALostHandleIsReplacedWhileTheLibraryStaysLoaded)
{
    FakeLinkControl control (FAKE_LINK_DIR_FULL);
    // Taken straight from the library, so that the test can make a handle without the wrapper
    // knowing of it.
    const auto initialize = reinterpret_cast<decltype (&TolvaneLinkAPI_Initialize)> (dlsym (control.handle, "TolvaneLinkAPI_Initialize"));
    ASSERT_NE (initialize, nullptr);
    callbacks = 0;
    TolvaneLinkAPIWrapper api;
    ASSERT_TRUE (api.Load (libraryIn (FAKE_LINK_DIR_FULL), &countingCallback, nullptr)) << api.LastError();
    TrackInfo_t record {};
    record.clientType = 1;
    record.offset = 3;
    ASSERT_EQ (api.AddTrackInfo (&record), 0);

    // The service goes away: the library says so once, and the next call answers -15.
    control.loseHandles();
    // One callback came from Load and one from the loss. The event alone does not mark the handle
    // as lost; the wrapper learns it from the next call that answers -15, which is why the query
    // below comes before the second check.
    EXPECT_EQ (callbacks.load(), 2);
    EXPECT_FALSE (api.IsHandleLost());
    std::vector<TrackInfo_t> tracks;
    int destroyed = 7;
    EXPECT_EQ (api.GetTrackInfos (tracks, destroyed), -15);
    EXPECT_TRUE (api.IsHandleLost());
    EXPECT_TRUE (api.IsLoaded());

    // A handle made elsewhere (as the recovery worker makes it) takes the lost one's place,
    // which is closed.
    TolvaneLinkAPIHandle fresh = nullptr;
    // The new handle is made while the lost one is still open, hence the count of 2; Adopt closes
    // the old one and brings it back to 1.
    ASSERT_EQ (initialize (&fresh, &countingCallback, nullptr), 0);
    EXPECT_EQ (control.openHandles(), 2);
    EXPECT_TRUE (api.Adopt (fresh, &record));
    EXPECT_FALSE (api.IsHandleLost());
    EXPECT_EQ (control.openHandles(), 1);
    // The record still carries the uuid from its add on the lost handle; clearing it makes the
    // next add a fresh registration.
    std::memset (record.uuid, 0, sizeof (record.uuid));
    EXPECT_EQ (api.AddTrackInfo (&record), 0);
    api.Unload (&record);
    EXPECT_EQ (control.openHandles(), 0);

    // Nothing is taken while not loaded.
    EXPECT_FALSE (api.Adopt (nullptr, &record));
    EXPECT_FALSE (api.IsLoaded());
}

// A one-shot refresh timer armed by library events, as the processor uses it.
struct RefreshTimer : juce::Timer
{
    std::atomic<int> runs { 0 };
    TimerArmer armer { *this, 100 };
    void timerCallback() override
    {
        // A JUCE timer repeats until it is stopped, so this makes each arming give a single run.
        stopTimer();
        ++runs;
    }
    // May run on the library's thread, so it only arms the timer and leaves the work to
    // timerCallback on the message thread.
    static void callback (void* userData, int32_t, int32_t, int64_t) { static_cast<RefreshTimer*> (userData)->armer.arm(); }
};

TEST (LinkBinding, TenEventsWithin50msGiveOneRefresh)
{
    FakeLinkControl control (FAKE_LINK_DIR_FULL);
    // Declared before the wrapper and so destroyed after it: the library holds a pointer to this
    // timer as its user data.
    RefreshTimer timer;
    TolvaneLinkAPIWrapper api;
    ASSERT_TRUE (api.Load (libraryIn (FAKE_LINK_DIR_FULL), &RefreshTimer::callback, &timer));
    // The event from the initialisation has to be used up first, or its refresh could merge with
    // those of the ten events and spoil the count.
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return timer.runs.load() == 1; }, 2s)); // the initial event

    // Ten events 4 ms apart take about 40 ms, well under the 100 ms delay. The join also blocks
    // the message thread meanwhile, so no refresh can run between two events.
    std::thread library ([&] {
        for (int i = 0; i < 10; ++i)
        {
            control.broadcast (3);
            std::this_thread::sleep_for (4ms);
        }
    });
    library.join();
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return timer.runs.load() == 2; }, 2s));
    // The wait above ends at the second run; these 300 ms, three times the delay, give a surplus
    // refresh time to show up.
    testkit::runMessageLoopFor (300ms);
    EXPECT_EQ (timer.runs.load(), 2);
    TrackInfo_t record {};
    api.Unload (&record);
}

} // namespace
