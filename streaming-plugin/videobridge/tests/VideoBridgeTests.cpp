/*
 * Runs a CExternalVideoApp bridge against a FakeCompanionApp, or a launched application, over a
 * pair of named pipes in the test's folder. OnUpdateState (true, ...) makes the pipes, writes
 * their common name to the info file and launches the application; commands then queue until the
 * application reports its connection. Incoming messages are handled while the test thread merely
 * sleeps, but loads reported from another thread and relaunches need the message loop, so the
 * choice between waitUntil and runMessageLoopUntil matters. Short sleeps before a negative check
 * give an unwanted message time to arrive.
 */
#include "BridgeTestSupport.h"

#include <nlohmann/json.hpp>

#include <juce_core/juce_core.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Uses lstat so that an entry of any type counts, even a symlink whose target is missing.
bool exists (const std::string& path)
{
    struct stat info {};
    return ::lstat (path.c_str(), &info) == 0;
}

const std::string kDisconnect = "{\"command\":\"disconnect\"}";

} // namespace

TEST_F (BridgeTest, IdleBridgeSendsNothingAndMakesNoFiles)
{
    {
        // The inner scope puts the destructor under test as well: it too must leave no trace when
        // no connection was ever reported.
        CExternalVideoApp bridge (settings());
        EXPECT_FALSE (bridge.SendCommand ("{\"command\":\"x\"}"));
        bridge.Show ("id", "session", "hub");
        bridge.SendDisconnect();
        EXPECT_FALSE (bridge.IsPipeOpen());
    }
    // Anything the bridge might have posted gets its turn before the checks for absence.
    testkit::runMessageLoopFor (50ms);
    EXPECT_FALSE (exists (info));
    EXPECT_TRUE (launchRecord ("launch ").empty());
}

TEST_F (BridgeTest, ApplicationThatNeverConnectedReceivesNothingAtDestruction)
{
    FakeCompanionApp app;
    std::string base;
    {
        CExternalVideoApp bridge (settings());
        bridge.OnUpdateState (true, kDisconnectReasonNone);
        ASSERT_TRUE (bridge.IsPipeOpen());
        // Copied out because the names are checked after the bridge is gone.
        base = bridge.GetPipeBasePath().toStdString();
        ASSERT_TRUE (app.attach (dir.path(), info));
        // An open pipe is enough for a command to be accepted; true here means queued, not
        // delivered.
        EXPECT_TRUE (bridge.SendCommand ("{\"command\":\"queued\"}"));
    }
    std::this_thread::sleep_for (150ms);
    // Neither the queued command nor a disconnect may reach an application that never reported its
    // connection.
    EXPECT_EQ (app.rawBytes(), "");
    // The pair is removed with the bridge.
    EXPECT_FALSE (exists (base + "_in"));
    EXPECT_FALSE (exists (base + "_out"));
}

TEST_F (BridgeTest, LoadMakesPrivatePipesWritesInfoFileAndLaunches)
{
    CExternalVideoApp bridge (settings());
    bridge.OnUpdateState (true, kDisconnectReasonNone);
    ASSERT_TRUE (bridge.IsPipeOpen());

    const std::string base = bridge.GetPipeBasePath().toStdString();
    // The part after the last slash, for example tk_connectionid_42, is what the info file holds;
    // the folder is not written there.
    const std::string name = base.substr (base.find_last_of ('/') + 1);
    EXPECT_EQ (base, dir.file (name));
    EXPECT_EQ (name.rfind ("tk_connectionid_", 0), 0u);
    // The prefix is 16 characters long, so the search starts at the first character after it and
    // npos means that no non-digit follows.
    EXPECT_EQ (name.find_first_not_of ("0123456789", 16), std::string::npos);
    EXPECT_EQ (testkit::readFile (info), name);

    // Both directions are checked, since each pipe is a separate FIFO with its own mode.
    for (const char* suffix : { "_in", "_out" })
    {
        struct stat st {};
        ASSERT_EQ (::lstat ((base + suffix).c_str(), &st), 0);
        EXPECT_TRUE (S_ISFIFO (st.st_mode));
        EXPECT_EQ (st.st_mode & 0777, 0600u);
    }
    ASSERT_TRUE (waitForLaunches (1));
    // The launch line starts with the pair's name, so only that many characters are compared.
    EXPECT_EQ (launchRecord ("launch ")[0].substr (0, name.size()), name);
    // The application inherits none of the host's descriptors, our pipes among them.
    EXPECT_EQ (launchRecord ("inherited "), std::vector<std::string> { "0" });
}

