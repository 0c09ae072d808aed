/*
 * Tests the built shared library from outside: its dynamic symbol table and bare loading first,
 * then real use across processes. The process tests start one service and several peers that
 * receive the library's path, all pointed at the same socket folder. A test drives a peer by
 * writing a text command to its input and reading the answer line from its output, where
 * broadcasts also show up as "cb" lines with their reason. The service has to be up before a
 * peer's "init", which otherwise answers -4.
 */
#include "TolvaneLinkAPI.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <set>

namespace {

using namespace std::chrono_literals;

const std::string libraryPath = TOLVANE_LINK_API_LIBRARY;

TEST (LinkLibrary, ExportsExactlyTheEightFunctions)
{
    FILE* pipe = ::popen (("nm -D --defined-only " + libraryPath).c_str(), "r");
    ASSERT_NE (pipe, nullptr);
    std::set<std::string> code;
    char line[1024];
    while (std::fgets (line, sizeof (line), pipe) != nullptr)
    {
        char type = 0;
        char name[900] = {};
        // Skips the address, then keeps code and weak symbols only; 899 leaves room for the NUL in
        // name.
        if (std::sscanf (line, "%*s %c %899s", &type, name) == 2 && (type == 'T' || type == 'W' || type == 'V' || type == 'i'))
            code.insert (name);
    }
    ::pclose (pipe);
    const std::set<std::string> expected { "TolvaneLinkAPI_Initialize", "TolvaneLinkAPI_Uninitialize", "TolvaneLinkAPI_AddTrackInfo",
                                           "TolvaneLinkAPI_UpdateTrackInfo", "TolvaneLinkAPI_UpdateTrackInfos", "TolvaneLinkAPI_RemoveTrackInfo",
                                           "TolvaneLinkAPI_GetTrackInfos", "TolvaneLinkAPI_DestroyTrackInfos" };
    // Comparing whole sets fails on a missing function and equally on an extra one, such as a C++
    // helper that leaks out as a weak symbol.
    EXPECT_EQ (code, expected);
}

TEST (LinkLibrary, LoadsWithDlopenAndLeavesSignalsAlone)
{
    struct sigaction before {};
    ::sigaction (SIGPIPE, nullptr, &before);
    // RTLD_NOW resolves every function reference here, so an unresolved one fails the load rather
    // than a later call.
    void* library = ::dlopen (libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << ::dlerror();
    auto initialize = reinterpret_cast<decltype (&TolvaneLinkAPI_Initialize)> (::dlsym (library, "TolvaneLinkAPI_Initialize"));
    ASSERT_NE (initialize, nullptr);
    EXPECT_EQ (initialize (nullptr, nullptr, nullptr), -3);
    struct sigaction after {};
    ::sigaction (SIGPIPE, nullptr, &after);
    EXPECT_EQ (before.sa_handler, after.sa_handler);
    ::dlclose (library);
}

// The service and plug-in-like peers, all in one private socket folder.
class LinkLibraryProcesses : public ::testing::Test
{
protected:
    std::vector<std::string> environment() const { return { "TOLVANE_LINK_SOCKET_DIR=" + dir.path() }; }

    void startService()
    {
        // Waiting for the prompt keeps a peer's "init" from racing the service's startup.
        ASSERT_TRUE (service.start ({ testkit::programPath ("TolvaneLinkService") }, environment()));
        ASSERT_TRUE (service.waitForOutput ("Press Ctrl + C to exit\n", 10000ms));
    }
    void startPeer (testkit::ChildProcess& peer)
    {
        ASSERT_TRUE (peer.start ({ testkit::programPath ("link_api_peer"), libraryPath }, environment()));
    }
    // Sends `command` and returns the answer line that starts with `answer`.
    std::string ask (testkit::ChildProcess& peer, const std::string& command, const std::string& answer)
    {
        // Only output after this point counts, so a repeated command such as "list" can't be
        // satisfied by its earlier answer.
        const auto before = peer.readOutput().size();
        peer.writeInput (command + "\n");
        std::string line;
        testkit::waitUntil ([&] {
            const auto out = peer.readOutput();
            // Starts one character early so that the newline ending the previous line can anchor
            // the match: after "init 0\n" (7 characters) the search begins at index 6 and an
            // answer at index 7 is found. Lines in between, such as "cb 3", are passed over.
            const auto at = out.find ("\n" + answer, before == 0 ? 0 : before - 1);
            // With no earlier output there is no newline to anchor on, so the very start of the
            // text is checked too.
            const auto first = before == 0 && out.rfind (answer, 0) == 0 ? 0 : (at == std::string::npos ? at : at + 1);
            if (first == std::string::npos)
                return false;
            // A line still being written is not accepted, or a uuid could come back cut short.
            const auto end = out.find ('\n', first);
            if (end == std::string::npos)
                return false;
            line = out.substr (first, end - first);
            return true;
        }, 10000ms);
        // Empty after a timeout, which then fails the caller's comparison.
        return line;
    }

    // Declared before the service, so the folder object is destroyed after it.
    testkit::TempDir dir { "link-lib" };
    testkit::ChildProcess service;
};

TEST_F (LinkLibraryProcesses, TrackOfOneHandleReachesAnother)
{
    startService();
    testkit::ChildProcess a, b;
    startPeer (a);
    startPeer (b);
    EXPECT_EQ (ask (a, "init", "init "), "init 0");
    EXPECT_TRUE (a.waitForOutput ("cb 0\n", 5000ms));
    EXPECT_EQ (ask (b, "init", "init "), "init 0");
    const auto added = ask (a, "add Reaper 1", "add ");
    // Must stop the test on failure: substr (6) below throws on a shorter string.
    ASSERT_EQ (added.substr (0, 6), "add 0 ");
    const auto uuid = added.substr (6);
    EXPECT_EQ (uuid.size(), 36u);
    EXPECT_TRUE (b.waitForOutput ("cb 3\n", 5000ms));
    EXPECT_EQ (ask (b, "list", "list "), "list 0 Reaper:1::0:" + uuid);

    // B as the application of A's source.
    EXPECT_EQ (ask (b, "app 1 DOVRIN 1", "app "), "app 0 application-uuid");
    EXPECT_EQ (ask (a, "list", "list "), "list 0 Reaper:1:DOVRIN:1:" + uuid);
    // SIGKILL leaves no chance to uninitialise, so the service itself has to notice the loss and
    // detach the application from A's track.
    b.kill (SIGKILL);
    EXPECT_TRUE (a.waitForOutput ("cb 7\n", 5000ms));   // ApplicationIsClosed
    EXPECT_EQ (ask (a, "list", "list "), "list 0 Reaper:1::0:" + uuid);
}

TEST_F (LinkLibraryProcesses, UninitializeClosesTheDawAndAKilledServiceLeavesHandlesLost)
{
    startService();
    testkit::ChildProcess a, b;
    startPeer (a);
    startPeer (b);
    ASSERT_EQ (ask (a, "init", "init "), "init 0");
    ASSERT_EQ (ask (b, "init", "init "), "init 0");
    ASSERT_EQ (ask (a, "add Reaper 1", "add ").substr (0, 6), "add 0 ");
    EXPECT_EQ (ask (a, "uninit 1", "uninit "), "uninit 0");
    EXPECT_TRUE (b.waitForOutput ("cb 6\n", 5000ms));   // DawIsClosed
    EXPECT_EQ (ask (b, "list", "list "), "list 0");

    // The killed service drops every subscription: the handle hears (0, 0, 0) a second time and
    // answers -15 from then on; closing it is the caller's way out.
    service.kill (SIGKILL);
    // 128 + 9 = 137.
    EXPECT_EQ (service.waitForExit (5000ms), 128 + SIGKILL);
    const auto zeros = [&] {
        const auto out = b.readOutput();
        std::size_t n = 0;
        for (auto at = out.find ("cb 0\n"); at != std::string::npos; at = out.find ("cb 0\n", at + 1))
            ++n;
        return n;
    };
    // Waits for the loss to be heard before asking, since -15 is only due from then on.
    EXPECT_TRUE (testkit::waitUntil ([&] { return zeros() == 2; }, 5000ms)) << b.readOutput();
    EXPECT_EQ (ask (b, "list", "list "), "list -15");
    EXPECT_EQ (ask (b, "uninit 1", "uninit "), "uninit -15");
    EXPECT_TRUE (b.isRunning());

    testkit::ChildProcess c;
    startPeer (c);
    // A fresh handle that finds no service gets -4, unlike the lost one's -15.
    EXPECT_EQ (ask (c, "init", "init "), "init -4");
    EXPECT_EQ (c.readOutput().find ("cb "), std::string::npos);
}

TEST_F (LinkLibraryProcesses, SixteenHandlesInitialiseAtOnce)
{
    startService();
    std::vector<std::unique_ptr<testkit::ChildProcess>> peers;
    for (int i = 0; i < 16; ++i)
    {
        peers.push_back (std::make_unique<testkit::ChildProcess>());
        startPeer (*peers.back());
    }
    // All commands go out before any answer is awaited, so the initialisations can overlap; a
    // single loop would run them one by one.
    for (auto& peer : peers)
        peer->writeInput ("init\n");
    for (auto& peer : peers)
        EXPECT_TRUE (peer->waitForOutput ("init 0\n", 10000ms)) << peer->readOutput();
}

} // namespace
