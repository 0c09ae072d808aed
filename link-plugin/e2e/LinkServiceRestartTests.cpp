// The link service ends under running Dovrin VST3s (real library and service, TestPluginHost
// processes): a service runs again within seconds, every sender registers a fresh record with
// it while the receiver keeps playing, the holder of a contested source keeps it, and a sender
// whose subscription the publisher dropped for its backlog registers again.
#include "processor/LinkProcessHelper.h"

#include "LinkServiceFixture.h"
#include "testkit/ChildProcess.h"
#include "testkit/ScopedEnvironment.h"
#include "testkit/Wait.h"

#include <TolvaneLinkAPI.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <optional>
#include <regex>
#include <signal.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The sender's track identifier in its last state report, empty before it has one.
std::string trackIdOf (const std::string& output)
{
    std::string value;
    const std::regex field (R"re("trackid":"([^"]*)")re");
    for (std::sregex_iterator it (output.begin(), output.end(), field), end; it != end; ++it)
        value = (*it)[1];
    return value;
}

// The received levels of every report from `from` (a position in the output) on.
std::vector<float> levelsFrom (const std::string& output, std::size_t from)
{
    std::vector<float> levels;
    const auto tail = output.substr (std::min (from, output.size()));
    const std::regex line (R"(out_rms=(\S+))");
    for (std::sregex_iterator it (tail.begin(), tail.end(), line), end; it != end; ++it)
        levels.push_back (std::stof ((*it)[1]));
    return levels;
}

// Time left until `until`, none when it has passed.
std::chrono::milliseconds leftUntil (Clock::time_point until)
{
    return std::max (std::chrono::duration_cast<std::chrono::milliseconds> (until - Clock::now()), 0ms);
}

std::size_t occurrences (const std::string& text, const std::string& part, std::size_t from = 0)
{
    std::size_t n = 0;
    for (auto at = text.find (part, from); at != std::string::npos; at = text.find (part, at + 1))
        ++n;
    return n;
}

// The test's own client of the link library, for what only the service knows. Each question
// makes a handle of its own: a handle of a service that has gone away answers nothing.
class LinkLibrary
{
public:
    LinkLibrary() : library (dlopen (TOLVANE_LINK_API_LIBRARY, RTLD_NOW | RTLD_LOCAL))
    {
        if (library == nullptr)
            return;
        initialize = reinterpret_cast<decltype (initialize)> (dlsym (library, "TolvaneLinkAPI_Initialize"));
        uninitialize = reinterpret_cast<decltype (uninitialize)> (dlsym (library, "TolvaneLinkAPI_Uninitialize"));
        updateOne = reinterpret_cast<decltype (updateOne)> (dlsym (library, "TolvaneLinkAPI_UpdateTrackInfo"));
        updateMany = reinterpret_cast<decltype (updateMany)> (dlsym (library, "TolvaneLinkAPI_UpdateTrackInfos"));
        list = reinterpret_cast<decltype (list)> (dlsym (library, "TolvaneLinkAPI_GetTrackInfos"));
        destroy = reinterpret_cast<decltype (destroy)> (dlsym (library, "TolvaneLinkAPI_DestroyTrackInfos"));
    }
    ~LinkLibrary()
    {
        if (library != nullptr)
            dlclose (library);
    }
    bool loaded() const { return initialize && uninitialize && updateOne && updateMany && list && destroy; }

    // The identifiers of the DAW tracks that the service of the socket folder lists, or nothing
    // when no service answers.
    std::optional<std::vector<std::string>> trackIds()
    {
        TolvaneLinkAPIHandle handle = nullptr;
        if (initialize (&handle, &ignore, nullptr) != 0)
            return std::nullopt;
        int count = 0;
        TrackInfo_t* tracks = nullptr;
        std::optional<std::vector<std::string>> ids;
        if (list (handle, &count, &tracks) == 0)
        {
            ids.emplace();
            for (int i = 0; i < count; ++i)
                if (tracks[i].clientType == 1)
                    ids->push_back (tracks[i].uuid);
            if (tracks != nullptr)
                destroy (handle, &tracks);
        }
        TrackInfo_t none {};
        uninitialize (&handle, &none);
        return ids;
    }

    // Sends `calls` updates of `perCall` copies of an application record, each heard by this
    // client before the next goes: `calls` * `perCall` broadcasts to every subscriber (a call
    // stays below what the service's broadcast queue holds).
    bool flood (int calls, int perCall)
    {
        TolvaneLinkAPIHandle handle = nullptr;
        heard = 0;
        if (initialize (&handle, &count, this) != 0)
            return false;
        TrackInfo_t application {};
        application.clientType = 2;
        std::strcpy (application.hostName, "Studio");
        std::strcpy (application.trackName, "App");
        std::strcpy (application.applicationName, "DOVRIN");
        std::strcpy (application.uuid, "flood-app");
        application.applicationAttached = true;
        application.offset = 11;
        application.pluginWrapperType = -1;
        application.dawType = -1;
        bool sent = updateOne (handle, &application) == 0;
        std::vector<TrackInfo_t> many (static_cast<std::size_t> (perCall), application);
        for (int i = 0; sent && i < calls; ++i)
        {
            const long expected = heard.load() + perCall;
            sent = updateMany (handle, perCall, many.data()) == 0
                && testkit::waitUntil ([&] { return heard.load() >= expected; }, 30s);
        }
        uninitialize (&handle, &application);
        return sent;
    }

private:
    static void ignore (void*, int32_t, int32_t, int64_t) {}
    static void count (void* self, int32_t, int32_t, int64_t) { ++static_cast<LinkLibrary*> (self)->heard; }

    void* library;
    decltype (&TolvaneLinkAPI_Initialize) initialize = nullptr;
    decltype (&TolvaneLinkAPI_Uninitialize) uninitialize = nullptr;
    decltype (&TolvaneLinkAPI_UpdateTrackInfo) updateOne = nullptr;
    decltype (&TolvaneLinkAPI_UpdateTrackInfos) updateMany = nullptr;
    decltype (&TolvaneLinkAPI_GetTrackInfos) list = nullptr;
    decltype (&TolvaneLinkAPI_DestroyTrackInfos) destroy = nullptr;
    std::atomic<long> heard { 0 };
};

class LinkServiceRestart : public LinkServiceFixture
{
protected:
    LinkServiceRestart() : LinkServiceFixture ("link_restart", 100, 60) {}

    void SetUp() override
    {
        LinkServiceFixture::SetUp();
        ASSERT_TRUE (library.loaded());
        // The plug-ins, and a service started by hand, start or stay only when no service of
        // this user runs by that name: one that this run did not start (the user's own, another
        // checkout's run) would keep them from it. One that a test left behind is a fault of the suite.
        if (PosixLinkProcessHelper().isProcessRunning ("TolvaneLinkService"))
        {
            ASSERT_TRUE (suiteServices().empty()) << "a link service started by a test still runs:" << describe (suiteServices());
            GTEST_SKIP() << "a link service that this run did not start runs already:" << describe (othersServices())
                         << " the plug-ins would rightly start none";
        }
    }

    void startService (testkit::ChildProcess& service)
    {
        ASSERT_TRUE (service.start ({ testkit::programPath ("TolvaneLinkService") }, environment()));
        ASSERT_TRUE (service.waitForOutput ("Press Ctrl + C to exit", 10s));
    }

    // Waits until `sender` reports a track identifier other than `old`; returns it.
    static std::string newTrackId (testkit::ChildProcess& sender, const std::string& old, Clock::time_point until)
    {
        std::string id;
        testkit::waitUntil ([&] {
            id = trackIdOf (sender.readOutput());
            return ! id.empty() && id != old;
        }, leftUntil (until), 20ms);
        return id != old ? id : std::string();
    }

    // Waits until `receiver` plays a sender of amplitude 0.5 (rms 0.3536).
    static bool hearsTheFirstSender (testkit::ChildProcess& receiver)
    {
        return testkit::waitUntil ([&] {
            const auto levels = levelsFrom (receiver.readOutput(), 0);
            return ! levels.empty() && std::abs (levels.back() - 0.3536f) < 0.01f;
        }, 10s);
    }

    // Kills `service` at once and reaps it; returns when.
    static Clock::time_point kill (testkit::ChildProcess& service)
    {
        const auto at = Clock::now();
        service.kill (SIGKILL);
        EXPECT_EQ (service.waitForExit (5s), 128 + SIGKILL);
        return at;
    }

    testkit::ScopedEnvironment socketFolder { "TOLVANE_LINK_SOCKET_DIR", sockets };
    LinkLibrary library;
};

TEST_F (LinkServiceRestart, AKilledServiceRunsAgainAndTheSenderRegistersAFreshTrackWhileTheReceiverPlays)
{
    testkit::ChildProcess service, sender, receiver;
    startService (service);
    ASSERT_TRUE (sender.start (host ("send", { "--amplitude", "0.5" }), environment()));
    ASSERT_TRUE (receiver.start (host ("receive", { "--signal", "silence" }), environment()));
    const auto before = newTrackId (sender, "", Clock::now() + 10s);
    ASSERT_FALSE (before.empty()) << sender.readOutput();
    ASSERT_TRUE (hearsTheFirstSender (receiver)) << receiver.readOutput();
    const auto heardFrom = receiver.readOutput().size();

    const auto killedAt = kill (service);
    EXPECT_TRUE (testkit::waitUntil ([&] { return ! servicesServing (sockets).empty(); }, leftUntil (killedAt + 3s), 20ms))
        << "no service within 3 s";
    const auto after = newTrackId (sender, before, killedAt + 3s);
    EXPECT_FALSE (after.empty()) << "no fresh track within 3 s:\n" << sender.readOutput();
    ASSERT_TRUE (testkit::waitUntil ([&] { return ! after.empty() && library.trackIds() == std::vector<std::string> { after }; }, 5s))
        << "the new service lists " << ::testing::PrintToString (library.trackIds());
    EXPECT_EQ (servicesServing (sockets).size(), 1u);

    // The receiver made a new handle of its own, and heard the sender all along.
    EXPECT_TRUE (testkit::waitUntil ([&] { return receiver.readOutput().find ("new link handle") != std::string::npos; }, 3s));
    const auto heardUntil = Clock::now() + 1s;
    testkit::waitUntil ([&] { return Clock::now() >= heardUntil; }, 2s);
    const auto levels = levelsFrom (receiver.readOutput(), heardFrom);
    EXPECT_GE (levels.size(), 15u);
    for (const auto level : levels)
        EXPECT_GT (level, 0.3f) << receiver.readOutput().substr (heardFrom);
}

TEST_F (LinkServiceRestart, AServiceStoppedAndStartedByHandGetsEveryTrackBack)
{
    testkit::ChildProcess service, first, second;
    startService (service);
    ASSERT_TRUE (first.start (host ("send", {}), environment()));
    ASSERT_TRUE (second.start (host ("send", { "--link-source", "6", "--tone", "1000" }), environment()));
    const auto firstBefore = newTrackId (first, "", Clock::now() + 10s);
    const auto secondBefore = newTrackId (second, "", Clock::now() + 10s);
    ASSERT_FALSE (firstBefore.empty()) << first.readOutput();
    ASSERT_FALSE (secondBefore.empty()) << second.readOutput();

    // Ctrl+C, and a new service started by hand at once (if a plug-in was quicker, the one
    // started by hand finds it and leaves).
    service.kill (SIGINT);
    ASSERT_EQ (service.waitForExit (5s), 128 + SIGINT);
    testkit::ChildProcess byHand;
    ASSERT_TRUE (byHand.start ({ testkit::programPath ("TolvaneLinkService") }, environment()));

    const auto firstAfter = newTrackId (first, firstBefore, Clock::now() + 10s);
    const auto secondAfter = newTrackId (second, secondBefore, Clock::now() + 10s);
    EXPECT_FALSE (firstAfter.empty()) << first.readOutput();
    EXPECT_FALSE (secondAfter.empty()) << second.readOutput();
    std::vector<std::string> expected { firstAfter, secondAfter };
    std::sort (expected.begin(), expected.end());
    std::optional<std::vector<std::string>> listed;
    EXPECT_TRUE (testkit::waitUntil ([&] {
        listed = library.trackIds();
        if (listed)
            std::sort (listed->begin(), listed->end());
        return listed == expected;
    }, 5s)) << ::testing::PrintToString (listed);
    EXPECT_EQ (servicesServing (sockets).size(), 1u);
}

TEST_F (LinkServiceRestart, TheHolderOfAContestedSourceKeepsItAcrossARestart)
{
    testkit::ChildProcess service, holder, refused, receiver;
    startService (service);
    ASSERT_TRUE (holder.start (host ("send", { "--amplitude", "0.5" }), environment()));
    const auto before = newTrackId (holder, "", Clock::now() + 10s);
    ASSERT_FALSE (before.empty()) << holder.readOutput();
    ASSERT_TRUE (refused.start (host ("send", { "--amplitude", "0.25", "--tone", "1000" }), environment()));
    ASSERT_TRUE (receiver.start (host ("receive", { "--signal", "silence" }), environment()));
    ASSERT_TRUE (testkit::waitUntil ([&] { return refused.readOutput().find ("UpdateConnection(5) 3 -> -18") != std::string::npos; }, 10s))
        << refused.readOutput();
    ASSERT_TRUE (hearsTheFirstSender (receiver)) << receiver.readOutput();

    // Both registries are empty after the restart, and both DAWs hear of it at once.
    const auto refusedFrom = refused.readOutput().size();
    const auto killedAt = kill (service);
    const auto after = newTrackId (holder, before, killedAt + 5s);
    EXPECT_FALSE (after.empty()) << holder.readOutput();

    // The refused DAW tries again once the holder had its time, and is refused again.
    EXPECT_TRUE (testkit::waitUntil ([&] { return occurrences (refused.readOutput(), "UpdateConnection(5) 3 -> -18", refusedFrom) > 0; }, 10s))
        << refused.readOutput().substr (refusedFrom);
    EXPECT_EQ (trackIdOf (refused.readOutput()), "");
    EXPECT_EQ (library.trackIds(), std::optional<std::vector<std::string>> (std::vector<std::string> { after }));
    const auto levels = levelsFrom (receiver.readOutput(), 0);
    ASSERT_FALSE (levels.empty());
    EXPECT_NEAR (levels.back(), 0.3536f, 0.01f) << "the receiver plays another sender";
}

TEST_F (LinkServiceRestart, ASenderThePublisherDroppedForItsBacklogRegistersAgain)
{
    // The plug-in starts the service: its output goes to its log, so no pipe of ours holds it back.
    testkit::ChildProcess sender;
    ASSERT_TRUE (sender.start (host ("send", {}), environment()));
    const auto before = newTrackId (sender, "", Clock::now() + 15s);
    ASSERT_FALSE (before.empty()) << sender.readOutput();
    const auto services = servicesServing (sockets);
    ASSERT_EQ (services.size(), 1u);

    // The sender stops reading while others make the service broadcast far more than the
    // publisher keeps for one subscriber: the publisher drops it and the service closes its track.
    sender.kill (SIGSTOP);
    struct Continue
    {
        testkit::ChildProcess& process;
        ~Continue() { process.kill (SIGCONT); }
    } resume { sender };
    ::testing::internal::CaptureStdout();   // the library prints every broadcast it receives
    const bool flooded = library.flood (24, 5000);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE (flooded);
    ASSERT_TRUE (testkit::waitUntil ([&] {
        const auto ids = library.trackIds();
        return ids && std::find (ids->begin(), ids->end(), before) == ids->end();
    }, 10s)) << "the stopped sender's track is still listed";
    sender.kill (SIGCONT);

    // Reading again, it learns that it was dropped and registers a fresh track with the same service.
    const auto after = newTrackId (sender, before, Clock::now() + 10s);
    ASSERT_FALSE (after.empty()) << sender.readOutput();
    EXPECT_EQ (library.trackIds(), std::optional<std::vector<std::string>> (std::vector<std::string> { after }));
    EXPECT_EQ (servicesServing (sockets), services);
}

TEST_F (LinkServiceRestart, ASenderMadeWhileAnEndingServiceStillRunsIsBoundOnceOneIsReachable)
{
    // The socket folder goes under a running service, which ends within a second of noticing; a
    // sender started in that second finds it running by name but cannot reach it. The service is
    // held stopped so that the sender surely starts in that window.
    testkit::ChildProcess service, sender;
    startService (service);
    service.kill (SIGSTOP);
    std::error_code removed;
    std::filesystem::remove_all (sockets, removed);
    ASSERT_FALSE (removed) << removed.message();
    ASSERT_TRUE (sender.start (host ("send", {}), environment()));
    ASSERT_TRUE (testkit::waitUntil ([&] { return sender.readOutput().find ("link library not bound: initialisation failed") != std::string::npos; }, 15s))
        << sender.readOutput();
    service.kill (SIGCONT);
    EXPECT_EQ (service.waitForExit (5s), 0) << service.readError();

    // The sender starts a service of its own; once one answers, the sender has its track there.
    std::optional<std::vector<std::string>> listed;
    ASSERT_TRUE (testkit::waitUntil ([&] { return (listed = library.trackIds()).has_value(); }, 20s, 50ms))
        << "no service answers:\n" << sender.readOutput();
    const auto reachable = Clock::now();
    const auto id = newTrackId (sender, "", reachable + 8s);
    EXPECT_FALSE (id.empty()) << sender.readOutput();
    EXPECT_TRUE (testkit::waitUntil ([&] { return library.trackIds() == std::vector<std::string> { id }; }, 5s));
    EXPECT_EQ (servicesServing (sockets).size(), 1u);
}

} // namespace