TEST_F (BridgeTest, QueuedCommandsArriveAfterTheConnectionInOrder)
{
    CExternalVideoApp bridge (settings());
    bridge.OnUpdateState (true, kDisconnectReasonNone);
    FakeCompanionApp app;
    ASSERT_TRUE (app.attach (dir.path(), info));

    bridge.Show ("abc-123", "My \"Session\"", "hub-1");
    EXPECT_TRUE (bridge.SendCommand ("{\"command\":\"first\"}"));
    EXPECT_TRUE (bridge.SendCommand ("{\"command\":\"second\"}"));
    std::this_thread::sleep_for (100ms);
    // All three commands are held back, the show included, because the application has attached
    // but has not reported a connection.
    EXPECT_EQ (app.rawBytes(), "");

    ASSERT_TRUE (app.sendConnection (true));
    ASSERT_TRUE (app.waitForMessages (3, arrives));

    const auto host = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName().toStdString();
    // Compared byte for byte below: the keys are in alphabetical order, processId is a string and
    // the quotes in the session name are escaped.
    const std::string show = "{\"command\":\"show\",\"host\":\"" + host + "\",\"hub\":\"hub-1\",\"id\":\"abc-123\","
                             "\"processId\":\"" + std::to_string (::getpid()) + "\",\"session\":\"My \\\"Session\\\"\"}";
    // Built by count because a plain "\0" literal would convert to an empty string and drop the
    // terminator.
    const std::string nul (1, '\0');
    EXPECT_EQ (app.rawBytes(), show + nul + "{\"command\":\"first\"}" + nul + "{\"command\":\"second\"}" + nul);

    const auto parsed = nlohmann::json::parse (app.messages()[0].text);
    EXPECT_TRUE (parsed["processId"].is_string());

    // Talking: written at once.
    EXPECT_TRUE (bridge.SendCommand ("{\"command\":\"third\"}"));
    ASSERT_TRUE (app.waitForMessages (4, arrives));
    EXPECT_EQ (app.messages()[3].text, "{\"command\":\"third\"}");

    // "connected" false goes back to queueing; "ready" tells us it has been handled.
    std::atomic<bool> ready { false };
    bridge.SetEventHandler ([&] (juce::String event) { ready = event == "ready"; });
    ASSERT_TRUE (app.sendConnection (false));
    ASSERT_TRUE (app.send ("{\"command\":\"ready\"}"));
    ASSERT_TRUE (testkit::waitUntil ([&] { return ready.load(); }, arrives));
    EXPECT_TRUE (bridge.SendCommand ("{\"command\":\"later\"}"));
    std::this_thread::sleep_for (80ms);
    // Still the three queued commands and the third one written directly; "later" was accepted but
    // waits in the queue.
    EXPECT_EQ (app.messages().size(), 4u);
    ASSERT_TRUE (app.sendConnection (true));
    ASSERT_TRUE (app.waitForMessages (5, arrives));
    EXPECT_EQ (app.messages()[4].text, "{\"command\":\"later\"}");
}

