/*
 * End-to-end tests of remote calls over a Unix-domain socket. Most run a server inside the test
 * process and call it through the I_Calculator proxy; others write raw bytes to the socket to send
 * what a proxy would not, or start a peer program where a separate process has to be killed,
 * starved of descriptors or counted on its own. Outcomes are read from the answers, the exception
 * texts and the server's counters. Where the server acts in its own time, the tests poll with a
 * generous bound instead of expecting the result at once.
 */
#include "RemoteCall/Init.h"
#include "RemoteCall/Server.h"
#include "TestInterfaces.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Turns a failed call into its message. An empty string means that the call returned; exceptions
// of other types pass through and fail the test.
std::string callError (const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const rcall::Exception& e)
    {
        return e.what();
    }
    return {};
}

// A raw client socket connected to `path`, or -1.
int rawConnect (const std::string& path)
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Cuts a path that is too long for sun_path, and always leaves it terminated.
    std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", path.c_str());
    // A failed socket() ends here too, since connecting descriptor -1 fails.
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

// True when the server closes `fd` (reads end of stream); the bound is one only a server that
// keeps the connection reaches, not a loaded machine.
bool closedByPeer (int fd)
{
    timeval limit { 30, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
    char byte;
    // Only an orderly end of stream gives 0. A received byte, a reset or the 30 s time-out all
    // make the result false.
    return ::recv (fd, &byte, 1, 0) == 0;
}

// GoogleTest builds a fresh fixture for each test. `dir` stands before `path`, which is derived
// from it. The servers are declared in the test bodies or in a derived fixture, so they are gone
// before the calculator they call is destroyed.
class RemoteCall : public ::testing::Test
{
protected:
    testkit::TempDir dir { "rcall" };
    std::string path = dir.file ("calc");
    Calculator calculator;
    rcall::Init init;
};

TEST_F (RemoteCall, InOutValuesComeBackAndInValuesDoNot)
{
    rcall::Server server (path);
    server.bind<I_Calculator> (calculator);
    server.start();

    I_Calculator::Client client (path);
    EXPECT_EQ (client.add (40, 2), 42);
    std::string out = "old";
    EXPECT_TRUE (client.echo ("hi", out));
    EXPECT_EQ (out, "hi!");

    // `grow` is expected to add `in` to `inOut`: 1 + 5 = 6, "a" + "b" = "ab" and { 1 } followed by
    // { 3, 4 }, three values in all. `in` has to stay as it was.
    Sample in { 5, "b", true, { 3, 4 } };
    Sample inOut { 1, "a", false, { 1 } };
    EXPECT_EQ (client.grow (in, inOut), 3);
    EXPECT_EQ (inOut.number, 6);
    EXPECT_EQ (inOut.name, "ab");
    EXPECT_TRUE (inOut.flag);
    EXPECT_EQ (inOut.values, (std::vector<std::int64_t> { 1, 3, 4 }));
    EXPECT_EQ (in.name, "b");

    client.note ("one-way");
    // A one-way call does not wait for the servant, so the count may still be 0 when note()
    // returns.
    EXPECT_TRUE (testkit::waitUntil ([&] { return calculator.notes.load() == 1; }, 2000ms));
    EXPECT_EQ (rcall::Init::getInitCount(), 1);
}

TEST_F (RemoteCall, NoServerGivesAReadableErrorAndTheSameProxyRecovers)
{
    I_Calculator::Client client (path);
    // Constructing the proxy without a server raised nothing; the connection is first needed, and
    // missed, by the call.
    const auto error = callError ([&] { client.add (1, 2); });
    EXPECT_NE (error.find ("cannot connect to " + path), std::string::npos) << error;

    rcall::Server server (path);
    server.bind<I_Calculator> (calculator);
    server.start();
    EXPECT_EQ (client.add (1, 2), 3);

    // After the server goes away and comes back, the next call connects anew.
    server.stop();
    ::unlink (path.c_str());
    // Only failure is asked for, not its wording: the proxy may notice the lost connection or fail
    // to make a new one.
    EXPECT_NE (callError ([&] { client.add (1, 2); }), "");
    rcall::Server again (path);
    again.bind<I_Calculator> (calculator);
    again.start();
    EXPECT_EQ (client.add (2, 2), 4);
}

TEST_F (RemoteCall, UnknownInterfaceOrMethodIsARemoteError)
{
    rcall::Server server (path);
    // Nothing is bound, so the connection succeeds and the lookup of the interface is what fails,
    // on the server's side.
    server.start();
    I_Calculator::Client client (path);
    EXPECT_NE (callError ([&] { client.add (1, 2); }).find ("remote error: no method 0 of interface \"I_Calculator\""), std::string::npos);
}

TEST_F (RemoteCall, ServerKilledMidCallFailsPromptly)
{
    testkit::ChildProcess peer;
    ASSERT_TRUE (peer.start ({ testkit::programPath ("remote_call_peer"), "server", path }));
    // Connecting before the peer listens would fail, so its "ready" line is awaited first.
    ASSERT_TRUE (peer.waitForOutput ("ready", 5000ms));

    I_Calculator::Client client (path);
    EXPECT_EQ (client.add (1, 1), 2);
    // The kill falls well inside the 5 s call. Were the lost connection noticed only when that
    // time is over, the call would take longer than the 3 s allowed below.
    std::thread killer ([&] {
        std::this_thread::sleep_for (200ms);
        peer.kill (SIGKILL);
    });
    const auto before = std::chrono::steady_clock::now();
    const auto error = callError ([&] { client.sleepFor (5000); });
    const auto took = std::chrono::steady_clock::now() - before;
    killer.join();
    EXPECT_NE (error.find ("lost"), std::string::npos) << error;
    EXPECT_LT (took, 3s);
}

TEST_F (RemoteCall, SlowServerHitsTheCallTimeOut)
{
    rcall::Server server (path);
    server.bind<I_Calculator> (calculator);
    server.start();
    I_Calculator::Client client (path);
    client.setCallTimeout (200ms);
    // The servant sleeps 600 ms and the proxy gives up after 200 ms, so the answer is still to
    // come when the call fails.
    EXPECT_NE (callError ([&] { client.sleepFor (600); }).find ("time-out"), std::string::npos);
    // Staying connected would leave the late answer in the stream, to be taken for that of the
    // next call.
    EXPECT_FALSE (client.isConnected());
    client.setCallTimeout (rcall::defaultCallTimeout);
    EXPECT_EQ (client.add (3, 4), 7);   // a fresh connection; the late answer is not read
}

TEST_F (RemoteCall, GarbageAndOversizedFramesCloseOnlyThatConnection)
{
    rcall::Server server (path);
    server.bind<I_Calculator> (calculator);
    server.start();
    I_Calculator::Client good (path);
    EXPECT_EQ (good.add (1, 1), 2);

    struct Case { const char* name; std::vector<std::uint8_t> bytes; };
    // Each starts with a four-byte length, low byte first, followed by a four-byte kind. The
    // oversized one announces 0x7fffffff bytes and sends three; the truncated call has a matching
    // length of 6, but only two bytes remain after its kind.
    const Case cases[] = {
        { "zero-length frame", { 0, 0, 0, 0 } },
        { "oversized frame", { 0xff, 0xff, 0xff, 0x7f, 1, 2, 3 } },
        { "unknown kind", { 4, 0, 0, 0, 99, 0, 0, 0 } },
        { "truncated call", { 6, 0, 0, 0, 1, 0, 0, 0, 0xff, 0xff } },
        { "bad reply kind sent to a server", { 4, 0, 0, 0, 3, 0, 0, 0 } },
    };
    std::size_t expectedMalformed = 0;
    for (const auto& c : cases)
    {
        const int fd = rawConnect (path);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::send (fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t> (c.bytes.size()));
        EXPECT_TRUE (closedByPeer (fd)) << c.name;
        ::close (fd);
        ++expectedMalformed;
        // Read after the close was seen, so the server has already dealt with this connection.
        // Each case must add exactly one.
        EXPECT_EQ (server.getMalformedConnectionCount(), expectedMalformed) << c.name;
        EXPECT_EQ (good.add (2, 3), 5) << c.name;
    }
}

TEST_F (RemoteCall, SixteenConcurrentClientsGetTheirOwnAnswers)
{
    rcall::Server server (path);
    server.bind<I_Calculator> (calculator);
    server.start();
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c)
        clients.emplace_back ([&, c] {
            I_Calculator::Client client (path);
            for (int i = 0; i < 200; ++i)
            {
                std::string out;
                // The sums of different clients never overlap, as i stays below 200: client 3
                // expects 3000 to 3199. An answer delivered to the wrong client therefore shows as
                // a wrong value.
                if (client.add (c * 1000, i) != c * 1000 + i || ! client.echo (std::to_string (c), out) || out != std::to_string (c) + "!")
                    ++wrong;
            }
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ (wrong.load(), 0);
}

TEST_F (RemoteCall, SessionsAreStablePerConnectionAndUniqueAcrossReconnects)
{
    rcall::Server server (path);
    server.bind<I_Calculator> (calculator);
    server.start();
    I_Calculator::Client a (path), b (path);
    std::string data;
    const auto first = a.whoAmI (data);
    EXPECT_EQ (data, "");
    EXPECT_EQ (a.whoAmI (data), first);
    EXPECT_EQ (data, "seen");   // user data lives as long as the session
    const auto other = b.whoAmI (data);
    EXPECT_NE (other, first);
    // Ends the session on the server; the next call connects again and has to find a new id and no
    // user data.
    a.disconnect();
    const auto reconnected = a.whoAmI (data);
    EXPECT_NE (reconnected, first);
    EXPECT_NE (reconnected, other);
    EXPECT_EQ (data, "");
}

TEST_F (RemoteCall, PeersOfAnotherUserAreRefusedByTheCredentialCheck)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";

    // A folder and socket the other user can reach, so only the credential check stands between.
    testkit::TempDir open ("rcall-open");
    ASSERT_EQ (::chmod (open.path().c_str(), 0777), 0);
    const auto openPath = open.file ("calc");
    rcall::Server server (openPath);
    server.bind<I_Calculator> (calculator);
    server.start();
    ASSERT_EQ (::chmod (openPath.c_str(), 0777), 0);

    // The call is encoded by hand, as kind, interface name, method id and arguments, and before
    // the fork, so that the child merely has to send it.
    rcall::Archive request;
    rcall::beginFrame (request, rcall::MessageKind::Call);
    std::string name = I_Calculator::getInterfaceName();
    std::int32_t id = I_Calculator::Id_add, a = 1, b = 2;
    request & name & id & a & b;
    const auto frame = rcall::finishFrame (request);

    auto runAs = [&] (uid_t uid) {
        const pid_t child = ::fork();
        if (child == 0)
        {
            // The group goes first, because a process that has given up root may no longer change
            // it. Exit codes 3 and 4 mark a failed set-up, apart from the 0 and 1 that tell
            // whether an answer came.
            if (uid != 0 && (::setgid (65534) != 0 || ::setuid (uid) != 0))
                ::_exit (3);
            const int fd = rawConnect (openPath);
            if (fd < 0)
                ::_exit (4);
            ::send (fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            timeval limit { 30, 0 };   // a refused peer reads the close at once
            ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
            // Received bytes give exit code 0; a closed connection, an error or the time-out gives
            // 1.
            char reply[64];
            ::_exit (::recv (fd, reply, sizeof (reply), 0) > 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid (child, &status, 0);
        // A child ended by a signal yields -1, which matches neither expectation.
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    };
    EXPECT_EQ (runAs (0), 0);          // the same user is answered
    EXPECT_EQ (server.getRefusedConnectionCount(), 0u);
    EXPECT_EQ (runAs (65534), 1);      // connected, then closed without an answer
    EXPECT_EQ (server.getRefusedConnectionCount(), 1u);
}

TEST_F (RemoteCall, WritingToAVanishedPeerRaisesInsteadOfSignalling)
{
    // With the default action, a write to a closed socket that raises SIGPIPE would end the whole
    // test program. The inner block destroys server and client before the former handler returns.
    const auto previous = std::signal (SIGPIPE, SIG_DFL);
    {
        rcall::Server server (path);
        server.bind<I_Calculator> (calculator);
        server.start();
        I_Calculator::Client client (path);
        EXPECT_EQ (client.add (1, 1), 2);
        server.stop();
        std::string error;
        // A one-way call waits for no answer, so the loss shows only once a write fails. That need
        // not be the first one, hence the repeats.
        for (int i = 0; i < 50 && error.empty(); ++i)
            error = callError ([&] { client.note (std::string (100000, 'x')); });
        EXPECT_NE (error, "");
    }
    std::signal (SIGPIPE, previous);
}

// CPU time of a process in clock ticks.
long cpuTicks (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    // The program name in parentheses may itself hold spaces or brackets, so the split starts
    // after the last ')'. For "12 (a b) S 1" the text left is "S 1", whose first word is field 3.
    std::istringstream fields (text.substr (text.rfind (')') + 2));
    std::string field;
    long ticks = 0;
    // Fields 14 and 15 are the user and system time; the ones before them are read only to be
    // passed over.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stol (field);
    return ticks;
}

TEST_F (RemoteCall, AServerOutOfDescriptorsWaitsInsteadOfSpinning)
{
#ifdef TOLVANE_PEER_HAS_UBSAN
    GTEST_SKIP() << "UBSan's type check opens a pipe, so an instrumented peer without descriptors aborts in it";
#endif
    testkit::ChildProcess peer;
    ASSERT_TRUE (peer.start ({ testkit::programPath ("remote_call_peer"), "server", path }));
    ASSERT_TRUE (peer.waitForOutput ("ready", 5000ms));
    // Room for a few connections beside what the peer has open already.
    rlim_t open = 0;
    // The count includes the entries "." and "..", so it is two above the number of open
    // descriptors and the limit below leaves room for about eight more.
    if (DIR* fds = ::opendir (("/proc/" + std::to_string (peer.pid()) + "/fd").c_str()))
    {
        while (::readdir (fds) != nullptr)
            ++open;
        ::closedir (fds);
    }
    rlimit few { open + 6, open + 6 };
    ASSERT_EQ (::prlimit (peer.pid(), RLIMIT_NOFILE, &few, nullptr), 0);

    // More connections than the server can take: the rest wait in its backlog.
    std::vector<int> held;
    // More than the lowered limit allows, so accept() in the peer is sure to run out of
    // descriptors.
    for (int i = 0; i < 40; ++i)
        held.push_back (rawConnect (path));
    std::this_thread::sleep_for (300ms);
    const auto before = cpuTicks (peer.pid());
    std::this_thread::sleep_for (500ms);
    // At the usual 100 ticks a second, a thread spinning through the 500 ms would use about 50
    // ticks; 10 leaves room for ordinary work.
    EXPECT_LE (cpuTicks (peer.pid()) - before, 10) << "the server spun on a failing accept";
    EXPECT_NE (peer.readError().find ("cannot accept connections"), std::string::npos) << peer.readError();

    // Once connections end, the waiting ones are taken and served.
    for (const int fd : held)
        if (fd >= 0)
            ::close (fd);
    I_Calculator::Client client (path);
    // The server has to notice the closed connections and accept again before it can answer, so
    // this call gets some time.
    client.setCallTimeout (3000ms);
    EXPECT_EQ (callError ([&] { EXPECT_EQ (client.add (20, 22), 42); }), "") << peer.readError();
}

// A server with small limits, so that each one is reached quickly.
class LimitedServer : public RemoteCall
{
protected:
    void start (const rcall::ServerLimits& limits)
    {
        // The limits have to be set before start(), which is when the server takes them over for
        // its dispatch thread.
        server.setLimits (limits);
        server.bind<I_Calculator> (calculator);
        server.start();
    }
    // A server of its own at `name` in the test's folder, for one case of a table.
    std::unique_ptr<rcall::Server> startAt (const std::string& name, const rcall::ServerLimits& limits)
    {
        // A server for each case also means counters that begin at zero, so a case can expect
        // exact numbers.
        auto own = std::make_unique<rcall::Server> (dir.file (name));
        own->setLimits (limits);
        own->bind<I_Calculator> (calculator);
        own->start();
        return own;
    }
    // Builds the bytes of one echo call without a proxy, so that a test can send many without
    // reading the replies. The order written here is the order in which the server reads: kind,
    // name, id, then both arguments.
    static std::vector<std::uint8_t> echoFrame (const std::string& text)
    {
        rcall::Archive out;
        rcall::beginFrame (out, rcall::MessageKind::Call);
        std::string name = I_Calculator::getInterfaceName();
        std::int32_t id = I_Calculator::Id_echo;
        std::string in = text, inOut;
        out & name & id & in & inOut;
        return rcall::finishFrame (out);
    }
    // Being a member of the derived class, it is built after `path` and destroyed before the
    // calculator it is bound to.
    rcall::Server server { path };
};

TEST_F (LimitedServer, APeerThatReadsLateGetsEveryReplyInOrder)
{
    rcall::ServerLimits limits;
    limits.maxQueuedReplyBytes = 64 * 1024;
    start (limits);

    // 64 calls of 16 KiB echoes written before a single reply is read: the server stops taking
    // them at the cap and goes on once the replies are read.
    const int fd = rawConnect (path);
    ASSERT_GE (fd, 0);
    constexpr int calls = 64;
    // The server's log goes to a file of the test's, read while the server runs.
    const auto logPath = dir.file ("stderr.log");
    // Swaps descriptor 2 itself, so that output from the server's thread is caught as well, and
    // puts the saved one back at the end of the test. The flushes on both sides keep buffered text
    // on the side it was written for.
    struct StderrToFile
    {
        explicit StderrToFile (const std::string& file) : saved (::dup (2))
        {
            std::fflush (stderr);
            const int log = ::open (file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (log >= 0)
            {
                ::dup2 (log, 2);
                ::close (log);
            }
        }
        ~StderrToFile()
        {
            std::fflush (stderr);
            ::dup2 (saved, 2);
            ::close (saved);
        }
        const int saved;
    } redirect (logPath);
    const auto log = [&] {
        std::ifstream in (logPath);
        return std::string (std::istreambuf_iterator<char> (in), {});
    };
    // A thread of its own, since send() blocks once the server stops reading. On the test's thread
    // that would be a deadlock: the server waits for its replies to be read, and they are read
    // further down.
    std::thread writer ([&] {
        for (int i = 0; i < calls; ++i)
        {
            // The call's number in front of the dots identifies the reply: "7....!" cut at its
            // first dot gives "7".
            const auto frame = echoFrame (std::to_string (i) + std::string (16 * 1024, '.'));
            ASSERT_EQ (::send (fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t> (frame.size()));
        }
    });
    // Nothing is read until the server has stopped taking this peer's requests, however long a
    // loaded machine takes to get there; a server that never stops reaches the bound.
    const bool paused = testkit::waitUntil ([&] { return log().find ("stopped reading its replies") != std::string::npos; }, 60000ms);
    EXPECT_TRUE (paused) << log();
    for (int i = 0; i < calls; ++i)
    {
        std::vector<std::uint8_t> header (4), payload;
        std::size_t have = 0;
        while (have < 4)
            have += static_cast<std::size_t> (std::max<ssize_t> (0, ::recv (fd, header.data() + have, 4 - have, 0)));
        const std::uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t> (header[3]) << 24;
        payload.resize (length);
        have = 0;
        // A reply of 16 KiB may arrive in several pieces, so they are gathered until the announced
        // length is complete.
        while (have < length)
        {
            const auto n = ::recv (fd, payload.data() + have, length - have, 0);
            ASSERT_GT (n, 0) << "reply " << i;
            have += static_cast<std::size_t> (n);
        }
        rcall::Archive in (payload.data(), payload.size());
        std::uint32_t kind = 0;
        bool result = false;
        std::string echoed;
        in & kind & result & echoed;
        ASSERT_EQ (kind, static_cast<std::uint32_t> (rcall::MessageKind::Reply));
        EXPECT_EQ (echoed.substr (0, echoed.find ('.')), std::to_string (i));
    }
    writer.join();
    ::close (fd);
}

// True when the server hangs up `fd` within `timeout`, told without reading a byte of it.
bool hungUpByPeer (int fd, std::chrono::milliseconds timeout)
{
    // Reading to find the end would drain the replies, the very thing this peer must not do.
    // POLLRDHUP reports the close while unread bytes are still queued.
    pollfd entry { fd, POLLRDHUP, 0 };
    return ::poll (&entry, 1, static_cast<int> (timeout.count())) == 1 && (entry.revents & (POLLHUP | POLLRDHUP)) != 0;
}

TEST_F (LimitedServer, APeerThatLeavesItsRepliesUnreadIsClosedAtTheDrainDeadline)
{
    // Replies pile up beyond what the kernel holds: once over the cap (its requests then wait
    // unread), once under it. Either way the unread replies must drain in time.
    struct Case { const char* name; std::size_t cap; int calls; };
    // With 16 KiB per echo, 64 calls make about 1 MiB of replies against a cap of 64 KiB, and 48
    // calls make about 768 KiB against the default cap.
    const Case cases[] = {
        { "paused at its cap", 64 * 1024, 64 },
        { "under its cap", rcall::ServerLimits {}.maxQueuedReplyBytes, 48 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The index in the table gives each case its own socket, "drain-0" and "drain-1".
        const auto name = std::string ("drain-") + std::to_string (&c - cases);
        const auto casePath = dir.file (name);
        rcall::ServerLimits limits;
        limits.maxQueuedReplyBytes = c.cap;
        limits.replyDrainTimeout = 300ms;
        const auto caseServer = startAt (name, limits);

        const int fd = rawConnect (casePath);
        ASSERT_GE (fd, 0);
        // Taken before the first request, so the time measured can only be longer than the
        // server's own wait and the lower bound below holds.
        const auto started = std::chrono::steady_clock::now();
        std::thread writer ([&] {
            for (int i = 0; i < c.calls; ++i)
            {
                const auto frame = echoFrame (std::string (16 * 1024, '.'));
                // The server may close the connection while requests are still being sent, so a
                // failed or short send is an expected end here and no test failure.
                if (::send (fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t> (frame.size()))
                    return;   // closed while its requests waited
            }
        });
        EXPECT_TRUE (hungUpByPeer (fd, 5000ms));
        EXPECT_GE (std::chrono::steady_clock::now() - started, 300ms) << "closed before its deadline";
        ::shutdown (fd, SHUT_RDWR);   // a writer still blocked ends too
        writer.join();
        ::close (fd);
        EXPECT_EQ (caseServer->getUndrainedConnectionCount(), 1u);

        I_Calculator::Client other (casePath);
        EXPECT_EQ (other.add (1, 2), 3);   // the others are served
    }
}

TEST_F (LimitedServer, OnlyAStartedFrameHasADeadline)
{
    rcall::ServerLimits limits;
    limits.frameTimeout = 300ms;
    start (limits);
    const int quiet = rawConnect (path), stalled = rawConnect (path);
    ASSERT_GE (quiet, 0);
    ASSERT_GE (stalled, 0);
    // The header announces 100 bytes and only two follow, so the frame has begun and never
    // completes.
    const std::uint8_t start[] = { 100, 0, 0, 0, 1, 0 };
    ASSERT_EQ (::send (stalled, start, sizeof (start), MSG_NOSIGNAL), static_cast<ssize_t> (sizeof (start)));
    EXPECT_TRUE (closedByPeer (stalled));
    EXPECT_EQ (server.getStalledConnectionCount(), 1u);
    ::close (stalled);

    // The quiet one, silent as long, still gets an answer.
    std::this_thread::sleep_for (400ms);
    // The silence has now outlasted the 300 ms frame time-out, but no byte of a frame had arrived
    // to start it.
    const auto frame = echoFrame ("late");
    ASSERT_EQ (::send (quiet, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t> (frame.size()));
    char reply[8];
    timeval limit { 30, 0 };
    ::setsockopt (quiet, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
    EXPECT_GT (::recv (quiet, reply, sizeof (reply), 0), 0);
    ::close (quiet);
    EXPECT_EQ (server.getStalledConnectionCount(), 1u);
}

TEST_F (LimitedServer, ConnectionsOverACapAreClosedUntilOneEnds)
{
    // This process fills the cap and one more connection of it is closed; another process is
    // still served when only this process's own cap was reached.
    struct Case { const char* name; std::size_t maxConnections, maxConnectionsPerProcess; bool othersServed; };
    // Three clients fill either cap. In the first row the server is full at 3 of 3, for other
    // processes too; in the second, 3 of 8 places are taken and only this process has used up its
    // share.
    const Case cases[] = {
        { "the server's cap", 3, 1000, false },
        { "one process's cap", 8, 3, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = std::string ("cap-") + std::to_string (&c - cases);
        rcall::ServerLimits limits;
        limits.maxConnections = c.maxConnections;
        limits.maxConnectionsPerProcess = c.maxConnectionsPerProcess;
        const auto caseServer = startAt (name, limits);
        std::vector<std::unique_ptr<I_Calculator::Client>> clients;
        for (int i = 0; i < 3; ++i)
        {
            clients.push_back (std::make_unique<I_Calculator::Client> (dir.file (name)));
            // connect() may succeed while the connection still waits in the backlog. The answer
            // proves that it was accepted and counted before the next one comes.
            EXPECT_EQ (clients.back()->add (i, 1), i + 1);
        }
        I_Calculator::Client over (dir.file (name));
        EXPECT_NE (callError ([&] { over.add (1, 1); }), "");
        // Read before the retries further down, since each of those may be turned away and counted
        // too.
        EXPECT_EQ (caseServer->getCappedConnectionCount(), c.othersServed ? 0u : 1u);
        EXPECT_EQ (caseServer->getProcessCappedConnectionCount(), c.othersServed ? 1u : 0u);
        EXPECT_EQ (clients.front()->add (2, 2), 4);   // those within the cap are served

        testkit::ChildProcess other;
        ASSERT_TRUE (other.start ({ testkit::programPath ("remote_call_peer"), "caller", dir.file (name) }));
        // The peer connects as a process of its own: exit code 0 is expected when it is served and
        // 1 when the server as a whole is full.
        EXPECT_EQ (other.waitForExit (5000ms), c.othersServed ? 0 : 1) << other.readOutput();

        clients.front()->disconnect();
        // The server learns of the disconnect in its own time, so the extra client may be closed a
        // few more times before a place is free.
        EXPECT_TRUE (testkit::waitUntil ([&] { return callError ([&] { over.add (1, 1); }).empty(); }, 2000ms));
        EXPECT_EQ (over.add (5, 5), 10);
    }
}

} // namespace
