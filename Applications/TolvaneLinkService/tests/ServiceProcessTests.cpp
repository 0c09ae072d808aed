/*
 * Runs the built service as a real process and judges it by its exit code, its output, its log and
 * what real clients are told. A test starts it either as a direct child, whose output it reads, or
 * detached through the process helper, and then finds it again by scanning /proc for its socket
 * folder. The temporary folder of each test holds both the sockets and the state folder with the
 * log, so tests can run side by side. Processes answer in their own time, so the tests poll with a
 * time limit instead of looking once.
 */
#include "ProcessHelper.h"
#include "processor/LinkService.h"
#include "testkit/ChildProcess.h"
#include "testkit/ScopedEnvironment.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Googletest builds a new fixture for every test, so each one has its own lock file, sockets and
// log and cannot meet a service that another test or the user runs.
class LinkServiceProgram : public ::testing::Test
{
protected:
    std::vector<std::string> environment() const { return environment (dir.path()); }
    // Takes the socket folder separately for the tests that need one other than the temporary
    // folder itself; the state folder, and so the log, stays the same.
    std::vector<std::string> environment (const std::string& sockets) const
    {
        return { "TOLVANE_LINK_SOCKET_DIR=" + sockets, "XDG_STATE_HOME=" + state() };
    }
    std::string state() const { return dir.file ("state"); }
    // Must match the path that the process helper derives from XDG_STATE_HOME, or the tests of
    // detached services would wait on a file that nobody writes.
    std::string logFile() const { return state() + "/Pellavo/TolvaneLinkService.log"; }

    // The service prints its prompt only after both sockets are bound and noted by its folder
    // watch, so a client can connect, or a test can disturb the sockets, as soon as this returns.
    // A failed ASSERT leaves this helper only, not the test that called it.
    void startService (testkit::ChildProcess& service)
    {
        ASSERT_TRUE (service.start ({ testkit::programPath ("TolvaneLinkService") }, environment()));
        ASSERT_TRUE (service.waitForOutput ("Press Ctrl + C to exit\n", 10000ms)) << service.readOutput();
    }

    // Starts a client that adds a DAW track at `offset`; returns its "added" line.
    std::string startClient (testkit::ChildProcess& client, const std::string& host, int offset)
    {
        return startClient (client, host, offset, environment());
    }
    std::string startClient (testkit::ChildProcess& client, const std::string& host, int offset, const std::vector<std::string>& env)
    {
        // ASSERT macros return without a value, so a helper that returns a string has to use
        // EXPECT and carry on.
        EXPECT_TRUE (client.start ({ testkit::programPath ("link_test_client"), host, std::to_string (offset) }, env));
        EXPECT_TRUE (client.waitForOutput ("added ", 10000ms)) << client.readOutput();
        // Output can arrive in pieces: wait for the line end as well, or the uuid could be cut
        // short.
        EXPECT_TRUE (testkit::waitUntil ([&] { return client.readOutput().find ('\n', client.readOutput().find ("added ")) != std::string::npos; }, 5000ms));
        const auto out = client.readOutput();
        const auto at = out.find ("added ");
        // Callback lines may stand before or after this one, so it is cut out: "callback 1\nadded
        // 0 <uuid>\n" gives "added 0 <uuid>".
        return out.substr (at, out.find ('\n', at) - at);
    }

    std::string list (testkit::ChildProcess& client)
    {
        // The search starts where the output ended before the command was sent, so a second call
        // cannot return the reply to the first.
        const auto before = client.readOutput().size();
        client.writeInput ("list\n");
        EXPECT_TRUE (testkit::waitUntil ([&] {
            const auto out = client.readOutput();
            const auto at = out.find ("list ", before);
            return at != std::string::npos && out.find ('\n', at) != std::string::npos;
        }, 5000ms));
        const auto out = client.readOutput();
        const auto at = out.find ("list ", before);
        return out.substr (at, out.find ('\n', at) - at);
    }

    testkit::TempDir dir { "link-svc" };
};

using ScopedVariable = testkit::ScopedEnvironment;