TEST_F (BridgeTest, CommandsThatCannotBeSentAreRefused)
{
    auto s = settings();
    s.launchCommand = { dir.file ("no-such-application") };   // a missing application: the rest still works
    CExternalVideoApp bridge (s);
    bridge.OnUpdateState (true, kDisconnectReasonNone);
    ASSERT_TRUE (bridge.IsPipeOpen());
    EXPECT_FALSE (testkit::readFile (info).empty());

    EXPECT_FALSE (bridge.SendCommand (""));
    // The padding alone is 5000 bytes, more than the 4096 that Linux writes to a pipe as one
    // indivisible piece. The command is refused whole, not cut.
    EXPECT_FALSE (bridge.SendCommand ("{\"command\":\"big\",\"x\":\"" + std::string (5000, 'x') + "\"}"));
    EXPECT_TRUE (bridge.SendCommand ("{\"command\":\"small\"}"));

    FakeCompanionApp app;
    ASSERT_TRUE (app.attach (dir.path(), info));
    ASSERT_TRUE (app.sendConnection (true));
    ASSERT_TRUE (app.waitForMessages (1, arrives));
    std::this_thread::sleep_for (50ms);
    // Exactly one message shows that the refused commands were not queued, and that refusing them
    // did not block the small one.
    ASSERT_EQ (app.messages().size(), 1u);
    EXPECT_EQ (app.messages()[0].text, "{\"command\":\"small\"}");
}

TEST_F (BridgeTest, IncomingMessagesInEveryFormAreUnderstood)
{
    CExternalVideoApp bridge (settings());
    std::atomic<int> ready { 0 }, disconnects { 0 };
    std::vector<std::string> events;
    std::mutex eventsMutex;
    // The handler runs while the test thread sleeps in waitUntil, so the counters are atomic and
    // the list is locked. Every event other than "ready" counts as a disconnect.
    bridge.SetEventHandler ([&] (juce::String event) {
        const std::lock_guard<std::mutex> lock (eventsMutex);
        events.push_back (event.toStdString());
        (event == "ready" ? ready : disconnects)++;
    });
    FakeCompanionApp app;
    connectBoth (bridge, app);

    const std::string nul (1, '\0');
    const std::string on = "{\"command\":\"state\",\"microphone\":true}";
    const std::string off = "{\"command\":\"state\",\"microphone\":false}";
    // before is the microphone state set up first and after the one expected at the end. They
    // differ where the input must take effect and match where it must be ignored, so a bridge that
    // does nothing cannot pass the whole table.
    struct Case
    {
        const char* what;
        bool before;
        // Each chunk is written separately, so one message can span several writes and one write
        // can hold several messages.
        std::vector<std::string> chunks;
        bool after;
    };
    // In pieces, the message is complete only with the fifth chunk, the terminator. The ignored
    // kinds are an array, an object without a command, a numeric command, a bare string and an
    // unknown command; those with a microphone key say false, so acting on one would clear the
    // true set before.
    const std::vector<Case> cases {
        { "single quotes", false, { "{'command':'state','microphone':true}" + nul }, true },
        { "line feed ends a message", false, { on + "\n" }, true },
        { "no microphone key clears", true, { "{\"command\":\"state\"}" + nul }, false },
        { "a microphone that is not a bool clears", true, { "{\"command\":\"state\",\"microphone\":\"yes\"}" + nul }, false },
        { "in pieces", false, { "{\"comm", "and\":\"state\",\"micro", "phone\":true", "}", nul }, true },
        { "empty messages are skipped", false, { nul + "\n" + nul + on + nul }, true },
        { "malformed, then good", false, { "{oops" + nul + on + nul }, true },
        { "ignored kinds", true, { "[1,2]" + nul + "{\"microphone\":false}" + nul + "{\"command\":7,\"microphone\":false}\n"
                                   "\"state\"" + nul + "{\"command\":\"unknown\",\"microphone\":false}" + nul }, true },
        { "malformed does not spoil the next", false, { "{\"command\":\"state\"" + nul + on + nul }, true },
    };

    for (const auto& c : cases)
    {
        // Sets the starting state through the pipe and waits for it, so that a case does not
        // depend on how the previous one ended.
        ASSERT_TRUE (app.send (c.before ? on : off));
        ASSERT_TRUE (testkit::waitUntil ([&] { return bridge.microphoneActive.load() == c.before; }, arrives)) << c.what;
        for (const auto& chunk : c.chunks)
        {
            ASSERT_TRUE (app.sendRaw (chunk));
            // The pause lets the bridge read the pieces apart instead of finding them joined in
            // the pipe.
            std::this_thread::sleep_for (5ms);
        }
        // "ready" marks the end of the case: everything before it has been handled.
        const int marks = ready.load();
        // The count was taken before this send, so a "ready" from an earlier case cannot satisfy
        // the wait.
        ASSERT_TRUE (app.send ("{\"command\":\"ready\"}"));
        ASSERT_TRUE (testkit::waitUntil ([&] { return ready.load() > marks; }, arrives)) << c.what;
        EXPECT_EQ (bridge.microphoneActive.load(), c.after) << c.what;
    }

    // Single quotes are accepted for this command as well, and it reaches the handler as an event.
    ASSERT_TRUE (app.send ("{'command':'disconnect'}"));
    ASSERT_TRUE (testkit::waitUntil ([&] { return disconnects.load() == 1; }, arrives));

    // prepareToPlay forgets the microphone until the application reports it again.
    ASSERT_TRUE (app.send (on));
    ASSERT_TRUE (testkit::waitUntil ([&] { return bridge.microphoneActive.load(); }, arrives));
    bridge.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (bridge.microphoneActive.load());
}

