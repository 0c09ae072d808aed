#pragma once
// What the bridge tests share: a bridge in a private folder whose launches start the fake
// application program, and a peer on the application's side of the pipes.
#include "CExternalVideoApp.h"
#include "FakeCompanionApp.h"

#include <testkit/ChildProcess.h>
#include <testkit/JuceTestSupport.h>
#include <testkit/TempDir.h>
#include <testkit/Wait.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

class BridgeTest : public ::testing::Test
{
protected:
    testkit::TempDir dir { "videobridge" };
    const std::string info = dir.file ("tkinfo");
    const std::string launches = dir.file ("launches.txt");
    // Bound of a wait for something that must happen: only a fault reaches it, not a loaded machine.
    static constexpr std::chrono::seconds arrives { 30 };

    // Settings for this test's folder; the launched program only records its start unless
    // `serveMs` asks it to talk to the bridge for that long.
    VideoBridgeSettings settings (int serveMs = 0) const
    {
        VideoBridgeSettings s;
        s.folder = dir.path();
        s.infoFile = info;
        s.launchCommand = { testkit::programPath ("fake_video_app"), "--info", info, "--record", launches };
        if (serveMs > 0)
        {
            s.launchCommand.push_back ("--serve");
            s.launchCommand.push_back (std::to_string (serveMs));
        }
        s.relaunchStepMs = 20;
        return s;
    }

    // A bridge whose session has connected, and a fake application that reported its connection.
    void connectBoth (CExternalVideoApp& bridge, FakeCompanionApp& app)
    {
        bridge.OnUpdateState (true, kDisconnectReasonNone);
        ASSERT_TRUE (bridge.IsPipeOpen());
        ASSERT_TRUE (app.attach (dir.path(), info));
        ASSERT_TRUE (app.sendConnection (true));
        // Queued or written at once, the probe arrives once the bridge has seen the connection.
        ASSERT_TRUE (bridge.SendCommand ("{\"command\":\"probe\"}"));
        ASSERT_TRUE (app.waitForMessages (1, arrives));
        settledCount = app.messages().size();
    }

    // Lines of the launch record written by the fake application program.
    std::vector<std::string> launchRecord (const std::string& prefix) const
    {
        std::vector<std::string> lines;
        std::istringstream in (testkit::readFile (launches));
        for (std::string line; std::getline (in, line);)
            if (line.rfind (prefix, 0) == 0)
                lines.push_back (line.substr (prefix.size()));
        return lines;
    }

    // Runs the message loop until the fake application program has recorded `count` launches.
    bool waitForLaunches (std::size_t count) const
    {
        return testkit::runMessageLoopUntil ([&] { return launchRecord ("launch ").size() >= count; }, arrives);
    }

    // Commands received after connectBoth settled.
    std::vector<std::string> newTexts (const FakeCompanionApp& app) const
    {
        std::vector<std::string> texts;
        const auto all = app.messages();
        for (std::size_t i = settledCount; i < all.size(); ++i)
            texts.push_back (all[i].text);
        return texts;
    }

    std::size_t settledCount = 0;
};