// Gives an empty text when the link cannot be read, as for a process that has ended or a
// descriptor closed since it was listed. readlink writes no closing zero, so the string is built
// from the returned length.
std::string linkTarget (const std::string& path)
{
    char target[4096] {};
    const auto n = ::readlink (path.c_str(), target, sizeof (target) - 1);
    return n > 0 ? std::string (target, static_cast<size_t> (n)) : std::string();
}

// The service processes (not our children) that serve `socketDir`.
std::vector<pid_t> servicesServing (const std::string& socketDir)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc"))
    {
        const auto name = entry.path().filename().string();
        // Only the entries of /proc whose names are all digits are processes. One whose exe link
        // cannot be read has an empty target and is passed over.
        if (name.find_first_not_of ("0123456789") != std::string::npos
            || linkTarget (entry.path().string() + "/exe").find ("/TolvaneLinkService") == std::string::npos)
            continue;
        const auto environ = testkit::readFile (entry.path().string() + "/environ");
        // The entries in environ each end in a zero byte. Matching that byte too keeps a service
        // for "/tmp/a/sockets" from being counted for "/tmp/a/sock".
        if (environ.find ("TOLVANE_LINK_SOCKET_DIR=" + socketDir + '\0') != std::string::npos)
            found.push_back (static_cast<pid_t> (std::stol (name)));
    }
    return found;
}

// A service started detached, through the process helper as the plug-in starts it, with the
// test's folders in the environment it passes on; ended with the test.
class DetachedService
{
public:
    // In these initialisers `sockets` is the parameter, not the member of the same name, which is
    // declared last and does not exist yet when the variables are set.
    DetachedService (const std::string& sockets, const std::string& state)
        : socketVariable ("TOLVANE_LINK_SOCKET_DIR", sockets), stateVariable ("XDG_STATE_HOME", state), sockets (sockets)
    {
    }
    // The service is not a child that could be waited for, so its end is seen by its leaving
    // /proc. As a local of the test this goes before the fixture's folder does, so the service is
    // stopped while its files still exist.
    ~DetachedService()
    {
        for (const auto pid : servicesServing (sockets))
            ::kill (pid, SIGKILL);
        testkit::waitUntil ([&] { return servicesServing (sockets).empty(); }, std::chrono::milliseconds (5000));
    }
    bool start()
    {
        const auto program = testkit::programPath ("TolvaneLinkService");
        // The list ends with a null pointer and points into `program`, which therefore has to live
        // until the call returns.
        const char* argv[] = { program.c_str(), nullptr };
        return ProcessHelper::startProcess (argv);
    }
    // Gives -1 for no service and also for several, so a test that finds a pid above 0 has shown
    // that exactly one serves the folder.
    pid_t pid() const
    {
        const auto pids = servicesServing (sockets);
        return pids.size() == 1 ? pids[0] : -1;
    }

private:
    ScopedVariable socketVariable, stateVariable;
    std::string sockets;
};

// The plug-in's process helper, narrowed to the services of one socket folder: services that
// other tests run beside this one do not count.
class FolderLinkProcessHelper : public PosixLinkProcessHelper
{
public:
    explicit FolderLinkProcessHelper (std::string socketDir) : sockets (std::move (socketDir)) {}
    // The check by name alone would also be true for the service of a test running in parallel,
    // and the start under test would then be skipped.
    bool isProcessRunning (const std::string& name) override
    {
        return PosixLinkProcessHelper::isProcessRunning (name) && ! servicesServing (sockets).empty();
    }

private:
    std::string sockets;
};