TEST_F (BridgeTest, OverlongIncomingMessageIsDroppedAndTheNextUnderstood)
{
    CExternalVideoApp bridge (settings());
    FakeCompanionApp app;
    connectBoth (bridge, app);

    // Well-formed but too long: were it kept, it would turn the microphone off.
    const std::string junk = "{\"command\":\"state\",\"microphone\":false,\"pad\":\""
                             + std::string (CExternalVideoApp::kMaxMessageBytes + 100, 'x') + "\"}";
    std::atomic<bool> ready { false };
    bridge.SetEventHandler ([&] (juce::String e) { ready = e == "ready"; });
    ASSERT_TRUE (app.send ("{\"command\":\"state\",\"microphone\":true}"));
    ASSERT_TRUE (testkit::waitUntil ([&] { return bridge.microphoneActive.load(); }, arrives));
    ASSERT_TRUE (app.sendRaw (junk + std::string (1, '\0')));
    // Sent behind the long message on the same pipe, so once it is handled the long one has been
    // dealt with. Without it the check below could run too early and pass for nothing.
    ASSERT_TRUE (app.send ("{\"command\":\"ready\"}"));
    ASSERT_TRUE (testkit::waitUntil ([&] { return ready.load(); }, arrives));
    EXPECT_TRUE (bridge.microphoneActive.load());

    // The same change in a message of normal length must work, which shows that dropping the long
    // one did not swallow what follows.
    ASSERT_TRUE (app.send ("{\"command\":\"state\",\"microphone\":false}"));
    EXPECT_TRUE (testkit::waitUntil ([&] { return ! bridge.microphoneActive.load(); }, arrives));
}

