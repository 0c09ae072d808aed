// The running service stays bounded against clients that send too much, read nothing, connect
// too often or stop in the middle of a frame, while every other client is served.
#include "LinkServiceFixture.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace linktest;

// A raw client socket on `path`, or -1.
int rawConnect (const std::string& path)
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", path.c_str());
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

// True when the peer closes `fd` within `timeout` (reads end of stream or a reset).
bool closedByPeer (int fd, std::chrono::milliseconds timeout)
{
    pollfd entry { fd, POLLIN, 0 };
    if (::poll (&entry, 1, static_cast<int> (timeout.count())) <= 0)
        return false;
    char byte;
    const auto n = ::recv (fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Resident memory of a process in KiB.
long residentKiB (pid_t pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));
    return -1;
}

// A whole authenticate call frame whose connection identifier is `identifier`.
std::vector<std::uint8_t> authenticateFrame (const std::string& identifier)
{
    rcall::Archive out;
    rcall::beginFrame (out, rcall::MessageKind::Call);
    std::string name = I_TolvaneLinkService::getInterfaceName();
    std::int32_t id = I_TolvaneLinkService::Id_authenticate, version = 1;
    ClientContext context { "", identifier };
    out & name & id & version & context;
    return rcall::finishFrame (out);
}

class LinkServiceLimits : public LinkServiceProcess
{
};

TEST_F (LinkServiceLimits, OverlongRecordTextsAreCutSoThatTheListStaysReadable)
{
    LinkClient a, b, reader;
    const std::string huge (2500u * 1024u, 'H');
    auto first = dawTrack (huge, 1);
    auto second = dawTrack (huge + "2", 2, std::string (300, 'T'));
    ASSERT_EQ (a.add (first), E::Success) << a.lastError;
    ASSERT_EQ (b.add (second), E::Success) << b.lastError;
    EXPECT_EQ (first.hostName, std::string (255, 'H'));   // what the service keeps comes back
    EXPECT_EQ (second.trackName, std::string (255, 'T'));

    std::vector<TrackInfo> list;
    ASSERT_EQ (reader.list (list), E::Success) << reader.lastError;
    ASSERT_EQ (list.size(), 2u);
    for (const auto& t : list)
    {
        EXPECT_EQ (t.hostName, std::string (255, 'H'));
        EXPECT_LE (t.trackName.size(), 255u);
    }

    // The client's own long texts still name its track: they are cut the same way.
    auto longAgain = dawTrack (huge, 1, "Renamed");
    longAgain.uuid = first.uuid;
    EXPECT_EQ (a.update (longAgain), E::Success);
    EXPECT_EQ (a.remove (longAgain), E::Success);
    EXPECT_EQ (reader.list (list), E::Success);
    EXPECT_EQ (list.size(), 1u);
}

TEST_F (LinkServiceLimits, AClientThatNeverReadsIsHeldAtItsReplyCapWhileOthersAreServed)
{
    LinkClient other;
    auto track = dawTrack ("Reaper", 1);
    ASSERT_EQ (other.add (track), E::Success);
    const long before = residentKiB (service->pid());

    // 2048 calls that each echo a 128 KiB identifier, and no read of a single reply.
    const int hostile = rawConnect (TolvaneLinkServicePathProvider::getTolvaneLinkServerName());
    ASSERT_GE (hostile, 0);
    const auto frame = authenticateFrame (std::string (128u * 1024u, 'x'));
    constexpr int calls = 2048;
    std::atomic<int> written { 0 };
    std::thread writer ([&] {
        for (int i = 0; i < calls; ++i)
        {
            std::size_t done = 0;
            while (done < frame.size())
            {
                pollfd entry { hostile, POLLOUT, 0 };
                if (::poll (&entry, 1, 1500) <= 0)
                    return;   // the service stopped taking this client's requests
                const auto n = ::send (hostile, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN)
                    return;
                done += n > 0 ? static_cast<std::size_t> (n) : 0u;
            }
            ++written;
        }
    });

    // The other client is served all along.
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (describe (other), "Reaper:1:Track");
        std::this_thread::sleep_for (20ms);
    }
    writer.join();
    const long grown = residentKiB (service->pid()) - before;
    EXPECT_LT (written.load(), 400) << "the service kept reading a client that never reads";
    // What the caps let one connection hold: its replies up to the cap, one more reply that
    // crosses it, and the input room of the largest frame. An instrumented service holds more
    // for the same: ASan keeps freed blocks in its quarantine (about as much again here), TSan
    // keeps four times the memory it covers as shadow.
    const rcall::ServerLimits limits;
    const std::string sanitizer = TOLVANE_SERVICE_SANITIZER;
    const long instrumented = sanitizer == "thread" ? 5 : sanitizer == "address" ? 2 : 1;
    const long capKiB = static_cast<long> ((limits.maxQueuedReplyBytes + 2 * rcall::Archive::maxMessageSize) / 1024);
    EXPECT_LT (grown, instrumented * capKiB) << "KiB";
    EXPECT_EQ (describe (other), "Reaper:1:Track");
    std::printf ("requests taken from the non-reading client: %d, service grew by %ld KiB\n", written.load(), grown);

    // Logged once for that connection.
    const auto errors = service->readError();
    const auto first = errors.find ("stopped reading its replies");
    EXPECT_NE (first, std::string::npos) << errors;
    EXPECT_EQ (errors.find ("stopped reading its replies", first + 1), std::string::npos) << errors;
    ::close (hostile);
}