// Returns the user and system time the process has used, in clock ticks; it must still be running.
// The program name in field 2 may itself hold spaces and brackets, so counting starts after the
// last bracket: in "42 (a b) S 1 ..." the text kept begins at "S", which is field 3. Fields 14 and
// 15 are then the two times.
long cpuTicks (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    std::istringstream fields (text.substr (text.rfind (')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            utime = std::stol (field);
        if (i == 15)
            stime = std::stol (field);
    }
    return utime + stime;
}

TEST_F (LinkServiceProgram, PromptsIdlesAndASecondCopyLeavesSilently)
{
    testkit::ChildProcess service;
    startService (service);
    // At the usual 100 ticks a second a busy loop would use about 50 in this half second, so a
    // limit of 5 leaves room for the once-a-second checks but not for spinning.
    const auto ticks = cpuTicks (service.pid());
    std::this_thread::sleep_for (500ms);
    EXPECT_LE (cpuTicks (service.pid()) - ticks, 5);   // waiting does not spin

    testkit::ChildProcess second;
    // The same environment means the same lock file: the second copy finds it held and returns 0
    // before it prints anything or touches the sockets.
    ASSERT_TRUE (second.start ({ testkit::programPath ("TolvaneLinkService") }, environment()));
    EXPECT_EQ (second.waitForExit (5000ms), 0);
    EXPECT_EQ (second.readOutput(), "");
    EXPECT_EQ (second.readError(), "");

    testkit::ChildProcess client;
    // Eight characters cover the word and the result code; the uuid after them is left out of the
    // comparison.
    EXPECT_EQ (startClient (client, "Reaper", 1).substr (0, 8), "added 0 ");
    EXPECT_TRUE (service.isRunning());
    // Started by hand it writes to its own output, not to the log that a detached start gets.
    EXPECT_FALSE (std::filesystem::exists (logFile()));
}

TEST_F (LinkServiceProgram, StartedDetachedItHoldsNoneOfTheSpawnersDescriptorsAndWritesToItsLog)
{
    // Descriptors the spawner holds open without close-on-exec, as a host may.
    const int held = ::open (dir.file ("held-by-host").c_str(), O_RDWR | O_CREAT, 0600);
    int pipeFds[2] {};
    ASSERT_GE (held, 0);
    ASSERT_EQ (::pipe (pipeFds), 0);
    // Linux shows a pipe descriptor as "pipe:[inode]", and both ends share the inode, so one text
    // finds either end in the service.
    struct stat pipeInfo {};
    ASSERT_EQ (::fstat (pipeFds[0], &pipeInfo), 0);
    const auto hostPipe = "pipe:[" + std::to_string (pipeInfo.st_ino) + "]";

    DetachedService service (dir.path(), state());
    ASSERT_TRUE (service.start());
    // The prompt in the log shows that the service is past its start, so the descriptors looked at
    // below are those it serves with.
    ASSERT_TRUE (testkit::waitUntil ([&] { return testkit::readFile (logFile()).find ("Press Ctrl + C to exit\n") != std::string::npos; }, 10000ms))
        << testkit::readFile (logFile());
    const pid_t pid = service.pid();
    ASSERT_GT (pid, 0);
    EXPECT_EQ (::getsid (pid), pid);   // a session of its own, no terminal of the host's

    const auto fds = "/proc/" + std::to_string (pid) + "/fd/";
    EXPECT_EQ (linkTarget (fds + "0"), "/dev/null");
    EXPECT_EQ (linkTarget (fds + "1"), logFile());
    EXPECT_EQ (linkTarget (fds + "2"), logFile());
    for (const auto& entry : std::filesystem::directory_iterator (fds))
    {
        const auto target = linkTarget (entry.path().string());
        EXPECT_NE (target, dir.file ("held-by-host")) << entry.path();
        EXPECT_NE (target, hostPipe) << entry.path();
    }
    struct stat info {};
    ASSERT_EQ (::stat (logFile().c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    testkit::ChildProcess client;
    EXPECT_EQ (startClient (client, "Reaper", 1).substr (0, 8), "added 0 ");
    // The client's host name turns up in the log once the service has dealt with it, which shows
    // that output written after the start gets there too.
    EXPECT_TRUE (testkit::waitUntil ([&] { return testkit::readFile (logFile()).find ("Reaper") != std::string::npos; }, 5000ms));
    ::close (held);
    ::close (pipeFds[0]);
    ::close (pipeFds[1]);
}

TEST_F (LinkServiceProgram, KeepsItsLogUnderTheCap)
{
    // The same size as serviceLogCapBytes in main.cpp, and to be changed with it. With the 10
    // bytes of "first run\n" before it the file has 4194314 bytes, past the cap of 4194304, so the
    // check at the start of main moves it aside.
    const std::string cap (4 * 1024 * 1024, 'x');
    std::filesystem::create_directories (state() + "/Pellavo");
    ASSERT_TRUE (testkit::writeFile (logFile(), "first run\n" + cap));

    DetachedService service (dir.path(), state());
    ASSERT_TRUE (service.start());
    ASSERT_TRUE (testkit::waitUntil ([&] { return testkit::readFile (logFile()).find ("Press Ctrl + C to exit\n") != std::string::npos; }, 10000ms));
    // The old file was moved aside before the service wrote to a fresh one.
    EXPECT_EQ (testkit::readFile (logFile() + ".1").substr (0, 10), "first run\n");
    // The fresh file holds only the few lines of the start, so a small bound is enough to show
    // that the old contents did not come along.
    EXPECT_LT (std::filesystem::file_size (logFile()), 4096u);

    // A long-running service's log that reaches the cap is moved aside while it runs.
    {
        // The service looks at the size of the file, not at who wrote to it, so the test can fill
        // it from outside. The block closes the stream, so all of it is written before the wait
        // begins.
        std::ofstream grow (logFile(), std::ios::app);
        grow << "second run\n" << cap;
    }
    // The backup must now begin with the prompt of the running service: the file was moved whole,
    // and it replaced the earlier backup that began with "first run".
    ASSERT_TRUE (testkit::waitUntil ([&] { return testkit::readFile (logFile() + ".1").find ("Press Ctrl + C to exit\nsecond run\n") == 0; }, 5000ms));
    EXPECT_LT (std::filesystem::file_size (logFile()), 4096u);
    testkit::ChildProcess client;
    EXPECT_EQ (startClient (client, "Reaper", 1).substr (0, 8), "added 0 ");
    EXPECT_TRUE (testkit::waitUntil ([&] { return testkit::readFile (logFile()).find ("Reaper") != std::string::npos; }, 5000ms))
        << "the service goes on writing to the fresh file";
    // This file was opened by the service itself when it moved the old one aside, not by the
    // helper that started it, and must be just as private.
    struct stat info {};
    ASSERT_EQ (::stat (logFile().c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}

TEST_F (LinkServiceProgram, AnUnusableSocketFolderMakesItExitNonZeroWithItsReason)
{
    const auto make = [&] (const std::string& name, mode_t mode) {
        const auto path = dir.file (name);
        EXPECT_EQ (::mkdir (path.c_str(), 0700), 0);
        // mkdir takes the umask off the mode it is given, so 0755 could come out as 0700; chmod
        // sets the mode exactly.
        EXPECT_EQ (::chmod (path.c_str(), mode), 0);
        return path;
    };
    struct Case { std::string folder; std::string reason; };
    std::vector<Case> cases { { make ("open", 0755), "its mode is 0755, not 0700" } };
    const auto link = dir.file ("link");
    // The target is a folder of mode 0700 that would do by itself, so the refusal can only be
    // about the link.
    ASSERT_EQ (::symlink (make ("target", 0700).c_str(), link.c_str()), 0);
    cases.push_back ({ link, "it is a symbolic link" });
    // Only root can give a folder to another user, so this case is left out in an ordinary run.
    if (::geteuid() == 0)
    {
        // Made first by another user, as anyone can in /tmp.
        const auto squatted = make ("squatted", 0700);
        ASSERT_EQ (::chown (squatted.c_str(), 65534, 65534), 0);
        cases.push_back ({ squatted, "it belongs to another user (uid 65534)" });
    }
    for (const auto& c : cases)
    {
        testkit::ChildProcess service;
        ASSERT_TRUE (service.start ({ testkit::programPath ("TolvaneLinkService") },
                                    { "TOLVANE_LINK_SOCKET_DIR=" + c.folder, "XDG_STATE_HOME=" + state() }));
        EXPECT_EQ (service.waitForExit (5000ms), 1) << c.folder;
        // The service names the folder with a slash at its end. The child's two outputs are
        // different files, so writeToAll puts the line in both.
        const auto message = "TolvaneLinkService: cannot start: unusable socket folder " + c.folder + "/: " + c.reason + "\n";
        EXPECT_NE (service.readError().find (message), std::string::npos) << service.readError();
        EXPECT_EQ (service.readOutput(), message);   // no prompt
    }

    // Started detached, the reason is in its log.
    DetachedService detached (dir.file ("open"), state());
    // Both outputs are now the log file, so writeToAll writes the line once, and polling the log
    // is the only way to see it.
    ASSERT_TRUE (detached.start());
    EXPECT_TRUE (testkit::waitUntil ([&] { return testkit::readFile (logFile()).find ("unusable socket folder " + dir.file ("open") + "/: its mode is 0755") != std::string::npos; }, 5000ms))
        << testkit::readFile (logFile());
}

TEST_F (LinkServiceProgram, StaleSocketFilesAreReplaced)
{
    // Plain files take the place of both sockets. The service must clear them away and bind there,
    // unlike the directories in the next test, which it has to leave alone.
    ASSERT_TRUE (testkit::writeFile (dir.file ("ITolvaneLinkServer"), "stale"));
    ASSERT_TRUE (testkit::writeFile (dir.file ("TolvaneLinkPublisher"), "stale"));
    testkit::ChildProcess service;
    startService (service);
    testkit::ChildProcess client;
    EXPECT_EQ (startClient (client, "Reaper", 1).substr (0, 8), "added 0 ");
}

TEST_F (LinkServiceProgram, ASocketPathItCannotListenAtEndsItAtOnceWithTheReason)
{
    // A directory where a socket should be: nothing can be bound there, and nothing is removed.
    struct Case { const char* blocked; const char* ownerLine; };
    const Case cases[] {
        { "ITolvaneLinkServer", "" },
        { "TolvaneLinkPublisher", "AutoTolvaneLinkPublisher::AutoTolvaneLinkPublisher -> m_TolvaneLinkPublisher.start(): -4\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.blocked);
        // Each case has its own folder so that just one of the two paths is blocked. Mode 0700
        // lets the folder pass the check at the start, and the failure then comes from the socket.
        const auto sockets = dir.file (std::string ("blocked-") + c.blocked);
        ASSERT_EQ (::mkdir (sockets.c_str(), 0700), 0);
        const auto path = sockets + "/" + c.blocked;
        ASSERT_EQ (::mkdir (path.c_str(), 0700), 0);
        testkit::ChildProcess service;
        ASSERT_TRUE (service.start ({ testkit::programPath ("TolvaneLinkService") }, environment (sockets)));
        // Its end is judged by the log line below; the exit itself (ASan's leak scan on a loaded
        // machine among it) may take seconds. A service that stays never exits.
        EXPECT_EQ (service.waitForExit (15s), 1) << service.readOutput();
        // The path appears twice because main puts it before a failure text that names it again.
        // The system's own reason comes after the last colon and is not compared.
        const auto line = "TolvaneLinkService: ending: cannot serve " + path + ": cannot listen at " + path + ": ";
        EXPECT_NE (service.readError().find (line), std::string::npos) << service.readError();
        EXPECT_NE (service.readOutput().find (line), std::string::npos) << service.readOutput();
        EXPECT_NE (service.readOutput().find (c.ownerLine), std::string::npos) << service.readOutput();
        EXPECT_EQ (service.readOutput().find ("Press Ctrl + C to exit"), std::string::npos) << service.readOutput();
        EXPECT_TRUE (std::filesystem::is_directory (path));
    }
}

TEST_F (LinkServiceProgram, ClientsAreToldOfTracksAndOfAKilledDaw)
{
    testkit::ChildProcess service;
    startService (service);

    testkit::ChildProcess a;
    const auto added = startClient (a, "Reaper", 1);
    EXPECT_EQ (added.substr (0, 8), "added 0 ");
    // The 8 characters of "added 0 " and a uuid in its usual form of 32 hex digits and 4 hyphens.
    EXPECT_EQ (added.size(), 8u + 36u);
    EXPECT_TRUE (a.waitForOutput ("callback 1\n", 5000ms));   // SubscriberConnected
    EXPECT_TRUE (a.waitForOutput ("callback 3\n", 5000ms));   // TrackAdded

    testkit::ChildProcess b;
    EXPECT_EQ (startClient (b, "Logic", 2).substr (0, 8), "added 0 ");
    // Each entry is host:offset:application:attached, so "Logic:2::0" is host Logic at offset 2
    // with no application name and none attached.
    EXPECT_EQ (list (a), "list 0 Logic:2::0 Reaper:1::0");
    // SIGKILL leaves the client no chance to sign off: the service has to notice the lost
    // connection, drop the track and tell the others by itself.
    b.kill (SIGKILL);
    EXPECT_TRUE (a.waitForOutput ("callback 6\n", 5000ms)) << a.readOutput();   // DawIsClosed
    EXPECT_EQ (list (a), "list 0 Reaper:1::0");
    EXPECT_NE (service.readOutput().find ("TolvaneLinkServer::onSubscriberDisconnect: "), std::string::npos);
}

TEST_F (LinkServiceProgram, ItEndsWhenItsSocketFolderIsRemovedAndThePluginsStartBringsUpANewOne)
{
    // Only a path so far: starting the service makes the folder, which is also why the second
    // start below works after it was removed.
    const auto sockets = dir.file ("sockets");
    // Not used to start anything: it sets the variables that the service started by the helper
    // inherits, finds its pid, and kills what is left when the test ends. It therefore has to come
    // before the first start.
    DetachedService cleanup (sockets, state());
    FolderLinkProcessHelper helper (sockets);
    const auto program = testkit::programPath ("TolvaneLinkService");
    ASSERT_EQ (startLinkServiceIfNeeded (helper, program, 1), LinkServiceStart::started);
    ASSERT_TRUE (testkit::waitUntil ([&] { return testkit::readFile (logFile()).find ("Press Ctrl + C to exit\n") != std::string::npos; }, 10000ms))
        << testkit::readFile (logFile());
    const pid_t first = cleanup.pid();
    ASSERT_GT (first, 0);

    // As when the runtime folder goes at the user's last logout.
    std::filesystem::remove_all (sockets);
    // The service looks at its sockets once a second, so two seconds allow for one look and the
    // time to end.
    EXPECT_TRUE (testkit::waitUntil ([&] { return servicesServing (sockets).empty(); }, 2000ms))
        << "the service still runs without its sockets\n" << testkit::readFile (logFile());
    // The text stops at the folder because either socket may be the first one found gone. The
    // watch looks at the sockets before it asks for the current folder, so this is the reason it
    // gives.
    EXPECT_NE (testkit::readFile (logFile()).find ("TolvaneLinkService: ending: the socket " + sockets + "/"), std::string::npos)
        << testkit::readFile (logFile());

    // No service for this folder is left in /proc, so the helper reports none running and the
    // start goes ahead again.
    ASSERT_EQ (startLinkServiceIfNeeded (helper, program, 1), LinkServiceStart::started);
    EXPECT_NE (cleanup.pid(), first);
    testkit::ChildProcess client;
    EXPECT_EQ (startClient (client, "Reaper", 1, environment (sockets)).substr (0, 8), "added 0 ");
}

TEST_F (LinkServiceProgram, ASocketTakenOverByANewerServiceEndsItAndIsLeftInPlace)
{
    testkit::ChildProcess service;
    startService (service);

    // A newer service removed the request socket and bound its own there.
    const auto request = dir.file ("ITolvaneLinkServer");
    ASSERT_EQ (::unlink (request.c_str()), 0);
    // A plain file will do for the newer socket, since the watch compares device and inode and not
    // the kind of file.
    ASSERT_TRUE (testkit::writeFile (request, "newer"));
    EXPECT_EQ (service.waitForExit (15s), 0) << service.readOutput();   // as above
    EXPECT_NE (service.readError().find ("TolvaneLinkService: ending: the socket " + request + " is no longer the one this service bound"),
               std::string::npos) << service.readError();
    EXPECT_EQ (testkit::readFile (request), "newer");   // nothing of what is there now is removed
    // The publisher's socket was still the service's own, yet it stays as well: on this way out
    // nothing at either path is removed.
    EXPECT_TRUE (std::filesystem::exists (dir.file ("TolvaneLinkPublisher")));
}

} // namespace