TEST_F (BridgeTest, FullPipeNeverHoldsHalfACommand)
{
    CExternalVideoApp bridge (settings());
    FakeCompanionApp app;
    connectBoth (bridge, app);
    // With the reader stopped, written commands stay in the pipe until it fills.
    app.pauseReading (true);
    testkit::runMessageLoopFor (20ms);

    // Commands of 1500 bytes do not divide the pipe's capacity: the last one that fits is whole.
    int accepted = 0;
    bool refused = false;
    // 200 commands of over 1500 bytes come to more than 300,000 bytes, while a Linux pipe holds
    // 65,536 by default, so a refusal is due long before the limit. The limit only keeps the loop
    // finite.
    for (int i = 0; i < 200 && ! refused; ++i)
    {
        const std::string command = "{\"command\":\"fill\",\"n\":" + std::to_string (i) + ",\"pad\":\"" + std::string (1500, 'p') + "\"}";
        if (bridge.SendCommand (command))
            ++accepted;
        else
            refused = true;
    }
    ASSERT_TRUE (refused);
    app.pauseReading (false);
    // settledCount stands for the messages already received when connectBoth returns; newTexts
    // leaves those out.
    ASSERT_TRUE (app.waitForMessages (settledCount + (std::size_t) accepted, arrives));
    // Time for an extra message to show up, such as a piece of the refused command, before the
    // exact count is checked.
    std::this_thread::sleep_for (50ms);

    const auto texts = newTexts (app);
    ASSERT_EQ (texts.size(), (std::size_t) accepted);
    for (int i = 0; i < accepted; ++i)
    {
        // With exceptions turned off, a cut command parses to a discarded value, which is not an
        // object, so the assertion can name the command. n must equal i because accepted commands
        // arrive in order without gaps.
        const auto parsed = nlohmann::json::parse (texts[(std::size_t) i], nullptr, false);
        ASSERT_TRUE (parsed.is_object()) << "command " << i << " arrived cut";
        EXPECT_EQ (parsed["n"], i);
    }
    // Drained, the pipe takes commands again.
    EXPECT_TRUE (bridge.SendCommand ("{\"command\":\"after\"}"));
    ASSERT_TRUE (app.waitForMessages (settledCount + (std::size_t) accepted + 1, arrives));
}

TEST_F (BridgeTest, SessionEndSendsDisconnectAndKeepsThePipe)
{
    CExternalVideoApp bridge (settings());
    FakeCompanionApp app;
    connectBoth (bridge, app);
    bridge.timerCallback();   // the timer has seen the connection (a tick of its own, on a loaded machine)

    bridge.OnUpdateState (false, kDisconnectReasonOwnerLeft);
    // The loop runs during the wait because JUCE timers and posted calls are handled on this
    // thread.
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return ! newTexts (app).empty(); }, arrives));
    EXPECT_EQ (newTexts (app), std::vector<std::string> { kDisconnect });
    EXPECT_TRUE (bridge.IsPipeOpen());

    // Said once only.
    testkit::runMessageLoopFor (700ms);
    // More loop time must not bring a second disconnect, even though the session is still ended
    // and the pipe still open.
    EXPECT_EQ (newTexts (app).size(), 1u);
}

TEST_F (BridgeTest, ReconnectKeepsTheNamesAndLaunchesAgain)
{
    CExternalVideoApp bridge (settings());
    FakeCompanionApp app;
    connectBoth (bridge, app);
    const auto base = bridge.GetPipeBasePath();
    bridge.timerCallback();
    bridge.OnUpdateState (false, kDisconnectReasonNone);
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return ! newTexts (app).empty(); }, arrives));

    // A connection report from another thread: the bridge loads on the message thread.
    std::thread transport ([&] { bridge.OnUpdateState (true, kDisconnectReasonNone); });
    // The join only means that the report was delivered. The load itself still has to happen on
    // this thread.
    transport.join();
    ASSERT_TRUE (waitForLaunches (2));
    EXPECT_EQ (bridge.GetPipeBasePath(), base);
    EXPECT_EQ (testkit::readFile (info), app.baseName());
    const auto launched = launchRecord ("launch ");
    ASSERT_EQ (launched.size(), 2u);
    // Cutting at the first space compares the whole name; a longer name that merely starts the
    // same would not match.
    EXPECT_EQ (launched[0].substr (0, launched[0].find (' ')), app.baseName());
    EXPECT_EQ (launched[1].substr (0, launched[1].find (' ')), app.baseName());

    // The new conversation starts with the queue: commands wait for the application again.
    const auto before = app.messages().size();
    EXPECT_TRUE (bridge.SendCommand ("{\"command\":\"again\"}"));
    std::this_thread::sleep_for (80ms);
    // The application's earlier connection report does not carry over to the new conversation.
    EXPECT_EQ (app.messages().size(), before);
    ASSERT_TRUE (app.sendConnection (true));
    ASSERT_TRUE (app.waitForMessages (before + 1, arrives));
    EXPECT_EQ (app.messages().back().text, "{\"command\":\"again\"}");
}