// A process that holds `count` idle connections to each of `paths` until it is ended; false
// when it could not connect them all.
bool holdConnections (testkit::ChildProcess& holder, std::size_t count, const std::vector<std::string>& paths)
{
    std::vector<std::string> argv { testkit::programPath ("remote_call_peer"), "hold", std::to_string (count) };
    argv.insert (argv.end(), paths.begin(), paths.end());
    const auto expected = "holding " + std::to_string (count * paths.size()) + "\n";
    return holder.start (argv) && holder.waitForOutput ("holding ", 30000ms)
        && testkit::waitUntil ([&] { return holder.readOutput().find ('\n') != std::string::npos; }, 5000ms)
        && holder.readOutput() == expected;
}

TEST_F (LinkServiceLimits, OneProcessHoldingEveryConnectionCannotKeepAFreshClientOut)
{
    // As many idle connections as each socket serves, from one process, on both sockets.
    const std::vector<std::string> sockets { TolvaneLinkServicePathProvider::getTolvaneLinkServerName(),
                                             TolvaneLinkServicePathProvider::getTolvaneLinkPublisherName() };
    testkit::ChildProcess holder;
    ASSERT_TRUE (holdConnections (holder, rcall::ServerLimits {}.maxConnections, sockets)) << holder.readOutput() << holder.readError();

    // Queued behind all of them, a fresh client subscribes, authenticates and is served.
    std::unique_ptr<LinkClient> fresh;
    try
    {
        fresh = std::make_unique<LinkClient>();
    }
    catch (const rcall::Exception& e)
    {
        FAIL() << "a fresh client was kept out: " << e.what();
    }
    EXPECT_EQ (fresh->authenticated, E::Success) << fresh->lastError;
    auto track = dawTrack ("Reaper", 1);
    EXPECT_EQ (fresh->add (track), E::Success) << fresh->lastError;
    EXPECT_EQ (describe (*fresh), "Reaper:1:Track");

    // Said once per socket.
    const auto errors = service->readError();
    for (const auto& socket : sockets)
    {
        const auto line = "process " + std::to_string (holder.pid()) + " holds " + std::to_string (rcall::ServerLimits {}.maxConnectionsPerProcess)
                        + " connections to " + socket;
        const auto first = errors.find (line);
        EXPECT_NE (first, std::string::npos) << errors.substr (0, 2000);
        EXPECT_EQ (errors.find (line, first + 1), std::string::npos) << "said once";
    }
}

TEST_F (LinkServiceLimits, ConnectionsOverTheCapAreClosedAndTheOthersStillServed)
{
    constexpr std::size_t cap = rcall::ServerLimits {}.maxConnections;
    constexpr std::size_t perProcess = rcall::ServerLimits {}.maxConnectionsPerProcess;
    static_assert (cap % perProcess == 0, "the holders fill the cap exactly");

    LinkClient client;   // holds one connection of the cap once it has called
    auto track = dawTrack ("Reaper", 1);
    ASSERT_EQ (client.add (track), E::Success);

    // Other processes fill the rest of the cap, each within its own.
    const auto path = TolvaneLinkServicePathProvider::getTolvaneLinkServerName();
    std::vector<std::unique_ptr<testkit::ChildProcess>> holders;
    for (std::size_t i = 0; i < cap / perProcess; ++i)
    {
        holders.push_back (std::make_unique<testkit::ChildProcess>());
        ASSERT_TRUE (holdConnections (*holders.back(), i == 0 ? perProcess - 1 : perProcess, { path })) << holders.back()->readError();
    }
    // The service reaches this connection only after it has taken every one queued before it,
    // which takes seconds on a loaded machine: the bound is one only a connection it keeps reaches.
    const int over = rawConnect (path);
    ASSERT_GE (over, 0);
    EXPECT_TRUE (closedByPeer (over, 60000ms));
    ::close (over);
    EXPECT_EQ (describe (client), "Reaper:1:Track");   // the connections within the cap are served

    // Room again once some leave.
    holders.back().reset();
    EXPECT_TRUE (testkit::waitUntil ([&] {
        LinkClient late;
        return late.authenticated == E::Success && describe (late) == "Reaper:1:Track";
    }, 60000ms, 50ms));
    const auto errors = service->readError();
    const auto first = errors.find ("connection cap");
    EXPECT_NE (first, std::string::npos) << errors;
    EXPECT_EQ (errors.find ("connection cap", first + 1), std::string::npos) << "logged once";
}