TEST_F (BridgeTest, RelaunchUsesANewNameAndShowsWithAnEmptyHub)
{
    CExternalVideoApp bridge (settings());
    FakeCompanionApp app;
    connectBoth (bridge, app);
    bridge.Show ("sess-9", "Evening", "hub-9");
    ASSERT_TRUE (app.waitForMessages (settledCount + 1, arrives));
    // Saved now because the relaunch changes the base path, and the old pair is checked for
    // removal afterwards.
    const auto oldBase = bridge.GetPipeBasePath().toStdString();
    ASSERT_TRUE (waitForLaunches (1));

    ASSERT_TRUE (app.send ("{\"command\":\"requestRelaunch\"}"));
    // The relaunch runs on the message thread, so a plain wait would never see the second launch.
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return launchRecord ("launch ").size() == 2; }, arrives));
    testkit::runMessageLoopFor (100ms);   // the relaunch's last step: the show

    // The old application is told to disconnect, and nothing may follow that on its pipe.
    EXPECT_EQ (newTexts (app).back(), kDisconnect);
    const auto newBase = bridge.GetPipeBasePath().toStdString();
    EXPECT_NE (newBase, oldBase);
    EXPECT_FALSE (exists (oldBase + "_in"));
    EXPECT_FALSE (exists (oldBase + "_out"));
    EXPECT_EQ (dir.file (testkit::readFile (info)), newBase);

    // A second fake application is needed because the first one is attached to the removed pair.
    FakeCompanionApp relaunched;
    ASSERT_TRUE (relaunched.attach (dir.path(), info));
    ASSERT_TRUE (relaunched.sendConnection (true));
    ASSERT_TRUE (relaunched.waitForMessages (1, arrives));
    const auto show = nlohmann::json::parse (relaunched.messages()[0].text);
    EXPECT_EQ (show["command"], "show");
    // The id and the session of the last Show are repeated, but the hub-9 given there is not.
    EXPECT_EQ (show["hub"], "");
    EXPECT_EQ (show["id"], "sess-9");
    EXPECT_EQ (show["session"], "Evening");
}

TEST_F (BridgeTest, PlantedNamesAreNeverUsed)
{
    auto s = settings();
    // A fixed counter makes the candidate names predictable: 1000 first, then 1001 and so on.
    s.millisecondCounter = [] { return 1000u; };
    const auto victim = dir.file ("victim");
    ASSERT_TRUE (testkit::writeFile (victim, "precious"));
    // The predicted _out name is a symlink; the one after it a plain file under _in.
    ASSERT_EQ (::symlink (victim.c_str(), dir.file ("tk_connectionid_1000_out").c_str()), 0);
    ASSERT_TRUE (testkit::writeFile (dir.file ("tk_connectionid_1001_in"), "planted"));
    // The info file is a symlink to the victim too.
    ASSERT_EQ (::symlink (victim.c_str(), info.c_str()), 0);

    CExternalVideoApp bridge (s);
    bridge.OnUpdateState (true, kDisconnectReasonNone);
    ASSERT_TRUE (bridge.IsPipeOpen());
    // 1000 fails on its _out name after its _in was made, 1001 fails on its _in name, and 1002 is
    // the first with both names free.
    EXPECT_EQ (bridge.GetPipeBasePath().toStdString(), dir.file ("tk_connectionid_1002"));
    EXPECT_EQ (testkit::readFile (info), "tk_connectionid_1002");
    EXPECT_EQ (testkit::readFile (victim), "precious");
    EXPECT_EQ (testkit::readFile (dir.file ("tk_connectionid_1001_in")), "planted");
    EXPECT_FALSE (exists (dir.file ("tk_connectionid_1000_in")));   // made, then given up
    struct stat st {};
    ASSERT_EQ (::lstat (dir.file ("tk_connectionid_1000_out").c_str(), &st), 0);
    // The planted link itself must survive. Giving up a pair may remove only the half that the
    // bridge made.
    EXPECT_TRUE (S_ISLNK (st.st_mode));

    // A second bridge at the same instant never shares a pair.
    CExternalVideoApp second (s);
    second.OnUpdateState (true, kDisconnectReasonNone);
    ASSERT_TRUE (second.IsPipeOpen());
    // The counter still says 1000, but 1000 and 1001 are blocked by the planted entries and 1002
    // belongs to the first bridge, so 1003 is next.
    EXPECT_EQ (second.GetPipeBasePath().toStdString(), dir.file ("tk_connectionid_1003"));
    // The info file names the most recent load.
    EXPECT_EQ (testkit::readFile (info), "tk_connectionid_1003");
}