TEST_F (LinkServiceLimits, AHandleHoldsAtMost256ApplicationRecordsAndTheListingStaysWhole)
{
    LinkClient reaper, logic, application;
    auto attachedTrack = dawTrack ("Reaper", 5);
    auto lateTrack = dawTrack ("Logic", 400);
    ASSERT_EQ (reaper.add (attachedTrack), E::Success);
    ASSERT_EQ (logic.add (lateTrack), E::Success);

    // An application record per offset, each an update at a new offset.
    auto record = [] (int offset, const std::string& name) {
        auto r = dawTrack ("Host", offset, "Main");
        r.clientType = ClientType::Application;
        r.uuid = "application";
        r.applicationName = name;
        r.applicationAttached = true;
        return r;
    };
    const auto update = [&] (LinkClient& client, const TrackInfo& r) {
        const auto code = client.update (r);
        service->readOutput();   // each update prints the table: keep the pipe drained
        return code;
    };
    for (int offset = 0; offset < 256; ++offset)
        ASSERT_EQ (update (application, record (offset, "Dovrin")), E::Success) << offset;
    EXPECT_EQ (update (application, record (400, "Dovrin")), E::SessionAlreadyExist) << "the 257th record";
    EXPECT_EQ (update (application, record (5, "Loddin")), E::Success) << "its own records stay open to updates";

    std::vector<TrackInfo> list;
    ASSERT_EQ (application.list (list), E::Success);
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (list[0].hostName, "Logic");
    EXPECT_EQ (list[0].applicationName, "");
    EXPECT_FALSE (list[0].applicationAttached);
    EXPECT_EQ (list[1].hostName, "Reaper");
    EXPECT_EQ (list[1].applicationName, "Loddin");
    EXPECT_TRUE (list[1].applicationAttached);

    // Another handle has records of its own to spend.
    LinkClient second;
    EXPECT_EQ (update (second, record (400, "Ferrow")), E::Success);
    EXPECT_TRUE (listingBecomes (reaper, "Logic:400:Track Reaper:5:Track"));
}

TEST_F (LinkServiceLimits, AFrameThatStallsIsClosedAtItsDeadlineWhileIdleConnectionsStay)
{
    LinkClient idle;
    auto track = dawTrack ("Reaper", 1);
    ASSERT_EQ (idle.add (track), E::Success);

    const int quiet = rawConnect (TolvaneLinkServicePathProvider::getTolvaneLinkServerName());
    ASSERT_GE (quiet, 0);

    // Announces a 4 MiB call and sends 1 KiB of it.
    const int stalled = rawConnect (TolvaneLinkServicePathProvider::getTolvaneLinkServerName());
    ASSERT_GE (stalled, 0);
    std::vector<std::uint8_t> start (1024 + 4, 0);
    const std::uint32_t length = 4u * 1024u * 1024u;
    for (int i = 0; i < 4; ++i)
        start[static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (length >> (8 * i));
    ASSERT_EQ (::send (stalled, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t> (start.size()));

    EXPECT_FALSE (closedByPeer (stalled, 3000ms));   // not at once: the frame has time to arrive
    // Then closed for its deadline (the log line below says which close it was). Its 5 s run
    // from when the service read the first bytes, which a loaded machine delays: only a
    // connection that is never closed reaches this bound.
    EXPECT_TRUE (closedByPeer (stalled, 60000ms));
    ::close (stalled);

    // A connection that stayed silent as long is still served.
    const auto call = authenticateFrame ("nobody");
    ASSERT_EQ (::send (quiet, call.data(), call.size(), MSG_NOSIGNAL), static_cast<ssize_t> (call.size()));
    pollfd entry { quiet, POLLIN, 0 };
    ASSERT_EQ (::poll (&entry, 1, 30000), 1);
    char reply[16];
    EXPECT_GT (::recv (quiet, reply, sizeof (reply), 0), 0);
    ::close (quiet);
    EXPECT_EQ (describe (idle), "Reaper:1:Track");
    EXPECT_NE (service->readError().find ("did not complete"), std::string::npos) << service->readError();
}

} // namespace