TEST_F (BridgeTest, LaunchedApplicationTalksUntilTheBridgeIsDestroyed)
{
    {
        CExternalVideoApp bridge (settings (10000));
        bridge.OnUpdateState (true, kDisconnectReasonNone);
        bridge.Show ("live-1", "Live", "hub-live");
        // The bridge may only be destroyed once the launched application has received the show;
        // otherwise the disconnect would not be tested on a live conversation.
        ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return ! launchRecord ("recv ").empty(); }, arrives));
    }
    // The application records its exit after the bridge is gone, so the records are read only once
    // that line exists.
    ASSERT_TRUE (testkit::waitUntil ([&] { return ! launchRecord ("exit ").empty(); }, arrives));
    const auto received = launchRecord ("recv ");
    // The show, queued before the application connected, and then the disconnect sent at
    // destruction; nothing else.
    ASSERT_EQ (received.size(), 2u);
    EXPECT_NE (received[0].find ("\"id\":\"live-1\""), std::string::npos);
    EXPECT_EQ (received[1], kDisconnect);
    EXPECT_EQ (launchRecord ("exit "), std::vector<std::string> { "disconnect" });
}

TEST_F (BridgeTest, WorkPostedToABridgeThatIsGoneIsDropped)
{
    {
        // A connection reported off the message thread, and the bridge destroyed before it loads.
        CExternalVideoApp bridge (settings());
        std::thread transport ([&] { bridge.OnUpdateState (true, kDisconnectReasonNone); });
        // Joined inside the scope so that the thread is done with the bridge before it is
        // destroyed. The loop has not run since the report, so the load is still pending.
        transport.join();
    }
    // Gives the pending load its turn with the bridge already gone; an info file would mean that
    // it ran.
    testkit::runMessageLoopFor (100ms);
    EXPECT_FALSE (exists (info));

    {
        // A relaunch requested, and the bridge destroyed before it runs.
        CExternalVideoApp bridge (settings());
        std::atomic<bool> ready { false };
        bridge.SetEventHandler ([&] (juce::String e) { ready = e == "ready"; });
        FakeCompanionApp app;
        connectBoth (bridge, app);
        ASSERT_TRUE (app.send ("{\"command\":\"requestRelaunch\"}"));
        ASSERT_TRUE (app.send ("{\"command\":\"ready\"}"));
        // "ready" follows the relaunch request on the same pipe, so the request has been taken in
        // by now. waitUntil does not run the message loop, so the relaunch is still pending when
        // the scope ends.
        ASSERT_TRUE (testkit::waitUntil ([&] { return ready.load(); }, arrives));
    }
    testkit::runMessageLoopFor (200ms);
    // Waits for the launch that connectBoth caused, so that the count below cannot pass merely
    // because no launch was recorded yet.
    ASSERT_TRUE (waitForLaunches (1));
    EXPECT_EQ (launchRecord ("launch ").size(), 1u);
}
